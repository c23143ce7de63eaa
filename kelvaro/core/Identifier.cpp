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

bool CIdentifier::Load(CSpeakerDatabase &db) {
    Problem.clear();
    profile_ = 0;
    models_.clear();
    speakers_.clear();
    recognizer_.reset();
    if (db.Handle == nullptr || db.Select(1) == 0) {
        Problem = QStringLiteral("The database has no speakers");
        return false;
    }
    std::vector<QString> files;
    do {
        const QString extra = db.GetExtra();
        const int p = extra.isEmpty() ? RP_PROFILE_CLASSIC : rpProfileFromName(extra.toUtf8().constData());
        TMatchScore s;
        s.Record = static_cast<int>(speakers_.size()) + 1;
        s.ID = db.GetID();
        s.Name = db.GetName();
        if (p == 0) {
            Problem = QStringLiteral("Speaker %1 has an unknown profile \"%2\"").arg(s.Name, extra);
            return false;
        }
        if (profile_ != 0 && p != profile_) {
            Problem = QStringLiteral("The database mixes the classic and the robust profile");
            return false;
        }
        profile_ = p;
        speakers_.push_back(s);
        files.push_back(db.GetModelFile());
    } while (db.SelectNext() != 0);

    std::string error;
    recognizer_ = tool::makeRecognizer(rpProfileName(profile_), error);
    if (!recognizer_) {
        Problem = QString::fromStdString(error);
        profile_ = 0;
        return false;
    }
    tool::Calibration calibration;
    const std::string calPath = QFile::encodeName(db.FileName + QStringLiteral(".cal")).toStdString();
    if (!calibration.read(calPath, profile_, error)) {
        Problem = QString::fromStdString(error);
        return false;
    }
    threshold_ = calibration.identifyThreshold;
    calibrated_ = calibration.identifyCalibrated;

    int loaded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        tool::Recognizer::Handle m;
        if (!files[i].isEmpty()) m = recognizer_->load(LibraryPath(files[i]).toStdString());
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
