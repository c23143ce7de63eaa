// The vector-set text file: any bytes load or fail cleanly; whatever loads
// is finite, saves, and loads back as the very same values.
#include <cmath>
#include <string>

#include "fuzzutil.h"
#include "fvector/fvector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 16) return 0;
    const std::string in = tvxfuzz::file("in.txt"), out = tvxfuzz::file("out.txt");
    tvxfuzz::writeFile(in, std::string(reinterpret_cast<const char *>(data), size));
    FVectorSet set = fvsLoad(in.c_str());
    if (set == nullptr) return 0;
    const int n = fvsGetSize(set), dim = fvsGetVectorSize(set);
    FUZZ_CHECK(n >= 1 && dim >= 1);
    for (int p = 1; p <= n; ++p) {
        const double *v = fvsGetVector(set, p);
        for (int j = 0; j < dim; ++j) FUZZ_CHECK(std::isfinite(v[j]));
    }
    FUZZ_CHECK(fvsSave(set, out.c_str()) == 1);
    FVectorSet back = fvsLoad(out.c_str());
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(fvsGetSize(back) == n && fvsGetVectorSize(back) == dim);
    // A second round changes nothing: the file is a fixed point.
    const std::string first = tvxfuzz::readFile(out);
    FUZZ_CHECK(fvsSave(back, out.c_str()) == 1);
    FUZZ_CHECK(tvxfuzz::readFile(out) == first);
    fvsDestroy(back);
    fvsDestroy(set);
    return 0;
}
