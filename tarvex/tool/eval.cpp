// tarvex eval MANIFEST: enroll every speaker of a manifest from its clean
// enrollment recordings, identify every test recording among all enrolled
// speakers, and print the top-1 rate per condition and clip length.
//
// Manifest: CSV with the header speaker,role,clip,path,seconds (columns in
// any order, more allowed); role "enroll" or "test"; clip NAME.CONDITION (for
// example enroll.clean, 5s_1.white20), the length being the part of the clip
// before the first "_"; path relative to the manifest's folder, or absolute.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "decide.h"
#include "detplot.h"
#include "settings.h"
#include "trials.h"

namespace tool {
namespace {

// Measures identification by reading a manifest into rows and going through them twice: first to
// load and join enrollment speech, then to score the tests. Speakers are added to a database
// without a file in the order of the enrolled list, and the scoring relies on that order to turn
// speaker numbers into list positions. Each scored test feeds the trial figures, while tests of
// enrolled speakers also feed the correct and total counts. Both are grouped by condition and clip
// length, and the table joins them at the end. Bad manifest rows and unreadable recordings end the
// run instead of being left out.
struct Row {
    std::string speaker, role, clip, path;
    int line = 0;
};

// Starts with one empty field and opens another at each comma, so "a,,b" gives three fields and an
// empty line gives one. Quotes have no special meaning, so a field cannot contain a comma.
// Carriage returns are dropped, which lets files with CRLF line ends match the header names.
std::vector<std::string> splitCsv(const std::string &line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',') out.emplace_back();
        else if (c != '\r') out.back() += c;
    }
    return out;
}

// Stops at the first bad line with error set; rows read before it stay in the vector, so the
// caller must go by the return value.
bool readManifest(const std::string &path, std::vector<Row> &rows, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the manifest";
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        error = "empty manifest";
        return false;
    }
    const auto header = splitCsv(line);
    std::map<std::string, int> col;
    // Columns are found by name, which allows any order. When a name occurs twice, the later
    // column wins.
    for (size_t i = 0; i < header.size(); ++i) col[header[i]] = static_cast<int>(i);
    // The seconds column is not demanded because no step here reads it.
    for (const char *need : {"speaker", "role", "clip", "path"})
        if (!col.count(need)) {
            error = std::string("the header has no column '") + need + "' (speaker,role,clip,path,seconds)";
            return false;
        }
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line == "\r") continue;
        const auto f = splitCsv(line);
        // Extra fields are accepted, but a shorter record could lack one of the columns indexed
        // below.
        if (f.size() < header.size()) {
            error = "line " + std::to_string(number) + ": fewer fields than the header";
            return false;
        }
        Row r{f[col["speaker"]], f[col["role"]], f[col["clip"]], f[col["path"]], number};
        if (r.role != "enroll" && r.role != "test") {
            error = "line " + std::to_string(number) + ": role '" + r.role + "' is neither enroll nor test";
            return false;
        }
        // The scoring loop cuts the clip at its last dot, so a name without one would have no
        // condition.
        if (r.clip.find('.') == std::string::npos) {
            error = "line " + std::to_string(number) + ": clip '" + r.clip + "' is not NAME.CONDITION";
            return false;
        }
        const std::filesystem::path p(r.path);
        // With the manifest at data/list.csv, the path a.wav becomes data/a.wav; an absolute path
        // keeps its place.
        r.path = p.is_absolute() ? p.string() : (base / p).string();
        rows.push_back(std::move(r));
    }
    return true;
}

// Keys in order of first appearance.
struct Ordered {
    std::vector<std::string> keys;
    // A repeated key leaves the list as it is. The order matters: it decides which speakers become
    // impostors and how the table rows are sorted. The search is linear, which suits short lists
    // of speakers and conditions.
    void see(const std::string &k) {
        for (const auto &e : keys)
            if (e == k) return;
        keys.push_back(k);
    }
};

}  // namespace

int runEval(int argc, char **argv) {
    Options opts("eval MANIFEST [--profile PROFILE] [--open-set] [--threshold T] [--plot FILE] [--format FORMAT]",
                 "Enrolls every speaker of MANIFEST from its enroll.clean recordings, identifies every test\n"
                 "recording among all enrolled speakers and prints the top-1 rate per condition and length.\n"
                 "MANIFEST is CSV with the header speaker,role,clip,path,seconds.\n"
                 "--verification: every test recording is also scored against every enrolled speaker, its\n"
                 "own as target trial, the others as non-target trials, with the normalised scores of\n"
                 "identify; the columns eer (equal error rate, percent) and min_dcf (minimum detection\n"
                 "cost, target prior 0.01, both costs 1, 1.0 = no better than a fixed decision) are added.\n" +
                 std::string(plotAvailable() ? "--plot draws their DET curves (PNG or SVG by the file's extension) and adds the columns.\n"
                                             : "--plot (DET curves) is not available in this build: it was built without PLplot.\n") +
                 "--open-set enrolls only every other speaker (in manifest order); the rest are\n"
                 "impostors. Each test is judged at its result's threshold, as 'tarvex identify'\n"
                 "judges it (the rivals' scale: calibrated at enrollment; the robust profile's\n"
                 "cohort scale, below seven speakers or with plain models, and the gmm profile's: by\n"
                 "the test's length\n"
                 "of speech), or at --threshold;\n"
                 "the columns named (enrolled speakers' tests named correctly and accepted, percent),\n"
                 "unknown (impostors' tests called unknown, percent) and threshold (the mean of those\n"
                 "used) are added (with eer and min_dcf); correct/total/percent count the enrolled\n"
                 "speakers' tests.\n"
                 "exit codes: 0 done, 1 usage error, 2 a file could not be read or written",
                 {{"profile", "PROFILE", "classic or robust (default); baseline, baseline-cmn, gmm for comparison"},
                  {"verification", nullptr, "add the equal error rate and minimum detection cost"},
                  {"open-set", nullptr, "enroll every other speaker, test the rest as impostors"},
                  {"threshold", "T", "open-set threshold instead of the calibrated one"},
                  {"plot", "FILE", plotAvailable() ? "draw the DET curves into FILE (.png or .svg)"
                                                   : "not available in this build (no PLplot)"},
                  {"format", "FORMAT", "text (default), csv or json"},
                  {"set", "KEY=VALUE,...", "change robust configuration fields (RpConfig names)"},
                  {"misses", nullptr, "list every wrongly identified test recording on stderr"}});
    Format format;
    if (int rc = opts.start(argc, argv, 1, 1, "exactly one MANIFEST", &format); rc >= 0) return rc;
    std::string error;
    RecConfig config = recDefaultConfig();
    config.profile = recProfileFromName(opts.value("profile", "robust").c_str());
    if (config.profile == 0)
        return opts.usageError("unknown profile '" + opts.value("profile") + "' (one of " + profileNames() + ")");
    if (!applySettings(config.robust, opts.value("set"), error)) return opts.usageError(error);
    // Every test with any speech is scored, as short as it may be.
    config.minTestFrames = 1;
    if (opts.has("plot") && !plotAvailable())
        return opts.usageError("--plot: plots are not available in this build (built without PLplot)");
    if (opts.has("plot") && !plotFormatKnown(opts.value("plot")))
        return opts.usageError("plot file '" + opts.value("plot") + "' must end in .png or .svg");
    const bool openSet = opts.has("open-set");
    const bool verification = openSet || opts.has("verification") || opts.has("plot");
    double threshold = 0.0;
    if (!thresholdOption(opts, threshold)) return opts.usageError("--threshold needs a number");
    // Enrollment makes calibration trials only when a threshold is calibrated.
    config.calibrate = openSet && !opts.has("threshold") ? 1 : 0;
    Db db(recCreate(nullptr, &config));
    if (!db) return failure(lastError());
    const int rate = recGetSampleRate(db.get());

    const std::string manifest = opts.positional()[0];
    std::vector<Row> rows;
    if (!readManifest(manifest, rows, error)) return dataError(manifest, error);

    // Enrollment: all enroll.clean recordings of a speaker, joined.
    Ordered speakers;
    std::map<std::string, std::vector<double>> enrollment;
    long tests = 0;
    for (const Row &r : rows) {
        if (r.role == "test") {
            ++tests;
            continue;
        }
        if (r.clip != "enroll.clean") continue;
        speakers.see(r.speaker);
        std::vector<double> x;
        if (!loadRecording(r.path, rate, x, error)) return dataError(r.path, error);
        auto &all = enrollment[r.speaker];
        all.insert(all.end(), x.begin(), x.end());
    }
    if (speakers.keys.empty()) return dataError(manifest, "no enroll.clean recordings");
    // In the open-set form every other speaker stays out as an impostor.
    std::vector<std::string> enrolled;
    for (size_t i = 0; i < speakers.keys.size(); ++i)
        if (!openSet || i % 2 == 0) enrolled.push_back(speakers.keys[i]);
    {
        Progress progress("enrolling", static_cast<long>(enrolled.size()));
        for (const auto &s : enrolled) {
            const std::vector<double> &x = enrollment[s];
            RecTrained t = x.empty() ? nullptr : recTrain(db.get(), x.data(), static_cast<int>(x.size()), rate);
            const int at = t != nullptr ? recAdd(db.get(), s.c_str(), t) : 0;
            recFreeTrained(t);
            if (at == 0) return dataError(manifest, "speaker '" + s + "' could not be enrolled: " + lastError());
            progress.step();
        }
    }
    // Unless one is given, each test at its own result's threshold.
    if (openSet && !opts.has("threshold")) threshold = std::numeric_limits<double>::quiet_NaN();
    TrialTally trials;
    enrollment.clear();

    // Identification.
    Ordered conditions, lengths;
    std::map<std::pair<std::string, std::string>, std::pair<long, long>> tally;  // correct, total
    {
        Progress progress("identifying", tests);
        std::vector<double> norm(enrolled.size());
        for (const Row &r : rows) {
            if (r.role != "test") continue;
            int truth = -1;
            for (size_t i = 0; i < enrolled.size(); ++i)
                if (enrolled[i] == r.speaker) truth = static_cast<int>(i);
            bool known = truth >= 0;
            for (const auto &k : speakers.keys) known = known || k == r.speaker;
            if (!known)
                return dataError(manifest, "line " + std::to_string(r.line) + ": speaker '" + r.speaker +
                                               "' has no enroll.clean recording");
            const std::string condition = r.clip.substr(r.clip.rfind('.') + 1);
            const std::string name = r.clip.substr(0, r.clip.rfind('.'));
            const std::string length = name.substr(0, name.find('_'));
            conditions.see(condition);
            lengths.see(length);
            std::vector<double> x;
            if (!loadRecording(r.path, rate, x, error)) return dataError(r.path, error);
            RecResult *result = x.empty() ? nullptr : recIdentify(db.get(), x.data(), static_cast<int>(x.size()), rate);
            int best = -1;
            if (result != nullptr) {
                best = result->scores[0].speaker - 1;
                for (int k = 0; k < result->count; ++k) norm[result->scores[k].speaker - 1] = result->scores[k].score;
                trials.add(condition, length, best, result->normalised ? norm : std::vector<double>(), truth,
                           result->threshold);
                recFreeResult(result);
            } else {
                std::fprintf(stderr, "tarvex: %s: no speech to score; counted as wrong\n", r.path.c_str());
            }
            if (truth >= 0 && best != truth && opts.has("misses"))
                std::fprintf(stderr, "miss: %s %s -> %s\n", r.speaker.c_str(), r.clip.c_str(),
                             best < 0 ? "(none)" : enrolled[best].c_str());
            if (truth >= 0) {
                auto &t = tally[{condition, length}];
                t.first += best == truth;
                ++t.second;
            }
            progress.step();
        }
    }

    std::vector<std::string> columns = {"condition", "length", "correct", "total", "percent"};
    if (verification) columns.insert(columns.end(), {"eer", "min_dcf"});
    if (openSet) columns.insert(columns.end(), {"named", "unknown", "threshold"});
    Table table(columns);
    auto percentCell = [](long part, long whole) {
        return whole > 0 ? Table::real(100.0 * part / whole, 1) : Table::text("");
    };
    for (const auto &c : conditions.keys)
        for (const auto &l : lengths.keys) {
            auto it = tally.find({c, l});
            if (it == tally.end()) continue;
            const auto [correct, total] = it->second;
            const TrialTally::Figures f = trials.figures(c, l, threshold);
            std::vector<Table::Cell> row = {Table::text(c), Table::text(l), Table::integer(correct),
                                            Table::integer(total), Table::real(100.0 * correct / total, 1)};
            if (verification)
                row.insert(row.end(), {f.eer >= 0 ? Table::real(100.0 * f.eer, 2) : Table::text(""),
                                       f.minDcf >= 0 ? Table::real(f.minDcf, 3) : Table::text("")});
            if (openSet)
                row.insert(row.end(), {percentCell(f.named, f.enrolled), percentCell(f.rejected, f.impostors),
                                       std::isnan(f.threshold) ? Table::text("") : Table::real(f.threshold, 3)});
            table.add(row);
        }
    table.print(stdout, format);
    if (opts.has("plot") && !trials.plot(opts.value("plot"), "Verification: " + opts.value("profile", "robust") + " profile", error))
        return failure(error);
    return kExitOk;
}

}  // namespace tool
