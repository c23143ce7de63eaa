// Plain distortion functions: every vector against every codeword.
#include "srmodel/errfunc.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "errors/report.h"
#include "srmodel/cbscan.h"

namespace {

// The distance to the nearest codeword, codewords tried in order and replaced
// only by a strictly smaller distance.
double nearestDistance(double *const *codewords, int K, const double *x, int dim, DistanceFn distance,
                       void *user) {
    double best = distance(codewords[0], x, dim, user);
    for (int k = 1; k < K; ++k) {
        const double d = distance(codewords[k], x, dim, user);
        if (d < best) best = d;
    }
    return best;
}

}  // namespace

double errMSE(FVectorSet codebook, FVectorSet vectors, DistanceFn distance, void *user) {
    if (codebook == nullptr || vectors == nullptr) return TVX_FAIL(tarvex::kErrParam, nullptr, -1.0);
    const int K = fvsGetSize(codebook);
    const int n = fvsGetSize(vectors);
    if (K == 0 || n == 0) return TVX_FAIL(tarvex::kErrParam, nullptr, 0.0);
    if (distance == nullptr) distance = distEuclidean;
    const int dim = std::min(fvsGetVectorSize(codebook), fvsGetVectorSize(vectors));
    double *const *codewords = fvsGetVectorBuff(codebook);
    double *const *xs = fvsGetVectorBuff(vectors);

    double sum = 0.0;
    if (distance == distEuclidean) {
        // The smallest root is the root of the smallest sum, so the codewords
        // can be scanned side by side on squared sums; any vector whose sums
        // are not all finite takes the one-by-one path.
        try {
            const tarvex::CodebookScan scan(codebook, dim);
            std::vector<double> squared(scan.paddedSize());
            for (int i = 0; i < n; ++i) {
                const auto r = scan.scan(xs[i], squared.data());
                const double best = r.finite ? std::sqrt(r.minimum)
                                             : nearestDistance(codewords, K, xs[i], dim, distance, user);
                sum += best * best / n;
            }
            return sum;
        } catch (const std::bad_alloc &) {
            sum = 0.0;  // fall through to the path that needs no memory
        }
    }
    for (int i = 0; i < n; ++i) {
        const double best = nearestDistance(codewords, K, xs[i], dim, distance, user);
        sum += best * best / n;
    }
    return sum;
}

double errTSE(FVectorSet, FVectorSet, DistanceFn, void *) {
    return TVX_FAIL(tarvex::kErrNotImplemented, "errTSE (Total Squared Error)", -1.0);
}
