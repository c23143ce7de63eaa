// Large databases: the two-pass search against the exhaustive one, on the
// accuracy corpus (bench/make-corpus.sh) padded with generated speakers.
//
// Usage: bench_shortlist [MANIFEST WORKDIR] [--speakers N] [--tests N] [--ticks N]
//        bench_shortlist --load DB     (opens DB and loads its models, timed)
//
// MANIFEST defaults to build-corpus/manifest.csv (skipped when there is
// none), WORKDIR to build-release/bench-shortlist. WORKDIR receives the database (shortlist.db), its model files and its
// model store; a later run with the same WORKDIR and N reuses them. The
// corpus speakers are enrolled from their enroll.clean recordings (robust
// profile, as `tarvex enroll` does). The other speakers are made from the
// corpus speakers' enrollment features (the speech and its copies through
// the simulated conditions that enrollment makes), each changed as another
// voice would change them, and trained as robust codebooks:
//   - one corpus speaker's frames (seven in ten) or a blend of two speakers'
//     frames, a random 2,000-3,000 of them;
//   - a vocal tract of another length: the log mel spectrum behind the
//     cepstra stretched by a factor of 0.85-1.15 along the filters (one
//     linear map of the cepstra, applied to their deltas alike), then mean
//     and variance normalised again as the front end does;
//   - another pitch: voiced frames' pitch values moved as by a factor of
//     0.8-1.25 of F0;
//   - no near twin of its corpus speaker: the stretch and the pitch factor
//     lie outside an ellipse around (1, 1) whose half axes are a quarter of
//     their ranges.
// Figures: load time of the models (text files, then the model store, each
// in a new process of its own, as a program that starts and opens a
// database sees it);
// identifying one 5 s clip against 1,000 and N speakers, exhaustive and
// two-pass; the real-time tick (0.2 s blocks through a live session) against
// N speakers; and, over the corpus's test clips (--tests N: that many,
// evenly spread), how often the two-pass search names the same closest
// speaker as the exhaustive one, gives the same verdict, and is right.
// Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <time.h>
#include <vector>

#include "audiostream/audiostream.h"
#include "recognizer/recognizer.h"
#include "robust/robust.h"
#include "robust/rpinternal.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// CPU time of the thread (or the process) in ms: what a search costs on a
// machine that other work keeps busy.
double cpuMs(clockid_t which = CLOCK_THREAD_CPUTIME_ID) {
    timespec t;
    clock_gettime(which, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Clip {
    std::string speaker, clip, path;
};

std::vector<Clip> readManifest(const std::string &manifest) {
    std::vector<Clip> clips;
    std::ifstream in(manifest);
    std::string line;
    std::getline(in, line);  // header
    const fs::path folder = fs::path(manifest).parent_path();
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) f.push_back(field);
        if (f.size() < 4) continue;
        const fs::path p(f[3]);
        clips.push_back({f[0], f[1] == "enroll" ? "enroll" : f[2], (p.is_absolute() ? p : folder / p).string()});
    }
    return clips;
}

std::vector<double> loadSamples(const std::string &path) {
    int n = 0;
    double *x = asLoadSamples(path.c_str(), 8000, &n);
    std::vector<double> out;
    if (x != nullptr) out.assign(x, x + n);
    asFreeSamples(x);
    return out;
}

// 32-bit generator (xorshift-multiply) of the padding's choices.
struct Random {
    unsigned long long s;
    unsigned next() {
        s += 0x9E3779B97F4A7C15ull;
        unsigned long long z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<unsigned>((z ^ (z >> 31)) >> 32);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() >> 8) / 16777216.0; }
};

// The map of cepstra c1..c12 (of 24 log mel energies) under a stretch of
// the filter axis by `alpha`: DCT . stretch . inverse DCT.
std::vector<double> warpMatrix(int cepstra, int filters, double alpha) {
    std::vector<double> dct(static_cast<size_t>(cepstra) * filters);
    for (int i = 0; i < cepstra; ++i)
        for (int j = 0; j < filters; ++j)
            dct[static_cast<size_t>(i) * filters + j] =
                std::sqrt(2.0 / filters) * std::cos(M_PI * (i + 1) * (j + 0.5) / filters);
    std::vector<double> w(static_cast<size_t>(cepstra) * cepstra, 0.0);
    for (int k = 0; k < cepstra; ++k) {
        // Log mel energies of the unit cepstrum k, stretched, back to cepstra.
        std::vector<double> mel(filters), stretched(filters);
        for (int j = 0; j < filters; ++j) mel[j] = dct[static_cast<size_t>(k) * filters + j];
        for (int j = 0; j < filters; ++j) {
            const double at = std::clamp(j * alpha, 0.0, filters - 1.0);
            const int lo = std::min(static_cast<int>(at), filters - 2);
            const double frac = at - lo;
            stretched[j] = mel[lo] * (1 - frac) + mel[lo + 1] * frac;
        }
        for (int i = 0; i < cepstra; ++i) {
            double v = 0.0;
            for (int j = 0; j < filters; ++j) v += dct[static_cast<size_t>(i) * filters + j] * stretched[j];
            w[static_cast<size_t>(i) * cepstra + k] = v;
        }
    }
    return w;
}

using Frames = std::vector<std::vector<double>>;

Frames framesOf(FVectorSet set) {
    Frames f;
    const int dim = fvsGetVectorSize(set);
    for (int i = 1; i <= fvsGetSize(set); ++i) {
        const double *v = fvsGetVector(set, i);
        f.emplace_back(v, v + dim);
    }
    return f;
}

// One generated speaker's model (see the top of the file).
RpModel paddingModel(RpProfile quick, const RpConfig &c, const std::vector<Frames> &voices, Random &rng) {
    const int cepstra = c.cepstra, blocks = 1 + c.deltaOrder, ceps = cepstra * blocks;
    const int dim = rpGetDimension(quick);
    const size_t a = rng.next() % voices.size();
    size_t b = a;
    if (rng.next() % 10 >= 7)
        while (b == a) b = rng.next() % voices.size();
    double alpha = 1.0, ratio = 1.0;
    while (std::hypot(std::log(alpha) / std::log(1.15), std::log(ratio) / std::log(1.25)) < 0.25) {
        alpha = rng.uniform(0.85, 1.15);
        ratio = rng.uniform(0.8, 1.25);
    }
    const double wanted = rng.uniform(2000.0, 3000.0);
    Frames frames;
    for (size_t v : {a, b}) {
        const double share = wanted / voices[v].size() / (a == b ? 1 : 2);
        for (const auto &f : voices[v])
            if (rng.uniform(0.0, 1.0) < share) frames.push_back(f);
        if (a == b) break;
    }
    const std::vector<double> w = warpMatrix(cepstra, c.filters, alpha);
    const double pitchShift = c.pitchWeight * std::log(ratio);
    std::vector<double> y(cepstra);
    for (auto &f : frames) {
        for (int blk = 0; blk < blocks; ++blk) {
            double *x = f.data() + blk * cepstra;
            for (int i = 0; i < cepstra; ++i) {
                y[i] = 0.0;
                for (int k = 0; k < cepstra; ++k) y[i] += w[static_cast<size_t>(i) * cepstra + k] * x[k];
            }
            std::copy(y.begin(), y.end(), x);
        }
        if (dim > ceps && f[ceps] != 0.0) f[ceps] += pitchShift;
    }
    // Mean and variance normalisation of the cepstral part, as extracted.
    for (int d = 0; d < ceps; ++d) {
        double sum = 0.0, sq = 0.0;
        for (const auto &f : frames) sum += f[d];
        const double mean = sum / frames.size();
        for (const auto &f : frames) sq += (f[d] - mean) * (f[d] - mean);
        const double sd = std::max(1e-9, std::sqrt(sq / frames.size()));
        for (auto &f : frames) f[d] = (f[d] - mean) / sd;
    }
    FVectorSet set = fvsCreate(static_cast<int>(frames.size()), dim);
    for (const auto &f : frames) fvsAddVectorCopy(set, f.data());
    RpModel m = rpTrain(quick, set);
    fvsDestroy(set);
    return m;
}

// Makes WORKDIR/shortlist.db of the corpus speakers and generated ones, N in
// all, unless it is there already. Returns the database path.
std::string makeDatabase(const std::vector<Clip> &clips, const std::string &work, int speakers) {
    const std::string path = (fs::path(work) / "shortlist.db").string();
    const std::string done = path + ".made-" + std::to_string(speakers);
    if (fs::exists(done)) return path;
    for (const char *f : {"shortlist.db", "shortlist.db.cal", "shortlist.db.models"}) fs::remove(fs::path(work) / f);
    fs::remove_all(fs::path(work) / "models");
    fs::create_directories(fs::path(work) / "models");
    RecConfig config = recDefaultConfig();
    config.calibrate = 0;
    RecDb db = recCreate(path.c_str(), &config);
    const auto t0 = Clock::now();
    std::vector<Frames> voices;
    RpProfile profile = rpCreate(&config.robust);
    for (const Clip &c : clips) {
        if (c.clip != "enroll") continue;
        RecTrained t = recTrainFile(db, c.path.c_str());
        recAdd(db, c.speaker.c_str(), t);
        recFreeTrained(t);
        // The speech and its simulated conditions, as enrollment trains on.
        const std::vector<double> x = loadSamples(c.path);
        tarvex::robust::Random conditions(config.robust.seed);
        Frames all;
        std::vector<double> copy = x;
        for (int k = 0; k <= config.robust.conditions; ++k) {
            if (k > 0) tarvex::robust::simulateCondition(config.robust, conditions, k - 1, x, copy);
            FVectorSet f = rpExtract(profile, copy.data(), static_cast<int>(copy.size()));
            const Frames part = framesOf(f);
            all.insert(all.end(), part.begin(), part.end());
            fvsDestroy(f);
        }
        voices.push_back(std::move(all));
    }
    std::printf("enrolled %zu corpus speakers: %.1f s\n", voices.size(), msSince(t0) / 1000);
    RpConfig quickConfig = config.robust;
    quickConfig.maxIterations = 3;
    RpProfile quick = rpCreate(&quickConfig);
    Random rng{20240611ull};
    SpeakerDb s = recGetSpeakerDb(db);
    const auto t1 = Clock::now();
    for (int i = static_cast<int>(voices.size()) + 1; i <= speakers; ++i) {
        RpModel m = paddingModel(quick, config.robust, voices, rng);
        char name[32], file[48];
        std::snprintf(name, sizeof name, "gen%05d", i);
        std::snprintf(file, sizeof file, "models/gen%05d.mod", i);
        rpSaveModel(m, (fs::path(work) / file).string().c_str());
        rpDestroyModel(m);
        sdbAddRecord(s, 4);
        sdbSetSpeakerID(s, i);
        sdbSetSpeakerName(s, name);
        sdbSetSpeakerModelPath(s, file);
        rpDbSetProfile(s, RP_PROFILE_ROBUST);
        if (i % 1000 == 0) std::printf("  %d speakers (%.1f s)\n", i, msSince(t1) / 1000), std::fflush(stdout);
    }
    std::printf("generated %d speakers: %.1f s\n", speakers - static_cast<int>(voices.size()), msSince(t1) / 1000);
    recClose(db, 1);
    rpDestroy(quick);
    rpDestroy(profile);
    std::ofstream(done) << speakers << "\n";
    return path;
}

// The same records, the first `count` only (the models are shared).
std::string firstSpeakers(const std::string &path, int count) {
    const std::string out = fs::path(path).replace_filename("first" + std::to_string(count) + ".db").string();
    std::ifstream in(path);
    std::ofstream o(out);
    std::string line;
    for (int i = 0; i < count && std::getline(in, line); ++i) o << line << "\n";
    return out;
}

RecDb openDb(const std::string &path, int shortlist) {
    RecConfig c = recDefaultConfig();
    c.shortlist = shortlist;
    RecDb db = recOpen(path.c_str(), REC_READ, &c);
    recLoadModels(db, 0);
    return db;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Median time of identifying the samples; *cpu the median CPU time.
double identifyMs(RecDb db, const std::vector<double> &x, int reps, int *shortlisted, double *cpu) {
    std::vector<double> t, c;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        const double c0 = cpuMs();
        RecResult *res = recIdentify(db, x.data(), static_cast<int>(x.size()), 8000);
        c.push_back(cpuMs() - c0);
        t.push_back(msSince(t0));
        if (res != nullptr && shortlisted != nullptr) *shortlisted = res->shortlisted;
        recFreeResult(res);
    }
    *cpu = median(c);
    return median(t);
}

struct Answer {
    int speaker = 0;
    int accepted = 0;
    double score = 0.0;
    bool ok = false;
};

std::vector<Answer> answers(RecDb db, const std::vector<std::vector<double>> &tests, std::vector<double> &times) {
    std::vector<Answer> out;
    for (const auto &x : tests) {
        const auto t0 = Clock::now();
        RecResult *r = recIdentify(db, x.data(), static_cast<int>(x.size()), 8000);
        times.push_back(msSince(t0));
        Answer a;
        if (r != nullptr && r->count > 0) {
            a = {r->scores[0].speaker, r->accepted, r->scores[0].score, true};
        }
        recFreeResult(r);
        out.push_back(a);
    }
    return out;
}

// Ticks of a live session over the samples: median and slowest, once the
// window is full.
void ticks(RecDb db, const std::vector<double> &x, int count, const char *what) {
    RecLive live = recLiveCreate(db);
    std::vector<double> t, c;
    int shortlisted = 0, searched = 0, scored = 0;
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + 1600 > x.size()) at = 0;
        const auto t0 = Clock::now();
        const double c0 = cpuMs();
        const int fed = recLiveFeed(live, x.data() + at, 1600);
        RecResult *r = fed == 1 ? recLiveResult(live) : nullptr;
        const double ms = msSince(t0), cpu = cpuMs() - c0;
        at += 1600;
        if (r != nullptr) {
            shortlisted = r->shortlisted;
            searched = r->searched;
            scored = r->count;
        }
        recFreeResult(r);
        if (i >= 60) {  // 12 s in: the 10 s window is full
            t.push_back(ms);
            c.push_back(cpu);
        }
    }
    std::sort(t.begin(), t.end());
    std::sort(c.begin(), c.end());
    if (!t.empty())
        std::printf("  real-time tick (0.2 s, window full), %s: median %.2f ms, 90th %.2f, slowest %.2f;"
                    " cpu median %.2f, 90th %.2f (%d of %d speakers scored exactly%s)\n",
                    what, t[t.size() / 2], t[t.size() * 9 / 10], t.back(), c[c.size() / 2], c[c.size() * 9 / 10],
                    scored, searched, shortlisted ? ", shortlist" : "");
    recLiveDestroy(live);
}

}  // namespace

// Opens the database and loads its models: the time, for a new process.
int loadOnly(const char *path) {
    const auto t0 = Clock::now();
    const double c0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    RecDb db = recOpen(path, REC_READ, nullptr);
    const int n = recLoadModels(db, 0);
    const double ms = msSince(t0), cpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - c0;
    std::printf("%d models in %.0f ms (cpu %.0f ms)\n", n, ms, cpu);
    recClose(db, 0);
    return n > 0 ? 0 : 2;
}

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadOnly(argv[2]);
    std::vector<std::string> positional;
    int speakers = 10000, testLimit = 0, tickCount = 150;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--speakers") == 0 && hasValue) speakers = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--tests") == 0 && hasValue) testLimit = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--ticks") == 0 && hasValue) tickCount = std::atoi(argv[++i]);
        else if (argv[i][0] != '-') positional.push_back(argv[i]);
        else {
            std::fprintf(stderr, "usage: bench_shortlist [MANIFEST WORKDIR] [--speakers N] [--tests N] [--ticks N]\n");
            return 1;
        }
    }
    // From scripts/bench.sh: the corpus made in build-corpus/, if there is one.
    const std::string manifest = positional.size() > 0 ? positional[0] : "build-corpus/manifest.csv";
    const std::string work = positional.size() > 1 ? positional[1] : "build-release/bench-shortlist";
    if (!fs::exists(manifest)) {
        std::printf("bench_shortlist: no corpus at %s (bash bench/make-corpus.sh build-corpus); skipped\n",
                    manifest.c_str());
        return 0;
    }
    const std::vector<Clip> clips = readManifest(manifest);
    fs::create_directories(work);
    const std::string path = makeDatabase(clips, work, speakers);
    std::printf("bench_shortlist: %d speakers, shortlist of %d above %d (automatic setting)\n", speakers,
                REC_SHORTLIST_AUTO, recDefaultConfig().shortlistAbove);

    // Loading in new processes: the text model files (the store is
    // written), then the store, three times.
    fs::remove(path + ".models");
    const std::string load = "\"" + std::string(argv[0]) + "\" --load \"" + path + "\"";
    std::fflush(stdout);
    for (int pass = 0; pass < 4; ++pass) {
        std::printf("open + load from %s: ", pass == 0 ? "text model files (writes the store)" : "the model store");
        std::fflush(stdout);
        if (std::system(load.c_str()) != 0) std::printf("failed\n");
    }

    // The test clips, and one 5 s clip and a long stream for timing.
    std::vector<std::vector<double>> tests;
    std::vector<Clip> testClips;
    std::vector<double> stream;
    for (const Clip &c : clips) {
        if (c.clip == "enroll") continue;
        testClips.push_back(c);
    }
    if (testLimit > 0 && testLimit < static_cast<int>(testClips.size())) {
        std::vector<Clip> spread;
        for (int i = 0; i < testLimit; ++i) spread.push_back(testClips[i * testClips.size() / testLimit]);
        testClips = spread;
    }
    for (const Clip &c : testClips) tests.push_back(loadSamples(c.path));
    std::vector<double> five;
    for (const Clip &c : clips) {
        if (c.clip.rfind("5s_", 0) == 0 && c.clip.find(".clean") != std::string::npos) {
            const std::vector<double> x = loadSamples(c.path);
            if (five.empty()) five = x;
            stream.insert(stream.end(), x.begin(), x.end());
            if (stream.size() > 8000 * 60) break;
        }
    }

    // Identification of 5 s: 1,000 speakers and all of them.
    const std::string small = firstSpeakers(path, 1000);
    for (const std::string &p : {small, path}) {
        RecDb exhaustive = openDb(p, 0);
        const int n = recGetSpeakerCount(exhaustive);
        int used = 0;
        double ec = 0, sc = 0;
        const double e = identifyMs(exhaustive, five, 5, &used, &ec);
        recClose(exhaustive, 0);
        RecDb two = openDb(p, REC_SHORTLIST_AUTO);
        const double s = identifyMs(two, five, 9, &used, &sc);
        recClose(two, 0);
        std::printf("identify 5 s against %d speakers: exhaustive %.1f ms (cpu %.1f), shortlist of %d%s %.1f ms"
                    " (cpu %.1f) = %.1fx (cpu %.1fx)\n",
                    n, e, ec, REC_SHORTLIST_AUTO, used ? "" : " (not used)", s, sc, e / s, ec / sc);
    }

    // Real-time ticks against all of them.
    {
        RecDb two = openDb(path, -1);
        ticks(two, stream, tickCount, "automatic setting");
        recClose(two, 0);
        RecDb exhaustive = openDb(path, 0);
        ticks(exhaustive, stream, std::min(tickCount, 90), "exhaustive");
        recClose(exhaustive, 0);
    }

    // Agreement over the test clips.
    std::vector<double> te, ts;
    RecDb exhaustive = openDb(path, 0);
    const std::vector<Answer> a = answers(exhaustive, tests, te);
    std::vector<std::string> names(recGetSpeakerCount(exhaustive) + 1);
    for (size_t i = 1; i < names.size(); ++i) {
        RecSpeaker sp{};
        recGetSpeaker(exhaustive, static_cast<int>(i), &sp);
        names[i] = sp.name;
    }
    recClose(exhaustive, 0);
    RecDb two = openDb(path, -1);
    const std::vector<Answer> b = answers(two, tests, ts);
    recClose(two, 0);
    int same = 0, sameVerdict = 0, sameScore = 0, rightE = 0, rightS = 0, total = 0;
    std::map<std::string, std::pair<int, int>> byLength;
    for (size_t i = 0; i < tests.size(); ++i) {
        if (!a[i].ok) continue;
        ++total;
        const bool agree = b[i].ok && b[i].speaker == a[i].speaker;
        same += agree;
        sameVerdict += b[i].ok && b[i].accepted == a[i].accepted;
        sameScore += agree && b[i].score == a[i].score;
        rightE += names[a[i].speaker] == testClips[i].speaker;
        rightS += b[i].ok && names[b[i].speaker] == testClips[i].speaker;
        auto &l = byLength[testClips[i].clip.substr(0, testClips[i].clip.find('_'))];
        l.first += agree;
        ++l.second;
        if (!agree)
            std::printf("  differs: %s: exhaustive %s, two-pass %s\n", testClips[i].path.c_str(),
                        names[a[i].speaker].c_str(), b[i].ok ? names[b[i].speaker].c_str() : "(none)");
    }
    std::printf("test clips against %d speakers: %d\n", static_cast<int>(names.size()) - 1, total);
    std::printf("  same closest speaker: %d (%.2f %%)", same, 100.0 * same / std::max(1, total));
    for (const auto &[len, c] : byLength) std::printf("; %s %d/%d", len.c_str(), c.first, c.second);
    std::printf("\n  same verdict: %d (%.2f %%); same normalised score of the closest: %d\n", sameVerdict,
                100.0 * sameVerdict / std::max(1, total), sameScore);
    std::printf("  closest is the right corpus speaker: exhaustive %.2f %%, two-pass %.2f %%\n",
                100.0 * rightE / std::max(1, total), 100.0 * rightS / std::max(1, total));
    std::printf("  time per clip (mean): exhaustive %.1f ms, two-pass %.1f ms\n",
                std::accumulate(te.begin(), te.end(), 0.0) / std::max<size_t>(1, te.size()),
                std::accumulate(ts.begin(), ts.end(), 0.0) / std::max<size_t>(1, ts.size()));
    return 0;
}
