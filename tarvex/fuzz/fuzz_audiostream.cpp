// The audio stream over arbitrary bytes: opening any file succeeds or fails
// cleanly, and reading it to its end stays inside the buffers.
#include <string>
#include <vector>

#include "audiostream/audiostream.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 16) return 0;
    const std::string path = tvxfuzz::file("in.snd");
    tvxfuzz::writeFile(path, std::string(reinterpret_cast<const char *>(data), size));
    AudioStreamInfo info{};
    AudioStream s = asOpen(AS_TYPE_FILE, AS_MODE_READ, &info, path.c_str());
    if (s == nullptr) return 0;
    FUZZ_CHECK(info.channels == asGetChannels(s) && info.bitsPerSample == asGetBitsPerSample(s));
    FUZZ_CHECK(info.bitsPerSample == 8 || info.bitsPerSample == 16 || info.bitsPerSample == 24 ||
               info.bitsPerSample == 32);
    if (info.channels <= 0 || info.channels > 64) {
        asClose(s);
        return 0;
    }
    // A block of 240 frames in the unit of the stream's width.
    const int frames = 240;
    const size_t bytes = static_cast<size_t>(frames) * info.channels * 4;
    std::vector<unsigned char> buffer(bytes + 16);
    const int count = info.bitsPerSample == 8 ? frames * info.channels : frames;
    long long total = 0;
    for (int i = 0; i < 4096 && asEndOfStream(s) == 0; ++i) {
        const int got = asRead(s, buffer.data(), count);
        FUZZ_CHECK(got >= -1 && got <= count);
        if (got <= 0) break;
        total += got;
    }
    (void)total;
    asClose(s);
    return 0;
}
