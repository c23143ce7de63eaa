#include "Identifier.h"

#include <QFile>
#include <algorithm>

#include "Librarypath.h"
#include "Srdb.h"
#include "robust/robust.h"
#include "tool/calibration.h"

CIdentifier::CIdentifier() = default;
CIdentifier::~CIdentifier() = default;

int MinimumIdentifyFrames() { return tool::kMinTestFrames; }

int CIdentifier::SampleRate() const { return recognizer_ ? recognizer_->rate() : 8000; }

bool CIdentifier::LoadProfile(CSpeakerDatabase &db, int chosen) {
    Problem.clear();
    profile_ = 0;
    models_.clear();
    speakers_.clear();
    files_.clear();
    recognizer_.reset();
    if (db.Handle == nullptr || db.Select(1) == 0) {
        Problem = QStringLiteral("The database has no speakers");
        return false;
    }
    int profile = 0;
    do {
        const QString extra = db.GetExtra();
        const int p = chosen != 0       ? chosen
                      : extra.isEmpty() ? RP_PROFILE_CLASSIC
                                        : rpProfileFromName(extra.toUtf8().constData());
        TMatchScore s;
        s.Record = static_cast<int>(speakers_.size()) + 1;
        s.ID = db.GetID();
        s.Name = db.GetName();
        if (p == 0) {
            Problem = QStringLiteral("Speaker %1 has an unknown profile \"%2\"").arg(s.Name, extra);
            return false;
        }
        if (profile != 0 && p != profile) {
            Problem = QStringLiteral("The database mixes the classic and the robust profile");
            return false;
        }
        profile = p;
        speakers_.push_back(s);
        files_.push_back(db.GetModelFile());
    } while (db.SelectNext() != 0);

    std::string error;
    tool::Calibration calibration;
    const std::string calPath = QFile::encodeName(CalibrationFile(db)).toStdString();
    if (!calibration.read(calPath, profile, error)) {
        Problem = QString::fromStdString(error);
        return false;
    }
    threshold_ = calibration.identifyThreshold;
    calibrated_ = calibration.identifyCalibrated;
    profile_ = profile;
    return true;
}

bool CIdentifier::Load(CSpeakerDatabase &db) {
    if (!LoadProfile(db)) return false;
    std::string error;
    recognizer_ = tool::makeRecognizer(rpProfileName(profile_), error);
    if (!recognizer_) {
        Problem = QString::fromStdString(error);
        profile_ = 0;
        return false;
    }
    int loaded = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
        tool::Recognizer::Handle m;
        if (!files_[i].isEmpty()) m = recognizer_->load(LibraryPath(files_[i]).toStdString());
        speakers_[i].Scored = m != nullptr;
        loaded += m != nullptr;
        models_.push_back(std::move(m));
    }
    if (loaded == 0) {
        Problem = QStringLiteral("No speaker model of the database could be loaded");
        return false;
    }
    return true;
}

bool CIdentifier::Identify(const std::vector<double> &samples, TIdentification &out,
                           const std::function<bool(double)> &progress) {
    Problem.clear();
    if (!recognizer_) {
        Problem = QStringLiteral("No database loaded");
        return false;
    }
    if (progress && !progress(0.0)) {
        Problem = QStringLiteral("Cancelled");
        return false;
    }
    // Features take about as long as scoring against a few hundred models;
    // the two halves of the work are shown as such.
    tool::Recognizer::Handle features = recognizer_->features(samples);
    if (!features) {
        Problem = QStringLiteral("Features cannot be extracted from the sound");
        return false;
    }
    if (progress && !progress(0.5)) {
        Problem = QStringLiteral("Cancelled");
        return false;
    }
    if (!IdentifyFeatures(features, out)) return false;
    if (progress) progress(1.0);
    return true;
}

bool CIdentifier::IdentifyFeatures(const tool::Recognizer::Handle &features, TIdentification &out) {
    Problem.clear();
    if (!recognizer_ || !features) {
        Problem = QStringLiteral("No database loaded");
        return false;
    }
    const int frames = recognizer_->frames(features);
    if (frames < tool::kMinTestFrames) {
        Problem = QStringLiteral("Too short to identify: %1 frames of speech, %2 needed")
                      .arg(frames)
                      .arg(tool::kMinTestFrames);
        return false;
    }
    std::vector<tool::Recognizer::Handle> loaded;
    std::vector<size_t> where;
    for (size_t i = 0; i < models_.size(); ++i)
        if (models_[i]) {
            loaded.push_back(models_[i]);
            where.push_back(i);
        }
    std::vector<double> raw;
    if (!recognizer_->score(loaded, features, raw)) {
        Problem = QStringLiteral("The sound could not be scored");
        return false;
    }
    out = TIdentification{};
    out.Scores = speakers_;
    for (size_t k = 0; k < where.size(); ++k) out.Scores[where[k]].Score = raw[k];
    Decide(out);
    return true;
}

void CIdentifier::Decide(TIdentification &out) const {
    out.Best = -1;
    out.Decided = out.Known = false;
    out.Threshold = threshold_;
    out.Calibrated = calibrated_;
    std::vector<double> raw;
    std::vector<size_t> where;
    for (size_t i = 0; i < out.Scores.size(); ++i) {
        TMatchScore &s = out.Scores[i];
        s.HasNormalised = false;
        if (!s.Scored) continue;
        raw.push_back(s.Score);
        where.push_back(i);
        if (out.Best < 0 || s.Score < out.Scores[out.Best].Score) out.Best = static_cast<int>(i);
    }
    std::vector<double> normalised;
    if (!tool::normaliseScores(profile_, raw, normalised)) return;
    for (size_t k = 0; k < where.size(); ++k) {
        out.Scores[where[k]].HasNormalised = true;
        out.Scores[where[k]].Normalised = normalised[k];
    }
    out.Decided = true;
    out.Known = out.Scores[out.Best].Normalised <= threshold_;
}

int DatabaseProfile(CSpeakerDatabase &db, QString *problem) {
    const int size = db.Size();
    int robust = 0;
    for (int n = 1; n <= size; ++n) {
        db.Select(n);
        if (db.GetExtra() == QLatin1String(rpProfileName(RP_PROFILE_ROBUST))) ++robust;
    }
    if (size <= 0) return 0;
    if (robust == size) return RP_PROFILE_ROBUST;
    if (robust == 0) return RP_PROFILE_CLASSIC;
    if (problem != nullptr)
        *problem = QStringLiteral("The database mixes the classic and the robust profile (%1 of its %2 "
                                  "speakers are robust)")
                       .arg(robust)
                       .arg(size);
    return -1;
}

QString ProfileTitle(int profile) {
    const char *name = rpProfileName(profile);
    return name != nullptr ? QString::fromLatin1(name) : QString();
}

QString CalibrationFile(const CSpeakerDatabase &db) { return db.FileName + QStringLiteral(".cal"); }

bool UpdateCalibration(const QString &calPath, int profile, const std::vector<tool::Trial> &trials, bool fresh,
                       double &threshold, bool &calibrated, QString &problem) {
    problem.clear();
    tool::Calibration calibration;
    std::string error;
    const std::string path = QFile::encodeName(calPath).toStdString();
    if (!fresh && !calibration.read(path, profile, error)) {
        problem = QString::fromStdString(error);
        return false;
    }
    calibration.trials.insert(calibration.trials.end(), trials.begin(), trials.end());
    calibration.recompute(profile);
    threshold = calibration.identifyThreshold;
    calibrated = calibration.identifyCalibrated;
    if (!calibration.write(path, error)) {
        problem = QString::fromStdString(error);
        return false;
    }
    return true;
}

QString OpenSetVerdict(const TIdentification &r) {
    if (!r.Decided) return QStringLiteral("No verdict");
    return r.Known ? QStringLiteral("Known speaker") : QStringLiteral("Unknown speaker");
}

QString VerdictDetails(const TIdentification &r) {
    if (!r.Decided || r.Best < 0) return QStringLiteral("A verdict needs three or more speakers with scores");
    return QString::asprintf("Normalised score %.2f, threshold %.2f ", r.Scores[r.Best].Normalised, r.Threshold) +
           (r.Calibrated ? QStringLiteral("(calibrated)") : QStringLiteral("(default)"));
}
