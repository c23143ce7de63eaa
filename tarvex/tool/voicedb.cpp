/*
 * Keeps a speaker database file, a list of its records in memory and its calibration together for
 * the tool's commands. Opening checks the records and takes the profile from them before the
 * calibration is read, because that reading needs the profile. Adding or removing a speaker
 * changes the library's database, saves it, and updates the list only after the save succeeded.
 * Positions in the list follow the record order, which lookup, removal and the loaded models rely
 * on.
 */
#include "voicedb.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "errors/errors.h"
#include "robust/robust.h"

namespace fs = std::filesystem;

namespace tool {

namespace {

// The library's reports stay quiet while this lives.
class QuietReports {
public:
    // The report function is shared by the whole process, so the old one is stored before it is
    // replaced and put back on destruction. Nested use works: the inner object restores the outer
    // one's silent function.
    QuietReports() : previous_(ReportError) { SetReportError([](int, const char *, const char *, int) { return 0; }); }
    ~QuietReports() { SetReportError(previous_); }

private:
    ErrorReportFn previous_;
};

// "a/b.db" gives "a"; a bare "b.db" gives ".", so that the result can be joined with a file name.
std::string folderOf(const std::string &path) {
    fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

}  // namespace

bool validSpeakerName(const std::string &name) {
    return !name.empty() && name.find_first_of(",\r\n") == std::string::npos;
}

// Every change is saved when it is made; closing never writes.
VoiceDb::~VoiceDb() { sdbCloseWithoutSave(db_); }

std::unique_ptr<VoiceDb> VoiceDb::open(const std::string &path, bool writable, std::string &error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = path + ": no such database";
        return nullptr;
    }
    std::unique_ptr<VoiceDb> v(new VoiceDb);
    v->path_ = path;
    {
        // The library is silenced because the caller gets one message, composed below, through
        // error.
        QuietReports quiet;
        v->db_ = sdbOpen(path.c_str(), writable ? 1 : 0);
    }
    if (v->db_ == nullptr) {
        error = path + (writable ? ": cannot be opened for writing" : ": cannot be read as a speaker database");
        return nullptr;
    }
    if (!v->readRecords(error)) return nullptr;
    if (!v->calibration_.read(v->calibrationPath(), v->profile_, error)) return nullptr;
    return v;
}

std::unique_ptr<VoiceDb> VoiceDb::create(const std::string &path, int profile, std::string &error) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        error = path + ": already exists";
        return nullptr;
    }
    std::unique_ptr<VoiceDb> v(new VoiceDb);
    v->path_ = path;
    {
        QuietReports quiet;
        v->db_ = sdbOpen(path.c_str(), 2);
    }
    if (v->db_ == nullptr) {
        error = path + ": cannot be created";
        return nullptr;
    }
    // A new file has no records to take a profile from, so the requested one is remembered here.
    v->profile_ = profile;
    v->calibration_.recompute(profile);
    return v;
}

// Rebuilds the speaker list from the database and derives the common profile. It fails on a
// malformed record, an unknown profile or a mix of profiles.
bool VoiceDb::readRecords(std::string &error) {
    speakers_.clear();
    profile_ = 0;
    const char *why = nullptr;
    if (const int bad = sdbFindBadRecord(db_, &why)) {
        error = path_ + ": not a speaker database: record " + std::to_string(bad) + " " + why;
        return false;
    }
    // Nothing to select means an empty database, which is valid and leaves the profile at 0.
    if (sdbSelect(db_, 1) == 0) return true;
    do {
        Speaker s;
        s.id = sdbGetSpeakerID(db_);
        const char *name = sdbGetSpeakerName(db_);
        const char *model = sdbGetSpeakerModelPath(db_);
        s.name = name ? name : "";
        s.modelPath = model ? model : "";
        int p;
        {
            QuietReports quiet;
            p = rpDbGetProfile(db_);
        }
        if (p == 0) {
            const char *field = sdbGetTextValue(db_, 4);
            error = path_ + ": speaker " + s.name + " names an unknown profile \"" + (field ? field : "") + "\"";
            return false;
        }
        // Zero means that no record has set the profile yet; from the second record on, each must
        // agree with the first.
        if (profile_ != 0 && p != profile_) {
            error = path_ + ": the database mixes the classic and the robust profile";
            return false;
        }
        profile_ = p;
        speakers_.push_back(s);
    } while (sdbSelectNext(db_) != 0);
    return true;
}

// The comparison is exact, including case, and the first match wins.
int VoiceDb::find(const std::string &name) const {
    for (size_t i = 0; i < speakers_.size(); ++i)
        if (speakers_[i].name == name) return static_cast<int>(i);
    return -1;
}

std::string VoiceDb::resolveModelPath(const std::string &stored) const {
    fs::path p(stored);
    if (p.is_absolute()) return stored;
    fs::path beside = fs::path(folderOf(path_)) / p;
    std::error_code ec;
    // The database's folder wins when both places have the file. When neither has it, that path is
    // returned too, so a later error message names the expected place.
    if (fs::exists(beside, ec) || !fs::exists(p, ec)) return beside.string();
    return stored;  // where the application writes its models
}

// "Ann Lee" becomes "Ann_Lee.mod", or "Ann_Lee-2.mod" if that is taken. Nothing is created or
// reserved, so two calls without a file or record made in between return the same name.
std::string VoiceDb::newModelFileName(const std::string &name) const {
    std::string base;
    // The unsigned type matters, since isalnum is undefined for negative values other than EOF.
    // Replacement is per byte, so a multibyte character can become several underscores.
    for (unsigned char c : name) base += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? char(c) : '_';
    if (base.empty() || base[0] == '.') base = "_" + base;
    const fs::path folder(folderOf(path_));
    std::string candidate = base + ".mod";
    std::error_code ec;
    // Both the disk and the records are checked, because a record may name a file that does not
    // exist at the moment.
    for (int n = 2; fs::exists(folder / candidate, ec) || [&] {
             for (const Speaker &s : speakers_)
                 if (s.modelPath == candidate) return true;
             return false;
         }();
         ++n)
        candidate = base + "-" + std::to_string(n) + ".mod";
    return candidate;
}

// Handles are stored in speaker order, so models_[i] belongs to speakers_[i] after success. One
// bad file drops those already loaded, leaving no partial set.
bool VoiceDb::loadModels(Recognizer &recognizer, std::string &error) {
    models_.clear();
    for (const Speaker &s : speakers_) {
        const std::string file = resolveModelPath(s.modelPath);
        Recognizer::Handle m;
        {
            QuietReports quiet;
            m = recognizer.load(file);
        }
        if (!m) {
            std::error_code ec;
            error = file + (fs::exists(file, ec) ? ": not a " + recognizer.name() +
                                                       " model file (speaker " + s.name + ")"
                                                 : ": model file of speaker " + s.name + " is missing");
            models_.clear();
            return false;
        }
        models_.push_back(std::move(m));
    }
    return true;
}

bool VoiceDb::save(std::string &error) {
    QuietReports quiet;
    if (sdbSave(db_) != 0) return true;
    const std::string reason = GetLastErrorReason();
    error = path_ + ": cannot be written" + (reason.empty() ? std::string() : ": " + reason);
    return false;
}

bool VoiceDb::addSpeaker(const std::string &name, const std::string &modelFileName, int profile, std::string &error) {
    if (!validSpeakerName(name)) {
        error = "speaker name \"" + name + "\": a database record cannot hold an empty name, a comma or a line break";
        return false;
    }
    int id = 0;
    // The new ID is one above the highest in use: 1, 2 and 5 give 6. Gaps are not filled.
    for (const Speaker &s : speakers_) id = std::max(id, s.id);
    ++id;
    // The setters act on the record just added, and the chain stops at the first that fails. The
    // profile has to match that of existing records, since readRecords refuses a mixed database.
    if (sdbAddRecord(db_, 4) == 0 || sdbSetSpeakerID(db_, id) == 0 || sdbSetSpeakerName(db_, name.c_str()) == 0 ||
        sdbSetSpeakerModelPath(db_, modelFileName.c_str()) == 0 || rpDbSetProfile(db_, profile) == 0) {
        sdbRemoveRecord(db_);
        error = path_ + ": the record cannot be added";
        return false;
    }
    if (!save(error)) {
        // Takes the unsaved record out again, so that a later save does not write it.
        sdbRemoveRecord(db_);
        return false;
    }
    speakers_.push_back({id, name, modelFileName});
    profile_ = profile;
    return true;
}

bool VoiceDb::removeSpeaker(const std::string &name, std::string &error) {
    const int at = find(name);
    if (at < 0) {
        error = path_ + ": no speaker named " + name;
        return false;
    }
    // The library counts records from 1, the list from 0: position 2 is record 3.
    if (sdbSelect(db_, at + 1) == 0 || sdbRemoveRecord(db_) == 0) {
        error = path_ + ": the record cannot be removed";
        return false;
    }
    if (!save(error)) return false;  // the file keeps the speaker; so does the tool's run
    speakers_.erase(speakers_.begin() + at);
    // The models are loaded on demand, so there may be none to erase; otherwise the same position
    // goes, to keep both lists aligned.
    if (!models_.empty()) models_.erase(models_.begin() + at);
    // Without records the database has no profile, just as after opening an empty file.
    if (speakers_.empty()) profile_ = 0;
    return true;
}

// The calibration has its own file, which adding or removing a speaker does not write; changes to
// it last only through this call.
bool VoiceDb::saveCalibration(std::string &error) const { return calibration_.write(calibrationPath(), error); }

}  // namespace tool
