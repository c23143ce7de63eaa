// The cohort file, as text or gzip-compressed: any bytes load or fail
// cleanly; a loaded cohort saves as text that loads back to the same text,
// and that text compressed loads the same again.
#include <zlib.h>

#include <string>

#include "cohort/cohort.h"
#include "fuzzutil.h"
#include "robust/robust.h"

namespace {

// Small codebooks, so that a whole cohort fits a fuzz input.
RpProfile profile() {
    static RpProfile p = [] {
        RpConfig c = rpDefaultConfig();
        c.codebookSize = 2;
        return rpCreate(&c);
    }();
    return p;
}

std::string gzipped(const std::string &text) {
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string in = text, out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 15) return 0;
    const std::string in = tvxfuzz::file("in.cohort"), out = tvxfuzz::file("out.cohort"),
                      gz = tvxfuzz::file("out.cohort.gz");
    tvxfuzz::writeFile(in, std::string(reinterpret_cast<const char *>(data), size));
    CohCohort c = cohLoad(profile(), in.c_str());
    if (c == nullptr) {
        FUZZ_CHECK(tvxfuzz::gLastCode == TVX_ERR_FILE_FORMAT || tvxfuzz::gLastCode == TVX_ERR_MEMORY);
        return 0;
    }
    FUZZ_CHECK(cohGetSize(c) >= 1);
    FUZZ_CHECK(cohSave(c, out.c_str()) == 1);
    const std::string text = tvxfuzz::readFile(out);
    tvxfuzz::writeFile(gz, gzipped(text));
    for (const std::string &path : {out, gz}) {
        CohCohort back = cohLoad(profile(), path.c_str());
        FUZZ_CHECK(back != nullptr);
        FUZZ_CHECK(cohGetSize(back) == cohGetSize(c) && cohGetSelect(back) == cohGetSelect(c) &&
                   cohGetScale(back) == cohGetScale(c));
        FUZZ_CHECK(cohSave(back, out.c_str()) == 1);
        FUZZ_CHECK(tvxfuzz::readFile(out) == text);
        cohDestroy(back);
    }
    cohDestroy(c);
    return 0;
}
