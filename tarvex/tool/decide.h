// What the commands share: messages from the library's last error, opening
// a database, and the --threshold option.
#ifndef TARVEX_TOOL_DECIDE_H
#define TARVEX_TOOL_DECIDE_H

#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "recognizer/recognizer.h"

namespace tool {

// Prints "tarvex: MESSAGE" on stderr (messages name their path) and returns
// kExitData.
int failure(const std::string &message);

// The calling thread's last library error as a message: its detail (with
// the system's reason when there is one), or the code's text. With `path`,
// a leading "PATH: " is left out, for messages that name the path
// themselves.
std::string lastError(const std::string &path = "");

// A database closed without writing when it goes out of scope.
struct DbCloser {
    void operator()(RecDbRec *db) const { recClose(db, 0); }
};
using Db = std::unique_ptr<RecDbRec, DbCloser>;

// Opens a database for scoring (read-only) with every model loaded. Null
// with `error` (naming the path) when the database or a model cannot be
// read, or the database has no speakers.
Db openForScoring(const std::string &path, std::string &error);

// The speakers' names in record order.
std::vector<std::string> speakerNames(RecDb db);

// Reads a recording at `rate` (any format and rate libsndfile reads,
// channels mixed down). False with a message that does not repeat the path.
bool loadRecording(const std::string &path, int rate, std::vector<double> &samples, std::string &error);

// The value of --threshold (0 when it is not given). False when the value is
// not a finite number.
bool thresholdOption(const Options &opts, double &threshold);

}  // namespace tool

#endif
