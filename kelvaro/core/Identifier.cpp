/*
 * Loads a database's models through the recognizer module, scores sounds against them and words
 * the outcome. Load has to succeed before Identify, because Identify works on the handle Load
 * leaves in db_. Both clear Problem on entry and fill it on failure. The free functions work
 * without an identifier: they tell the profile of records and model files, and turn a
 * TIdentification into display text.
 */
#include "Identifier.h"

#include <QFile>

#include "Srdb.h"

CIdentifier::CIdentifier() = default;
CIdentifier::~CIdentifier() = default;

int CIdentifier::Profile() const { return db_ ? recGetProfile(db_.get()) : 0; }

int CIdentifier::SampleRate() const { return db_ ? recGetSampleRate(db_.get()) : 8000; }

bool CIdentifier::Load(CSpeakerDatabase &db) {
    Problem.clear();
    missing_.clear();
    // The old handle is released before attaching, so two are never held at once and a failed Load
    // leaves none.
    db_.reset();
    db_ = AttachWithModels(db, QStringLiteral("No speaker model of the database could be loaded"), missing_, Problem);
    return db_ != nullptr;
}

bool CIdentifier::Identify(const std::vector<double> &samples, TIdentification &out,
                           const std::function<bool(double)> &progress, int rate) {
    Problem.clear();
    if (!db_) {
        Problem = QStringLiteral("No database loaded");
        return false;
    }
    // Cancelling is possible only here and after scoring; recIdentify itself runs uninterrupted.
    if (progress && !progress(0.0)) {
        Problem = QStringLiteral("Cancelled");
        return false;
    }
    if (samples.empty()) {
        Problem = QStringLiteral("The sound holds no samples");
        return false;
    }
    ClearLastError();
    RecResult *result = recIdentify(db_.get(), samples.data(), int(samples.size()), rate > 0 ? rate : SampleRate());
    if (result == nullptr) {
        Problem = LibraryProblem(QStringLiteral("The sound could not be scored"));
        return false;
    }
    // The result is converted before recFreeResult releases it. A cancel at the last progress call
    // therefore returns false with out already overwritten.
    out = ToIdentification(db_.get(), *result);
    recFreeResult(result);
    if (progress && !progress(1.0)) {
        Problem = QStringLiteral("Cancelled");
        return false;
    }
    return true;
}

int DatabaseProfile(CSpeakerDatabase &db, QString *problem) {
    const int size = db.Size();
    int robust = 0;
    for (int n = 1; n <= size; ++n) {
        db.Select(n);
        if (RecordProfile(db.GetExtra()) == REC_PROFILE_ROBUST) ++robust;
    }
    // Must precede the comparisons below: with no records robust equals size, 0 == 0, and the
    // database would pass for a robust one.
    if (size <= 0) return 0;
    if (robust == size) return REC_PROFILE_ROBUST;
    if (robust == 0) return REC_PROFILE_CLASSIC;
    if (problem != nullptr)
        *problem = QStringLiteral("The database mixes the classic and the robust profile (%1 of its %2 "
                                  "speakers are robust)")
                       .arg(robust)
                       .arg(size);
    // Reached only for a mixture, for example 2 robust records out of 5.
    return -1;
}

int RecordProfile(const QString &extra) {
    return extra == QLatin1String(recProfileName(REC_PROFILE_ROBUST)) ? REC_PROFILE_ROBUST : REC_PROFILE_CLASSIC;
}

int ModelFileProfile(const QString &path) {
    // The first line of a robust model file names its profile; a classic
    // file starts with its first codeword.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // The limit keeps the read short even when the file has no line breaks, and still covers the
    // whole prefix.
    return file.readLine(64).startsWith("#tarvex-model robust ") ? REC_PROFILE_ROBUST : REC_PROFILE_CLASSIC;
}

QString ProfileTitle(int profile) {
    const char *name = recProfileName(profile);
    return name != nullptr ? QString::fromLatin1(name) : QString();
}

QString CalibrationFile(const CSpeakerDatabase &db) { return db.FileName + QStringLiteral(".cal"); }

QString OpenSetVerdict(const TIdentification &r) {
    if (!r.Decided) return QStringLiteral("No verdict");
    return r.Known ? QStringLiteral("Known speaker") : QStringLiteral("Unknown speaker");
}

QString VerdictDetails(const TIdentification &r) {
    // Best is tested as well because it indexes Scores below.
    if (!r.Decided || r.Best < 0) return QStringLiteral("A verdict needs three or more speakers with scores");
    return QString::asprintf("Normalised score %.2f, threshold %.2f ", r.Scores[r.Best].Normalised, r.Threshold) +
           (r.Calibrated ? QStringLiteral("(calibrated)") : QStringLiteral("(default)"));
}
