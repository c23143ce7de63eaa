// tarvex enroll DB NAME FILE...: trains a speaker from recordings and adds
// it to the database (created when missing), with its model file beside the
// database, and brings the database's calibration up to date.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "calibration.h"
#include "command.h"
#include "decide.h"
#include "output.h"
#include "progress.h"
#include "recording.h"
#include "robust/robust.h"

namespace fs = std::filesystem;

namespace tool {

int runEnroll(int argc, char **argv) {
    Options opts("enroll DB NAME FILE... [--profile PROFILE] [--format FORMAT]",
                 "Trains speaker NAME from the recordings FILE... (any format libsndfile reads, any rate,\n"
                 "channels mixed down) and adds it to the database DB, which is created when it does not\n"
                 "exist. The model file (NAME.mod, made unique) is written beside DB. NAME may not be empty\n"
                 "or hold a comma or a line break. A recording that cannot be read is reported and left\n"
                 "out; the others are used. The database's calibration (DB.cal: the thresholds of identify\n"
                 "and verify) is updated from the new speaker's speech.\n"
                 "exit codes: 0 enrolled, 1 usage error, 2 a file could not be read or written (the\n"
                 "speaker is still enrolled when at least one recording was usable)",
                 {{"profile", "PROFILE",
                   "robust (default for a new database) or classic; must match an existing database"},
                  {"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 3, SIZE_MAX, "DB, NAME and at least one FILE", &format); rc >= 0) return rc;
    const auto &args = opts.positional();
    const std::string dbPath = args[0], name = args[1];
    if (!validSpeakerName(name))
        return opts.usageError("speaker name '" + name +
                               "' cannot be stored: a database record holds no empty name, comma or line break");
    int wanted = 0;
    if (opts.has("profile")) {
        wanted = rpProfileFromName(opts.value("profile").c_str());
        if (wanted == 0) return opts.usageError("unknown profile '" + opts.value("profile") + "' (classic or robust)");
    }

    // The database as it is now (nothing is written before the model exists).
    std::string error;
    std::unique_ptr<VoiceDb> db;
    std::error_code ec;
    const bool exists = fs::exists(dbPath, ec);
    if (exists) {
        db = VoiceDb::open(dbPath, true, error);
        if (!db) return failure(error);
        if (db->find(name) >= 0) return failure(dbPath + ": speaker " + name + " is already enrolled");
        if (wanted != 0 && db->profile() != 0 && wanted != db->profile())
            return failure(dbPath + ": the database holds " + rpProfileName(db->profile()) + " speakers; a " +
                           rpProfileName(wanted) + " speaker cannot join it");
    }
    const int profile = db && db->profile() != 0 ? db->profile() : (wanted != 0 ? wanted : RP_PROFILE_ROBUST);
    auto recognizer = recognizerFor(profile, error);
    if (!recognizer) return failure(error);

    // The recordings; a bad one is reported and left out.
    int status = kExitOk, used = 0;
    std::vector<double> speech;
    {
        Progress progress("reading", static_cast<long>(args.size() - 2));
        for (size_t i = 2; i < args.size(); ++i) {
            std::vector<double> x;
            if (loadRecording(args[i], recognizer->rate(), x, error)) {
                speech.insert(speech.end(), x.begin(), x.end());
                ++used;
            } else {
                status = failure(args[i] + ": " + error);
            }
            progress.step();
        }
    }
    if (used == 0) return failure(name + ": no usable recording; nothing enrolled");

    Recognizer::Handle model;
    std::vector<Trial> trials;
    {
        Progress progress("enrolling", 2);
        model = recognizer->enroll(speech);
        if (!model)
            return failure(name + ": too little speech to enroll (" +
                           std::to_string(speech.size() / recognizer->rate()) + " s read)");
        progress.step();
        // Calibration trials against the speakers enrolled before.
        if (db && !db->speakers().empty()) {
            std::string why;
            if (db->loadModels(*recognizer, why))
                enrollmentTrials(*recognizer, db->models(), speech, name, trials, why);
            else
                std::fprintf(stderr, "tarvex: %s; the calibration is not updated\n", why.c_str());
        }
        progress.step();
    }

    // Model file first, then the record: a record never lacks its model.
    const bool created = !db;
    if (created) {
        db = VoiceDb::create(dbPath, profile, error);
        if (!db) return failure(error);
    }
    const std::string modelName = db->newModelFileName(name);
    const std::string modelPath = (fs::path(dbPath).parent_path() / modelName).string();
    const std::string temp = modelPath + ".new";
    if (!recognizer->save(model, temp) || (fs::rename(temp, modelPath, ec), ec)) {
        fs::remove(temp, ec);
        if (created) {
            db.reset();
            fs::remove(dbPath, ec);
        }
        const std::string reason = GetLastErrorReason();
        return failure(modelPath + ": the model file cannot be written" + (reason.empty() ? "" : ": " + reason));
    }
    if (!db->addSpeaker(name, modelName, profile, error)) {
        fs::remove(modelPath, ec);
        if (created) {
            db.reset();
            fs::remove(dbPath, ec);
        }
        return failure(error);
    }

    Calibration &cal = db->calibration();
    cal.trials.insert(cal.trials.end(), trials.begin(), trials.end());
    cal.recompute(profile);
    if (!db->saveCalibration(error)) status = failure(error + " (the speaker is enrolled)");

    Table table({"speaker", "id", "model", "profile", "files", "seconds", "identify_threshold", "calibrated"});
    table.add({Table::text(name), Table::integer(db->speakers().back().id), Table::text(modelName),
               Table::text(rpProfileName(profile)), Table::integer(used),
               Table::real(static_cast<double>(speech.size()) / recognizer->rate(), 1),
               Table::real(cal.identifyThreshold, 3), Table::text(cal.identifyCalibrated ? "yes" : "no")});
    table.print(stdout, format);
    return status;
}

}  // namespace tool
