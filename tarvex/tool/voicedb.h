// A speaker database as the tool's commands use it: its records, its
// profile, its models (loaded on demand, resolved beside the database), and
// its calibration file.
//
// Where things live:
//   NAME.db      the classic database file; each record is
//                ID,name,model path,profile (empty for classic, "robust"),
//                as the application writes it. The tool stores model paths
//                as bare file names; a relative path is looked up in the
//                database's folder first and then in the current folder
//                (where the application writes its models).
//   NAME.db.cal  the calibration (optional; see calibration.h). Databases
//                without one use the profile's default threshold.
#ifndef TARVEX_TOOL_VOICEDB_H
#define TARVEX_TOOL_VOICEDB_H

#include <memory>
#include <string>
#include <vector>

#include "srdb/speakerdb.h"
#include "calibration.h"
#include "recognizer.h"

namespace tool {

struct Speaker {
    int id = 0;
    std::string name;
    std::string modelPath;  // as stored in the record
};

class VoiceDb {
public:
    ~VoiceDb();
    VoiceDb(const VoiceDb &) = delete;
    VoiceDb &operator=(const VoiceDb &) = delete;

    // Opens an existing database for reading (writable = false) or changing.
    // Null with `error` (naming the path) when it is missing, unreadable, or
    // its records name an unknown or mixed profile.
    static std::unique_ptr<VoiceDb> open(const std::string &path, bool writable, std::string &error);
    // Creates a new, empty database file of the profile. Null with `error`
    // when the file exists or cannot be written.
    static std::unique_ptr<VoiceDb> create(const std::string &path, int profile, std::string &error);

    const std::string &path() const { return path_; }
    std::string calibrationPath() const { return path_ + ".cal"; }
    // RP_PROFILE_*; 0 for a database without records.
    int profile() const { return profile_; }
    const std::vector<Speaker> &speakers() const { return speakers_; }
    // Position of the speaker of that name, or -1.
    int find(const std::string &name) const;

    // Where the model file of a record is (see above).
    std::string resolveModelPath(const std::string &stored) const;
    // A new model file name beside the database for the speaker's name:
    // letters, digits, '-', '_' and '.' kept, others '_', made unique.
    std::string newModelFileName(const std::string &name) const;

    // Loads every speaker's model with the recognizer (whose profile must be
    // the database's). False with `error` naming the failing model file.
    bool loadModels(Recognizer &recognizer, std::string &error);
    const std::vector<Recognizer::Handle> &models() const { return models_; }

    // Appends a record (next ID, name, model file name, profile) and saves
    // the database. The model file must exist already. False with `error`
    // when the database cannot be written (nothing is kept in memory then).
    bool addSpeaker(const std::string &name, const std::string &modelFileName, int profile, std::string &error);
    // Removes the record of that name and saves. False with `error`.
    bool removeSpeaker(const std::string &name, std::string &error);

    Calibration &calibration() { return calibration_; }
    // Writes the calibration file. False with `error`.
    bool saveCalibration(std::string &error) const;

private:
    VoiceDb() = default;
    bool readRecords(std::string &error);
    bool save(std::string &error);

    std::string path_;
    SpeakerDb db_ = nullptr;
    int profile_ = 0;
    std::vector<Speaker> speakers_;
    std::vector<Recognizer::Handle> models_;
    Calibration calibration_;
};

// True when the name can be stored in a database record: not empty, and no
// comma, CR or LF (the file format has no quoting).
bool validSpeakerName(const std::string &name);

}  // namespace tool

#endif
