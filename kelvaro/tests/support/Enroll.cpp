/*
 * Builds a recognizer database from raw test samples: each speaker in turn is trained and added
 * under its name, and the first failure ends the enrolling with false.
 */
#include "support/Enroll.h"

#include "recognizer/recognizer.h"

namespace wftest {

bool EnrollDatabase(const std::string &dbPath, const char *profile, const std::vector<TestSpeaker> &speakers,
                    bool calibrate) {
    RecConfig config = recDefaultConfig();
    config.profile = recProfileFromName(profile);
    config.calibrate = calibrate ? 1 : 0;
    RecDb db = recCreate(dbPath.c_str(), &config);
    if (db == nullptr) return false;
    bool ok = true;
    for (const TestSpeaker &s : speakers) {
        const std::vector<double> x(s.Samples.begin(), s.Samples.end());
        RecTrained t = recTrain(db, x.data(), static_cast<int>(x.size()), 8000);
        ok = t != nullptr && recAdd(db, s.Name.c_str(), t) != 0;
        // Freed whether or not the add succeeded; the database is closed on both paths too.
        recFreeTrained(t);
        if (!ok) break;
    }
    recClose(db, 0);
    return ok;
}

}  // namespace wftest
