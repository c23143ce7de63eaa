// DET curves drawn with PLplot: miss rate against false-alarm rate on
// normal-deviate axes.
#ifndef TARVEX_TOOL_DETPLOT_H
#define TARVEX_TOOL_DETPLOT_H

#include <string>
#include <vector>

namespace tool {

struct DetSeries {
    std::string label;              // legend text, e.g. "5s clean (EER 2.1 %)"
    std::vector<double> falseAlarm;  // rates 0..1, in curve order
    std::vector<double> miss;
};

// Writes the curves to `path`, a PNG or SVG file chosen by its extension
// (.png or .svg, any case). False with `error` set (naming the path) when the
// extension is neither, the file cannot be written, the PLplot driver for
// the format is missing, or there is nothing to draw.
// True when the path ends in .png or .svg (any case).
bool plotFormatKnown(const std::string &path);

// Whether this build draws plots (it was built with PLplot). Without it
// writeDetPlot only reports that plots are not available.
bool plotAvailable();

bool writeDetPlot(const std::string &path, const std::string &title, const std::vector<DetSeries> &series,
                  std::string &error);

}  // namespace tool

#endif
