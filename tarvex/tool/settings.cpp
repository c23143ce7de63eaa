/*
 * Overrides fields of a robust configuration from a "key=value,key=value" text and supplies the
 * list of profile names. Parsing goes from left to right and writes straight into the caller's
 * configuration, so when an item fails, the earlier ones have already taken effect.
 */
#include "settings.h"

#include <cstdlib>

namespace tool {

const char *profileNames() { return "classic, robust, gmm, baseline, baseline-cmn"; }

bool applySettings(RpConfig &c, const std::string &settings, std::string &error) {
    size_t p = 0;
    // An empty text changes nothing and succeeds. In "cepstra=16,seed=7" the comma at 10 ends the
    // first item and the second starts at 11.
    while (p < settings.size()) {
        size_t q = settings.find(',', p);
        if (q == std::string::npos) q = settings.size();
        const std::string item = settings.substr(p, q - p);
        p = q + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "setting '" + item + "' is not key=value";
            return false;
        }
        const std::string key = item.substr(0, eq);
        const double v = std::atof(item.substr(eq + 1).c_str());
        // Each entry sets one pointer and leaves the other null, which tells the loop how to store
        // the number.
        struct Field {
            const char *name;
            int *i;
            double *d;
        } fields[] = {
            {"frameLength", &c.frameLength, nullptr}, {"frameShift", &c.frameShift, nullptr},
            {"fftSize", &c.fftSize, nullptr},         {"preEmphasis", nullptr, &c.preEmphasis},
            {"filters", &c.filters, nullptr},         {"lowHz", nullptr, &c.lowHz},
            {"highHz", nullptr, &c.highHz},           {"cepstra", &c.cepstra, nullptr},
            {"deltaOrder", &c.deltaOrder, nullptr},   {"deltaWindow", &c.deltaWindow, nullptr},
            {"speechRangeDb", nullptr, &c.speechRangeDb}, {"normalisation", &c.normalisation, nullptr},
            {"runningWindow", &c.runningWindow, nullptr}, {"codebookSize", &c.codebookSize, nullptr},
            {"conditions", &c.conditions, nullptr},   {"maxIterations", &c.maxIterations, nullptr},
            {"threshold", nullptr, &c.threshold},     {"pitchWeight", nullptr, &c.pitchWeight},
            {"tempoWeight", nullptr, &c.tempoWeight}, {"scoreTrim", nullptr, &c.scoreTrim},
        };
        bool found = false;
        // Names must match exactly, including case. When a key occurs twice in the text, the later
        // value stays.
        for (const Field &f : fields)
            if (key == f.name) {
                if (f.i) *f.i = static_cast<int>(v);
                else *f.d = v;
                found = true;
            }
        // Kept out of the table because its field is unsigned.
        if (key == "seed") {
            c.seed = static_cast<unsigned>(v);
            found = true;
        }
        if (!found) {
            error = "unknown setting '" + key + "'";
            return false;
        }
    }
    return true;
}

}  // namespace tool
