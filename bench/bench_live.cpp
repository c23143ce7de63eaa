// Live identification benchmark: how soon the leader follows a new speaker,
// and how steady it is while one speaker talks, through the library's live
// sessions (recLive*), as real-time identification uses them.
//
//   bench_live MANIFEST [TITLE]
//
// Every speaker of MANIFEST (bench/make-corpus.sh, bench/make-real-corpus.sh)
// is enrolled from its enroll.clean recording into an in-memory robust
// database. For every ordered pair of speakers (A, B) one stream is played:
// A's first three clean 5 s tests one after the other, then B's, in blocks
// of 0.2 s (three each, so that "for good" spans the same 15 s whatever the
// corpus's number of clips). The
// figures:
//   - switch: seconds of B's sound until B first leads, and until B leads
//     for good (to the end of the stream); the median and the share of pairs
//     within 2 s;
//   - steady: the share of blocks whose leader is the speaker talking, from
//     2 s after each speaker starts;
//   - accepted: the share of those blocks whose leader is also accepted.
// Prints figures; asserts nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "recognizer/recognizer.h"
#include "robust/robust.h"

namespace {

constexpr size_t kTestsPerSpeaker = 3;

struct Speaker {
    std::string name, enroll;
    std::vector<std::string> tests;  // clean 5 s
};

std::vector<Speaker> readManifest(const std::string &path) {
    std::ifstream in(path);
    std::vector<Speaker> out;
    if (!in) return out;
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::string line;
    std::getline(in, line);
    std::map<std::string, size_t> at;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t s = 0;
        for (size_t c; (c = line.find(',', s)) != std::string::npos; s = c + 1) f.push_back(line.substr(s, c - s));
        f.push_back(line.substr(s));
        if (f.size() < 4) continue;
        if (!at.count(f[0])) {
            at[f[0]] = out.size();
            out.push_back({f[0], "", {}});
        }
        Speaker &sp = out[at[f[0]]];
        const std::string file = (dir / f[3]).string();
        if (f[1] == "enroll" && f[2] == "enroll.clean") sp.enroll = file;
        else if (f[1] == "test" && f[2].rfind("5s_", 0) == 0 && f[2].find(".clean") != std::string::npos &&
                 sp.tests.size() < kTestsPerSpeaker)
            sp.tests.push_back(file);
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_live MANIFEST [TITLE]\n");
        return 1;
    }
    std::vector<Speaker> speakers = readManifest(argv[1]);
    if (speakers.size() < 2) {
        std::fprintf(stderr, "bench_live: %s: fewer than two speakers\n", argv[1]);
        return 2;
    }
    RecDb db = recCreate(nullptr, nullptr);
    RpConfig config = rpDefaultConfig();
    RpProfile reader = rpCreate(&config);  // reads sound at the database's rate
    if (db == nullptr || reader == nullptr) return 2;
    const int rate = recGetSampleRate(db);
    std::vector<std::vector<double>> sound(speakers.size());
    for (size_t s = 0; s < speakers.size(); ++s) {
        RecTrained t = recTrainFile(db, speakers[s].enroll.c_str());
        if (t == nullptr || recAdd(db, speakers[s].name.c_str(), t) == 0) {
            std::fprintf(stderr, "bench_live: %s: cannot enroll\n", speakers[s].enroll.c_str());
            return 2;
        }
        recFreeTrained(t);
        for (const std::string &path : speakers[s].tests) {
            int n = 0;
            double *x = rpReadSamples(reader, path.c_str(), &n);
            if (x == nullptr) return 2;
            sound[s].insert(sound[s].end(), x, x + n);
            rpFreeSamples(x);
        }
    }
    recLoadModels(db, 0);
    const int block = rate / 5;
    const double settle = 2.0;
    std::vector<double> firstLead, forGood;
    long steadyBlocks = 0, steadyRight = 0, steadyAccepted = 0;
    int pairs = 0;
    for (size_t a = 0; a < speakers.size(); ++a)
        for (size_t b = 0; b < speakers.size(); ++b) {
            if (a == b || sound[a].empty() || sound[b].empty()) continue;
            ++pairs;
            RecLive live = recLiveCreate(db);
            if (live == nullptr) return 2;
            std::vector<double> stream = sound[a];
            const size_t bStart = stream.size();
            stream.insert(stream.end(), sound[b].begin(), sound[b].end());
            double first = -1.0, good = -1.0;
            for (size_t p = 0; p + block <= stream.size(); p += block) {
                recLiveFeed(live, stream.data() + p, block);
                RecResult *r = recLiveResult(live);
                const double t = static_cast<double>(p + block) / rate;
                const bool inB = p + block > bStart;
                const double since = inB ? static_cast<double>(p + block - bStart) / rate : t;
                const std::string talking = inB ? speakers[b].name : speakers[a].name;
                const bool right = r != nullptr && r->count > 0 && talking == r->scores[0].name;
                if (since >= settle) {
                    ++steadyBlocks;
                    steadyRight += right;
                    steadyAccepted += right && r->accepted;
                }
                if (inB) {
                    if (right && first < 0) first = since;
                    if (right && good < 0) good = since;
                    if (!right) good = -1.0;
                }
                recFreeResult(r);
            }
            const double bSeconds = static_cast<double>(stream.size() - bStart) / rate;
            firstLead.push_back(first < 0 ? bSeconds : first);
            forGood.push_back(good < 0 ? bSeconds : good);
            recLiveDestroy(live);
        }
    auto within = [](const std::vector<double> &v, double s) {
        return 100.0 * std::count_if(v.begin(), v.end(), [&](double x) { return x <= s; }) / std::max<size_t>(v.size(), 1);
    };
    std::printf("Live identification, %s: %zu speakers, %d pairs, blocks of 0.2 s\n", argc > 2 ? argv[2] : argv[1],
                speakers.size(), pairs);
    std::printf("| measure | value |\n|---|---|\n");
    std::printf("| new speaker leads first, median s | %.1f |\n", median(firstLead));
    std::printf("| ... within 2 s, %% of pairs | %.1f |\n", within(firstLead, 2.0));
    std::printf("| new speaker leads for good, median s | %.1f |\n", median(forGood));
    std::printf("| ... within 2 s, %% of pairs | %.1f |\n", within(forGood, 2.0));
    std::printf("| steady: leader is the talker, %% of blocks | %.1f |\n",
                steadyBlocks ? 100.0 * steadyRight / steadyBlocks : 0.0);
    std::printf("| steady: ... and accepted, %% of blocks | %.1f |\n",
                steadyBlocks ? 100.0 * steadyAccepted / steadyBlocks : 0.0);
    rpDestroy(reader);
    recClose(db, 0);
    return 0;
}
