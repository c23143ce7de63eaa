// tarvex remove DB NAME: removes a speaker's record (and, on request, its
// model file) and the speaker's calibration trials.
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "decide.h"
#include "output.h"

namespace tool {

int runRemove(int argc, char **argv) {
    Options opts("remove DB NAME [--delete-model] [--format FORMAT]",
                 "Removes speaker NAME from DB and the trials its speech added to the calibration\n"
                 "(DB.cal). The model file stays unless --delete-model is given.\n"
                 "exit codes: 0 removed, 1 usage error, 2 DB could not be read or written, or has no NAME",
                 {{"delete-model", nullptr, "also delete the speaker's model file"},
                  {"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 2, 2, "DB and NAME", &format); rc >= 0) return rc;
    const std::string dbPath = opts.positional()[0], name = opts.positional()[1];
    std::string error;
    auto db = VoiceDb::open(dbPath, true, error);
    if (!db) return failure(error);
    const int at = db->find(name);
    if (at < 0) return failure(dbPath + ": no speaker named " + name);
    const std::string model = db->resolveModelPath(db->speakers()[at].modelPath);
    const int profile = db->profile();
    if (!db->removeSpeaker(name, error)) return failure(error);

    int status = kExitOk;
    Calibration &cal = db->calibration();
    cal.forget(name);
    cal.recompute(profile);
    if (!db->saveCalibration(error)) status = failure(error);
    bool deleted = false;
    if (opts.has("delete-model")) {
        std::error_code ec;
        deleted = std::filesystem::remove(model, ec);
        if (ec) status = failure(model + ": cannot be deleted: " + ec.message());
    }
    Table table({"speaker", "model", "model_deleted"});
    table.add({Table::text(name), Table::text(model), Table::text(deleted ? "yes" : "no")});
    table.print(stdout, format);
    return status;
}

}  // namespace tool
