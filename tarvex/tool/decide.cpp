#include "decide.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audiostream/audiostream.h"
#include "command.h"

namespace tool {

int failure(const std::string &message) {
    std::fprintf(stderr, "tarvex: %s\n", message.c_str());
    return kExitData;
}

std::string lastError(const std::string &path) {
    std::string detail = GetLastErrorDetail();
    const std::string reason = GetLastErrorReason();
    if (detail.empty()) detail = GetErrorString(GetLastErrorCode());
    // Path "a.db" and detail "a.db: truncated" leave "truncated".
    if (!path.empty() && detail.rfind(path + ": ", 0) == 0) detail.erase(0, path.size() + 2);
    // A detail that is just the path says nothing new, so the system's reason or the code's text
    // replaces it.
    if (!path.empty() && detail == path) return reason.empty() ? GetErrorString(GetLastErrorCode()) : reason;
    if (!reason.empty() && detail.find(reason) == std::string::npos) detail += ": " + reason;
    return detail;
}

Db openForScoring(const std::string &path, std::string &error) {
    Db db(recOpen(path.c_str(), REC_READ, nullptr));
    if (!db) {
        error = path + ": " + lastError(path);
        return nullptr;
    }
    if (recGetSpeakerCount(db.get()) < 1) {
        error = path + ": no speakers enrolled";
        return nullptr;
    }
    if (recLoadModels(db.get(), 1) < 0) {
        error = lastError();
        return nullptr;
    }
    return db;
}

std::vector<std::string> speakerNames(RecDb db) {
    std::vector<std::string> names;
    const int count = recGetSpeakerCount(db);
    RecSpeaker s{};
    // Speaker numbers start at 1, and a record that cannot be read is left out.
    for (int n = 1; n <= count; ++n)
        if (recGetSpeaker(db, n, &s) != 0) names.push_back(s.name);
    return names;
}

bool loadRecording(const std::string &path, int rate, std::vector<double> &samples, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "cannot open: no such file";
        return false;
    }
    int count = 0;
    double *data = asLoadSamples(path.c_str(), rate, &count);
    if (data == nullptr) {
        const bool open = GetLastErrorCode() == TVX_ERR_OPEN_FILE;
        error = (open ? "cannot open as a sound file: " : "") + lastError(path);
        return false;
    }
    samples.assign(data, data + count);
    asFreeSamples(data);
    return true;
}

bool thresholdOption(const Options &opts, double &threshold) {
    threshold = 0.0;
    if (!opts.has("threshold")) return true;
    const std::string v = opts.value("threshold");
    auto r = std::from_chars(v.data(), v.data() + v.size(), threshold);
    return r.ec == std::errc() && r.ptr == v.data() + v.size() && std::isfinite(threshold);
}

}  // namespace tool
