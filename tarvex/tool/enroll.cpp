// tarvex enroll DB NAME FILE...: trains a speaker from recordings and adds
// it to the database (created when missing), with its model file beside the
// database, and brings the database's calibration up to date.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "decide.h"
#include "output.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace tool {

// Joins the usable recordings into one stretch of speech, trains a single model from it and adds
// that model to the database. The steps run from cheap to costly: name, profile and duplicate
// checks come before audio is read, and a new database file comes after training. Until then a
// database without a file supplies the sample rate and profile and does the training. An
// unreadable recording changes the exit code but does not stop the run, so a failing code can
// still go with an enrolled speaker.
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
    // A result of 0 or more is the exit code to end with; a negative one means the command goes
    // on. SIZE_MAX leaves the number of recordings open.
    if (int rc = opts.start(argc, argv, 3, SIZE_MAX, "DB, NAME and at least one FILE", &format); rc >= 0) return rc;
    const auto &args = opts.positional();
    const std::string dbPath = args[0], name = args[1];
    if (name.empty() || name.find_first_of(",\r\n") != std::string::npos)
        return opts.usageError("speaker name '" + name +
                               "' cannot be stored: a database record holds no empty name, comma or line break");
    // 0 means that no profile was asked for, so the checks below can tell a default from an
    // explicit choice.
    int wanted = 0;
    if (opts.has("profile")) {
        wanted = recProfileFromName(opts.value("profile").c_str());
        if (wanted != REC_PROFILE_CLASSIC && wanted != REC_PROFILE_ROBUST)
            return opts.usageError("unknown profile '" + opts.value("profile") + "' (classic or robust)");
    }

    // The database as it is now (nothing is written before the model exists).
    RecConfig config = recDefaultConfig();
    if (wanted != 0) config.profile = wanted;
    std::error_code ec;
    const bool exists = fs::exists(dbPath, ec);
    // An existing file is opened for writing; otherwise the null path gives a database with no
    // file behind it. Both answer the questions below in the same way.
    Db db(exists ? recOpen(dbPath.c_str(), REC_WRITE, &config) : recCreate(nullptr, &config));
    if (!db) return failure(dbPath + ": " + lastError(dbPath));
    if (exists) {
        // Tested before the recordings are loaded, so a name already taken costs no reading or
        // training.
        if (recFindSpeaker(db.get(), name.c_str()) != 0)
            return failure(dbPath + ": speaker " + name + " is already enrolled");
        // The profile conflict counts only once speakers are stored; a database with none passes
        // this check whatever profile was asked for.
        const int held = recGetProfile(db.get());
        if (wanted != 0 && recGetSpeakerCount(db.get()) > 0 && wanted != held)
            return failure(dbPath + ": the database holds " + recProfileName(held) + " speakers; a " +
                           recProfileName(wanted) + " speaker cannot join it");
    }
    // Both values come from the open database rather than from config, since an existing file may
    // differ from the defaults.
    const int profile = recGetProfile(db.get());
    const int rate = recGetSampleRate(db.get());

    // The recordings; a bad one is reported and left out.
    int status = kExitOk, used = 0;
    // Samples of all usable files, end to end at the database's rate, in argument order.
    std::vector<double> speech;
    std::string error;
    {
        // The first two arguments are DB and NAME, so five arguments mean three recordings.
        Progress progress("reading", static_cast<long>(args.size() - 2));
        for (size_t i = 2; i < args.size(); ++i) {
            std::vector<double> x;
            if (loadRecording(args[i], rate, x, error)) {
                speech.insert(speech.end(), x.begin(), x.end());
                ++used;
            } else {
                // The failure code stays in status while the loop goes on: one bad and two good
                // files give used = 2 and a failing exit code.
                status = failure(args[i] + ": " + error);
            }
            progress.step();
        }
    }
    if (used == 0) return failure(name + ": no usable recording; nothing enrolled");

    // The model, and the calibration trials against the speakers enrolled
    // before.
    RecTrained trained = nullptr;
    {
        Progress progress("enrolling", 1);
        trained = recTrain(db.get(), speech.data(), static_cast<int>(speech.size()), rate);
        progress.step();
    }
    // The seconds are a whole-number division, so 12000 samples at a rate of 8000 are reported as
    // 1 s.
    if (trained == nullptr)
        return failure(name + ": too little speech to enroll (" + std::to_string(speech.size() / rate) + " s read)");

    // A new database file is made only now, and removed again when the
    // speaker cannot be added to it.
    if (!exists) {
        // This replaces the database without a file; the model trained with that one is then added
        // to the new one.
        db.reset(recCreate(dbPath.c_str(), &config));
        if (!db) {
            recFreeTrained(trained);
            return failure(dbPath + ": " + lastError(dbPath));
        }
    }
    // The error state is read again after a successful add, so an older error left in place would
    // be taken for a calibration failure.
    ClearLastError();
    const int at = recAdd(db.get(), name.c_str(), trained);
    // The model is released here whether or not the add worked, so neither path below has to do
    // it.
    recFreeTrained(trained);
    if (at == 0) {
        // The text is copied first because closing the database and removing the file could change
        // the last error.
        const std::string why = lastError();
        if (!exists) {
            // The database is closed before its file is removed, as some systems refuse to delete
            // an open file. A database that existed before this run is left in place.
            db.reset();
            fs::remove(dbPath, ec);
        }
        return failure(why);
    }
    // Enrolled; the calibration file may have failed.
    if (GetLastErrorCode() != TVX_ERR_NONE) status = failure(lastError() + " (the speaker is enrolled)");

    RecSpeaker added{};
    recGetSpeaker(db.get(), at, &added);
    int calibrated = 0;
    // Read after the add, so the row shows the threshold as the new speaker's calibration left it.
    const double threshold = recGetThreshold(db.get(), REC_IDENTIFY, &calibrated);
    Table table({"speaker", "id", "model", "profile", "files", "seconds", "identify_threshold", "calibrated"});
    table.add({Table::text(name), Table::integer(added.id), Table::text(added.modelPath),
               Table::text(recProfileName(profile)), Table::integer(used),
               Table::real(static_cast<double>(speech.size()) / rate, 1), Table::real(threshold, 3),
               Table::text(calibrated ? "yes" : "no")});
    table.print(stdout, format);
    return status;
}

}  // namespace tool
