// tarvex remove DB NAME: removes a speaker's record (and, on request, its
// model file) and the speaker's calibration trials.
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "decide.h"
#include "output.h"

namespace tool {

// Finds the speaker, notes its model path, removes the record and then reports what happened.
// Failures before the removal return at once. Later ones only change the exit status, so the table
// is still printed for a record that is already gone.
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
    Db db(recOpen(dbPath.c_str(), REC_WRITE, nullptr));
    if (!db) return failure(dbPath + ": " + lastError(dbPath));
    // Positions count from 1, and 0 means that the name was not found.
    const int at = recFindSpeaker(db.get(), name.c_str());
    if (at == 0) return failure(dbPath + ": no speaker named " + name);
    RecSpeaker speaker{};
    recGetSpeaker(db.get(), at, &speaker);
    // Copied now because the path is still needed after the record has been removed.
    const std::string model = speaker.modelFile;
    const bool deleting = opts.has("delete-model");
    int status = kExitOk;
    // Clears older errors, so that the check after recRemove() sees only what that call left
    // behind.
    ClearLastError();
    if (recRemove(db.get(), at, deleting ? 1 : 0) == 0) return failure(dbPath + ": cannot be written: " + lastError(dbPath));
    // The records are saved; the calibration file or the model file may have failed.
    if (GetLastErrorCode() != TVX_ERR_NONE) status = failure(lastError());
    std::error_code ec;
    // Judged by whether the file is still there, so a model file that was already absent also
    // counts as deleted.
    const bool deleted = deleting && !std::filesystem::exists(model, ec);
    if (deleting && !deleted) status = failure(model + ": cannot be deleted");
    Table table({"speaker", "model", "model_deleted"});
    table.add({Table::text(name), Table::text(model), Table::text(deleted ? "yes" : "no")});
    table.print(stdout, format);
    return status;
}

}  // namespace tool
