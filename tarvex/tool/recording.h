// Recordings for the commands: any format libsndfile reads, at any rate,
// mixed down and converted to the rate a profile works at.
#ifndef TARVEX_TOOL_RECORDING_H
#define TARVEX_TOOL_RECORDING_H

#include <string>
#include <vector>

namespace tool {

// Reads the file at `rate` (samples on the 16-bit scale). False with a
// message that does not repeat the path: missing file, not a sound file,
// no samples.
bool loadRecording(const std::string &path, int rate, std::vector<double> &samples, std::string &error);

}  // namespace tool

#endif
