// The --set option of eval: fields of the robust configuration by their
// names, for measurements; and the profile names eval accepts.
#ifndef TARVEX_TOOL_SETTINGS_H
#define TARVEX_TOOL_SETTINGS_H

#include <string>

#include "robust/robust.h"

namespace tool {

// Applies "key=value,key=value" (may be empty) to the configuration's
// fields named as in RpConfig. False with `error` for an unknown key or an
// item that is not key=value.
bool applySettings(RpConfig &config, const std::string &settings, std::string &error);

// "classic, robust, gmm, baseline, baseline-cmn", for help texts.
const char *profileNames();

}  // namespace tool

#endif
