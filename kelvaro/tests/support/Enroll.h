// Databases for the tests, enrolled through the library's recognizer module
// as the tool and the application enroll: model files beside the database,
// named after the speakers (a blank becomes "_").
#ifndef KELVARO_TESTS_ENROLL_H
#define KELVARO_TESTS_ENROLL_H

#include <cstdint>
#include <string>
#include <vector>

namespace wftest {

struct TestSpeaker {
    std::string Name;
    std::vector<int16_t> Samples;  // at 8000 Hz
};

// Creates the database file (it must not exist) of the profile ("robust" or
// "classic") and enrolls the speakers in order. Without `calibrate` no
// calibration trials are made, so the database keeps the profile's default
// threshold. False when the module refused.
bool EnrollDatabase(const std::string &dbPath, const char *profile, const std::vector<TestSpeaker> &speakers,
                    bool calibrate = false);

}  // namespace wftest

#endif
