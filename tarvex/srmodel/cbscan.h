// Internal (hidden, not exported): squared Euclidean distances from one query
// to every codeword of a codebook, several codewords per instruction.
//
// Each lane performs exactly the operations of tarvex::euclideanSquared in the
// same order (difference, square, running sum from 0.0 in component order,
// no fused multiply-add), so every value is bit-identical to the scalar one
// and sqrt of it to distEuclidean. Speed comes from computing several
// codewords side by side, never from reordering a sum.
#ifndef TARVEX_SRMODEL_CBSCAN_H
#define TARVEX_SRMODEL_CBSCAN_H

#include <vector>

#include "fvector/distfunc_internal.h"
#include "fvector/fvector.h"

namespace tarvex {

class CodebookScan {
public:
    // Lays out the first `dim` components of the codebook's vectors component
    // by component. Throws std::bad_alloc when memory runs out.
    CodebookScan(FVectorSet codebook, int dim);

    int size() const { return count_; }
    // Room that `out` of scan() must have.
    int paddedSize() const { return padded_; }

    struct Result {
        double minimum;  // smallest squared distance
        int argmin;      // 0-based number of the first codeword with it
        bool finite;     // false when any squared distance is NaN or infinite
                         // (minimum and argmin are then meaningless)
    };
    // Writes the squared distance from the query (at least `dim` components)
    // to codeword k into out[k], k = 0 .. size()-1.
    Result scan(const double *query, double *out) const;

    // A scan kernel of one instruction set.
    using Kernel = Result (*)(const double *lanes, int count, int padded, int dim, const double *query,
                              double *out);

private:
    Kernel kernel_ = nullptr;  // the kernel chosen when the scan was laid out
    int count_ = 0;
    int padded_ = 0;
    int dim_ = 0;
    std::vector<double> lanes_;  // component m of codeword k at m * padded_ + k
};

// The name of the instruction set that new scans use ("avx512", "avx2",
// "scalar"): the widest this processor has, unless changed below.
const char *codebookScanKind();

// Makes new scans use the named kind ("best" for the default), for tests and
// benchmarks that compare the kernels. False when this processor lacks it.
// Scans already laid out keep theirs.
bool selectCodebookScanKind(const char *name);

}  // namespace tarvex

#endif
