// tarvex list DB: the database's speakers, their model files and profile.
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "decide.h"
#include "output.h"
#include "robust/robust.h"

namespace tool {

int runList(int argc, char **argv) {
    Options opts("list DB [--format FORMAT]",
                 "Lists the speakers of DB: ID, name, model file (and whether it is there) and profile;\n"
                 "in text form also the thresholds of identify and verify and where they come from.\n"
                 "exit codes: 0 listed, 1 usage error, 2 DB could not be read",
                 {{"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 1, 1, "exactly one DB", &format); rc >= 0) return rc;
    std::string error;
    auto db = VoiceDb::open(opts.positional()[0], false, error);
    if (!db) return failure(error);

    Table table({"id", "name", "model", "model_file", "profile"});
    for (const Speaker &s : db->speakers()) {
        std::error_code ec;
        const bool there = std::filesystem::exists(db->resolveModelPath(s.modelPath), ec);
        table.add({Table::integer(s.id), Table::text(s.name), Table::text(s.modelPath),
                   Table::text(there ? "present" : "missing"), Table::text(rpProfileName(db->profile()))});
    }
    table.print(stdout, format);
    if (format == Format::Text) {
        const Calibration &c = db->calibration();
        std::printf("\nthresholds: identify %.3f (%s), verify %.3f (%s)\n", c.identifyThreshold,
                    c.identifyCalibrated ? "calibrated at enrollment" : "default", c.verifyThreshold,
                    c.verifyCalibrated ? "calibrated at enrollment" : "default");
    }
    return kExitOk;
}

}  // namespace tool
