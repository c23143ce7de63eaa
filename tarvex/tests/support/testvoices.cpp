// Synthetic voices and sound files for test suites written in other
// languages, made by the same code as the C++ tests' (support/synthvoice.h,
// support/soundio.h):
//
//   tarvex_testvoices voice RATE FILE VOICE PART SECONDS [FILE VOICE PART SECONDS]...
//       16-bit mono WAV files of syntheticVoice(VOICE, PART, SECONDS, RATE)
//   tarvex_testvoices write FILE RATE
//       a 16-bit mono WAV file of the little-endian 16-bit samples on stdin
//   tarvex_testvoices read FILE
//       prints "RATE CHANNELS FRAMES\n", then the samples as little-endian
//       16-bit values (interleaved)
//
// Exit status 0 when done, 1 on a usage error, 2 when a file could not be
// written or read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "support/soundio.h"
#include "support/synthvoice.h"

namespace {

int usage() {
    std::fputs("usage: tarvex_testvoices voice RATE FILE VOICE PART SECONDS [FILE VOICE PART SECONDS]...\n"
               "       tarvex_testvoices write FILE RATE   (16-bit samples on stdin)\n"
               "       tarvex_testvoices read FILE\n",
               stderr);
    return 1;
}

bool number(const char *text, double &out) {
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

void binary(std::FILE *f) {
#ifdef _WIN32
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "voice") {
        double rate = 0;
        if (!number(argv[2], rate) || rate <= 0 || (argc - 3) % 4 != 0 || argc == 3) return usage();
        for (int i = 3; i < argc; i += 4) {
            double voice = 0, part = 0, seconds = 0;
            if (!number(argv[i + 1], voice) || !number(argv[i + 2], part) || !number(argv[i + 3], seconds))
                return usage();
            const auto x = tvxtest::syntheticVoice(static_cast<int>(voice), static_cast<int>(part), seconds,
                                                   static_cast<int>(rate));
            if (!tvxtest::writeWav(argv[i], x, static_cast<int>(rate))) return 2;
        }
        return 0;
    }
    if (command == "write" && argc == 4) {
        double rate = 0;
        if (!number(argv[3], rate) || rate <= 0) return usage();
        binary(stdin);
        std::vector<int16_t> samples;
        int16_t block[4096];
        size_t n;
        while ((n = std::fread(block, sizeof block[0], 4096, stdin)) > 0) samples.insert(samples.end(), block, block + n);
        return tvxtest::writeWav(argv[2], samples, static_cast<int>(rate)) ? 0 : 2;
    }
    if (command == "read" && argc == 3) {
        tvxtest::Sound s;
        if (!tvxtest::readSound(argv[2], s)) return 2;
        binary(stdout);
        const std::string header = std::to_string(s.rate) + " " + std::to_string(s.channels) + " " +
                                   std::to_string(s.samples.size() / static_cast<size_t>(s.channels)) + "\n";
        std::fputs(header.c_str(), stdout);
        std::fwrite(s.samples.data(), sizeof(int16_t), s.samples.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    return usage();
}
