/*
 * Draws detection error trade-off curves with PLplot, or refuses with a message when built without
 * it. The plot path runs in a fixed order: the output format, driver, data and file are checked
 * first, then the axis range is derived from the rates, and only then is the PLplot stream
 * configured, opened, drawn on and closed. Both axes are in normal deviates, so rates pass through
 * osNormalDeviate before they become coordinates.
 */
#include "detplot.h"

#if TARVEX_PLOT
#include <plplot.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "openset/openset.h"

namespace tool {

namespace {

std::string lowerExtension(const std::string &path) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of('/');
    // A dot in a directory name is no extension: "out.d/plot" gives an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

#if TARVEX_PLOT
// Probabilities marked on both axes.
constexpr double kTicks[] = {0.0001, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.4, 0.6};

bool haveDevice(const char *name) {
    // The caller provides the arrays and says how many entries they hold.
    std::vector<const char *> menu(128), devices(128);
    // plgDevs takes the addresses of the array pointers, so it gets these copies and not the
    // vectors' own storage.
    const char **m = menu.data(), **d = devices.data();
    int n = static_cast<int>(devices.size());
    // On entry n is the room in the arrays, on return the number of devices found.
    plgDevs(&m, &d, &n);
    for (int i = 0; i < n; ++i)
        if (d[i] != nullptr && std::strcmp(d[i], name) == 0) return true;
    return false;
}

std::string tickLabel(double p) {
    char text[32];
    double percent = p * 100.0;
    // Below 1 % two significant digits are kept: 0.001 becomes "0.1" and 0.05 becomes "5".
    std::snprintf(text, sizeof text, percent < 1.0 ? "%.2g" : "%.0f", percent);
    return text;
}
#endif

}  // namespace

bool plotFormatKnown(const std::string &path) {
    const std::string ext = lowerExtension(path);
    return ext == "png" || ext == "svg";
}

#if !TARVEX_PLOT

bool plotAvailable() { return false; }

bool writeDetPlot(const std::string &path, const std::string &, const std::vector<DetSeries> &, std::string &error) {
    error = path + ": plots are not available in this build (built without PLplot)";
    return false;
}

#else

bool plotAvailable() { return true; }

bool writeDetPlot(const std::string &path, const std::string &title, const std::vector<DetSeries> &series,
                  std::string &error) {
    const std::string ext = lowerExtension(path);
    const char *device = nullptr;
    if (ext == "png") device = "pngcairo";
    else if (ext == "svg") device = haveDevice("svgcairo") ? "svgcairo" : "svg";
    if (device == nullptr) {
        error = path + ": the plot file must end in .png or .svg";
        return false;
    }
    // An unknown driver has to be caught before plinit, where PLplot would handle the problem
    // itself instead of returning an error.
    if (!haveDevice(device)) {
        error = path + ": PLplot has no " + device + " driver here (Debian package plplot-driver-cairo)";
        return false;
    }
    if (series.empty()) {
        error = path + ": no trials to plot";
        return false;
    }
    // PLplot ends the process when it cannot open its output; try it first.
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        // Opening with "wb" has already emptied an existing file, so a previous plot is gone from
        // here on.
        std::fclose(f);
    } else {
        error = path + ": " + std::strerror(errno);
        return false;
    }

    // The axes span the rates that occur, from 0.1 % (or lower when needed)
    // up to 60 %.
    double lowest = 0.001;
    for (const DetSeries &s : series) {
        // Zero rates are skipped, because their normal deviate is minus infinity.
        for (double r : s.falseAlarm)
            if (r > 0.0) lowest = std::min(lowest, r);
        for (double r : s.miss)
            if (r > 0.0) lowest = std::min(lowest, r);
    }
    // Picks the largest tick not above the lowest rate: 0.001 keeps 0.001, while 0.0005 moves the
    // axis down to 0.0001. Rates below the first tick still start at 0.0001.
    double lo = kTicks[0];
    for (double t : kTicks)
        if (t <= lowest) lo = t;
    const double hi = 0.6;
    const double zlo = osNormalDeviate(lo), zhi = osNormalDeviate(hi);
    const double off = zlo - 1.0;  // a zero rate lies just off the axis

    // The device, file name, geometry and background must be set before plinit, which opens the
    // output with them.
    plsdev(device);
    plsfnam(path.c_str());
    plsetopt("geometry", "800x800");
    plscolbg(255, 255, 255);
    plinit();
    plschr(0.0, 0.85);
    plscol0(1, 0, 0, 0);
    plcol0(1);
    plenv(zlo, zhi, zlo, zhi, 1, -2);  // square, no box or labels of its own

    // Grid and tick labels at the marked probabilities.
    plscol0(15, 210, 210, 210);
    for (double t : kTicks) {
        if (t < lo || t > hi) continue;
        const double z = osNormalDeviate(t);
        // plmtex wants a fraction of the axis length, 0 at zlo and 1 at zhi, not a deviate.
        const double pos = (z - zlo) / (zhi - zlo);
        plcol0(15);
        pljoin(z, zlo, z, zhi);
        pljoin(zlo, z, zhi, z);
        plcol0(1);
        const std::string label = tickLabel(t);
        plmtex("b", 1.5, pos, 0.5, label.c_str());
        plmtex("lv", 0.5, pos, 1.0, label.c_str());
    }
    plcol0(1);
    plbox("bc", 0.0, 0, "bc", 0.0, 0);
    pllab("False-alarm rate (%)", "Miss rate (%)", title.c_str());
    // Equal error line.
    pllsty(3);
    pljoin(zlo, zlo, zhi, zhi);
    pllsty(1);

    static const int palette[][3] = {{0, 90, 200}, {220, 50, 32}, {0, 150, 70}, {150, 60, 180},
                                     {230, 140, 0}, {0, 160, 170}, {120, 80, 40}, {90, 90, 90}};
    constexpr int kPalette = sizeof palette / sizeof palette[0];
    std::vector<PLINT> optArray, colours, styles;
    std::vector<PLFLT> widths;
    std::vector<const char *> texts;
    for (size_t i = 0; i < series.size(); ++i) {
        const DetSeries &s = series[i];
        // Curves use colours 2 to 9, clear of 0 for the background, 1 for text and 15 for the
        // grid. The ninth series starts again at 2.
        const int colour = 2 + static_cast<int>(i % kPalette);
        plscol0(colour, palette[i % kPalette][0], palette[i % kPalette][1], palette[i % kPalette][2]);
        plcol0(colour);
        plwidth(2.0);
        std::vector<PLFLT> x, y;
        // Stops at the shorter list, so each point has both rates.
        for (size_t k = 0; k < s.falseAlarm.size() && k < s.miss.size(); ++k) {
            // Capped below 1, where the deviate would be infinite.
            const double zx = s.falseAlarm[k] > 0.0 ? osNormalDeviate(std::min(s.falseAlarm[k], 0.999999)) : off;
            const double zy = s.miss[k] > 0.0 ? osNormalDeviate(std::min(s.miss[k], 0.999999)) : off;
            x.push_back(zx);
            y.push_back(zy);
        }
        if (!x.empty()) plline(static_cast<PLINT>(x.size()), x.data(), y.data());
        optArray.push_back(PL_LEGEND_LINE);
        colours.push_back(colour);
        styles.push_back(1);
        widths.push_back(2.0);
        // Only the pointer is stored. It stays valid because series outlives the pllegend call.
        texts.push_back(s.label.c_str());
    }
    plwidth(1.0);
    plcol0(1);
    PLFLT legendWidth = 0, legendHeight = 0;
    const PLINT n = static_cast<PLINT>(series.size());
    std::vector<PLINT> textColours(n, 1);
    pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.02, 0.02, 0.08, 0, 1, 1, 0, 0, n,
             optArray.data(), 1.0, 0.8, 2.0, 0.0, textColours.data(), texts.data(), nullptr, nullptr, nullptr,
             nullptr, colours.data(), styles.data(), widths.data(), nullptr, nullptr, nullptr, nullptr);
    // Finishes the page and closes the file.
    plend();
    return true;
}

#endif

}  // namespace tool
