/*
 * Asks libsndfile which major formats it knows and turns the answer into extension lists, a file
 * dialog filter and display names. collect builds the table once, on the first call to
 * ReadableSoundFormats, and SoundFileFilter formats that table. SoundFormatName queries the
 * library directly and does not need it.
 */
#include "Soundformats.h"

#include <sndfile.h>

namespace {

// Extensions files of a format also carry, beside the one the library names.
QStringList extraExtensions(int major) {
    switch (major) {
    case SF_FORMAT_AIFF: return {QStringLiteral("aif"), QStringLiteral("aifc")};
    case SF_FORMAT_OGG: return {QStringLiteral("ogg"), QStringLiteral("opus")};
    case SF_FORMAT_NIST: return {QStringLiteral("nist"), QStringLiteral("sph")};
    case SF_FORMAT_SVX: return {QStringLiteral("svx")};
    case SF_FORMAT_IRCAM: return {QStringLiteral("ircam")};
#ifdef SF_FORMAT_MPEG
    case SF_FORMAT_MPEG: return {QStringLiteral("mp3"), QStringLiteral("mp2")};
#endif
    default: return {};
    }
}

std::vector<SSoundFormat> collect() {
    std::vector<SSoundFormat> formats;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        // The format field goes in as an index and comes back as a format code, so it is set anew
        // on each pass; an index the library rejects is skipped.
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) continue;
        SSoundFormat f;
        f.Format = info.format & SF_FORMAT_TYPEMASK;
        f.Name = QString::fromUtf8(info.name ? info.name : "");
        if (info.extension) f.Extensions << QString::fromUtf8(info.extension).toLower();
        f.Extensions << extraExtensions(f.Format);
        f.Extensions.removeDuplicates();
        bool merged = false;
        for (SSoundFormat &known : formats)
            if (known.Name == f.Name) {  // WAV and WAVEX are one name, one extension
                // The first entry keeps its Format code and takes over the extensions it lacks.
                known.Extensions << f.Extensions;
                known.Extensions.removeDuplicates();
                merged = true;
            }
        // An entry without extensions would give an empty pattern in the dialog, so it is left
        // out.
        if (!merged && !f.Extensions.isEmpty()) formats.push_back(f);
    }
    return formats;
}

// "*.wav *.WAV": both cases, for file systems that care.
QString patterns(const QStringList &extensions) {
    // For wav and w64 the result is "*.wav *.w64 *.WAV *.W64"; where upper case changes nothing,
    // the duplicate is removed.
    QStringList out;
    for (const QString &e : extensions) out << QStringLiteral("*.") + e;
    for (const QString &e : extensions) out << QStringLiteral("*.") + e.toUpper();
    out.removeDuplicates();
    return out.join(QLatin1Char(' '));
}

}  // namespace

const std::vector<SSoundFormat> &ReadableSoundFormats() {
    // Initialised on first use; C++ makes that happen once even when threads call together, and
    // the returned reference stays valid until the program ends.
    static const std::vector<SSoundFormat> formats = collect();
    return formats;
}

QString SoundFileFilter() {
    const std::vector<SSoundFormat> &formats = ReadableSoundFormats();
    // WAV first: the application's own format.
    QStringList all{QStringLiteral("wav")};
    for (const SSoundFormat &f : formats) all << f.Extensions;
    all.removeDuplicates();
    QStringList filters{QStringLiteral("Supported sound files (%1)").arg(patterns(all)),
                        QStringLiteral("Microsoft WAV (*.wav *.WAV)")};
    for (const SSoundFormat &f : formats) {
        if ((f.Format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) continue;
        filters << QStringLiteral("%1 (%2)").arg(f.Name, patterns(f.Extensions));
    }
    filters << QStringLiteral("All files (*)");
    return filters.join(QStringLiteral(";;"));
}

QString SoundFormatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    // The lookup here is by code, not by index as in collect.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return QString();
    return QString::fromUtf8(info.name);
}
