// tarvex list DB: the database's speakers, their model files and profile.
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "decide.h"
#include "output.h"

namespace tool {

int runList(int argc, char **argv) {
    Options opts("list DB [--format FORMAT]",
                 "Lists the speakers of DB: ID, name, model file (and whether it is there) and profile;\n"
                 "in text form also the thresholds of identify and verify and where they come from, and the\n"
                 "labelled trials (tarvex calibrate).\n"
                 "exit codes: 0 listed, 1 usage error, 2 DB could not be read",
                 {{"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 1, 1, "exactly one DB", &format); rc >= 0) return rc;
    const std::string path = opts.positional()[0];
    Db db(recOpen(path.c_str(), REC_READ, nullptr));
    if (!db) return failure(path + ": " + lastError(path));
    Table table({"id", "name", "model", "model_file", "profile"});
    const int count = recGetSpeakerCount(db.get());
    const char *profile = recProfileName(recGetProfile(db.get()));
    for (int n = 1; n <= count; ++n) {
        RecSpeaker s{};
        recGetSpeaker(db.get(), n, &s);
        std::error_code ec;
        const bool there = std::filesystem::exists(s.modelFile, ec);
        table.add({Table::integer(s.id), Table::text(s.name), Table::text(s.modelPath),
                   Table::text(there ? "present" : "missing"), Table::text(profile)});
    }
    table.print(stdout, format);
    if (format == Format::Text) {
        int idCal = 0, vfCal = 0;
        const double id = recGetThreshold(db.get(), REC_IDENTIFY, &idCal);
        const double vf = recGetThreshold(db.get(), REC_VERIFY, &vfCal);
        if (recGetScale(db.get()) == REC_SCALE_COHORT)
            std::printf("\nthresholds on the background cohort's scale, for 4 s of speech: identify %.3f (%s), "
                        "verify %.3f (%s)\n",
                        id, idCal ? "moved by labelled trials" : "default", vf,
                        vfCal ? "moved by labelled trials" : "default");
        else
            std::printf("\nthresholds: identify %.3f (%s), verify %.3f (%s)\n", id,
                        idCal ? "calibrated at enrollment" : "default", vf,
                        vfCal ? "calibrated at enrollment" : "default");
        int targets = 0, unknown = 0;
        if (recGetTrialCount(db.get(), &targets, &unknown) > 0)
            std::printf("labelled trials: %d of enrolled speakers, %d of unknown voices; the cohort scale's "
                        "thresholds move by %.3f\n",
                        targets, unknown, recGetTrialShift(db.get()));
    }
    return kExitOk;
}

}  // namespace tool
