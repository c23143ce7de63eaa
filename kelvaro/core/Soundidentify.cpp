#include "Soundidentify.h"

#include <algorithm>

#include "Librarypath.h"
#include "Recognition.h"
#include "Srdb.h"
#include "audiostream/audiostream.h"

bool IdentifySamples(const SIdentifySound &sound, int rate, std::vector<double> &out,
                     const std::atomic<bool> &stop, QString &problem) {
    out.clear();
    problem.clear();
    const CSampleSource *source = sound.Source.get();
    if (source && source->Rate() == rate && source->Bits() > 8) {
        const long count = source->Count();
        out.reserve(static_cast<size_t>(std::max(count, 0L)));
        int block[4096];
        for (long at = 0; at < count;) {
            if (stop) return false;
            const long got = source->Read(at, block, std::min<long>(count - at, 4096));
            if (got <= 0) break;
            out.insert(out.end(), block, block + got);
            at += got;
        }
        return true;
    }
    if (sound.Path.isEmpty()) {
        if (!source) {
            problem = QStringLiteral("%1 holds no sound").arg(sound.Name);
        } else {
            problem = QStringLiteral("%1 is a %2 Hz, %3-bit sound; identification needs %4 Hz, 16 bits")
                          .arg(sound.Name)
                          .arg(source->Rate())
                          .arg(source->Bits())
                          .arg(rate);
        }
        return false;
    }
    int count = 0;
    double *samples = asLoadSamples(LibraryPath(sound.Path).constData(), rate, &count);
    if (!samples) {
        problem = QStringLiteral("%1 could not be read at %2 Hz (the log says why)").arg(sound.Name).arg(rate);
        return false;
    }
    out.assign(samples, samples + count);
    asFreeSamples(samples);
    return !stop;
}

bool IdentifySound(CSpeakerDatabase &database, const SIdentifySound &sound, const std::atomic<bool> &stop,
                   const std::function<void(TIdentifyStep, int)> &progress, TIdentification &out,
                   QString &problem) {
    auto report = [&](TIdentifyStep step, int percent) {
        if (progress) progress(step, percent);
    };
    problem.clear();
    report(TIdentifyStep::LoadingModels, 0);
    CIdentifier identifier;
    // The models come first because they settle the sample rate asked of IdentifySamples.
    if (!identifier.Load(database)) {
        problem = identifier.Problem;
        return false;
    }
    if (stop) return false;
    report(TIdentifyStep::ReadingSound, 20);
    std::vector<double> samples;
    if (!IdentifySamples(sound, identifier.SampleRate(), samples, stop, problem)) return false;
    if (stop) return false;
    report(TIdentifyStep::Scoring, 30);
    const bool ok = identifier.Identify(samples, out, [&](double share) {
        // Scoring fills the last 70 points of the scale: a share of 0.5 reports 65. The return
        // value passes stop on to the scoring.
        report(TIdentifyStep::Scoring, 30 + static_cast<int>(share * 70.0));
        return !stop.load();
    });
    // Tested before ok, so that a stopped run leaves problem empty instead of passing on the
    // identifier's text.
    if (stop) return false;
    if (!ok) {
        problem = identifier.Problem;
        return false;
    }
    report(TIdentifyStep::Done, 100);
    return true;
}

bool AddLabelledTrial(CSpeakerDatabase &database, const SIdentifySound &sound, const QString &speaker,
                      const std::atomic<bool> &stop, QString &summary, QString &problem) {
    problem.clear();
    TRecDb db = AttachRecognizer(database, 0, problem);
    if (!db) return false;
    const int rate = recGetSampleRate(db.get());
    std::vector<double> samples;
    if (!IdentifySamples(sound, rate, samples, stop, problem) || stop) return false;
    const QByteArray name = speaker.toUtf8();
    if (recAddTrial(db.get(), speaker.isEmpty() ? nullptr : name.constData(), samples.data(),
                    static_cast<int>(samples.size()), rate, nullptr) == 0) {
        problem = LibraryProblem(QStringLiteral("The trial could not be added"));
        return false;
    }
    int targets = 0, unknown = 0;
    recGetTrialCount(db.get(), &targets, &unknown);
    summary = LabelledTrialsText(targets, unknown, recGetTrialShift(db.get()));
    return true;
}

QString LabelledTrialsText(int targets, int unknown, double shift) {
    QString text = QStringLiteral("Labelled trials: %1 of enrolled speakers, %2 of unknown voices")
                       .arg(targets)
                       .arg(unknown);
    if (targets > 0 && unknown > 0)
        text += QStringLiteral("; the thresholds move by %1%2")
                    .arg(shift >= 0 ? QStringLiteral("+") : QString(), QString::number(shift, 'f', 2));
    else
        text += QStringLiteral("; the thresholds move once there is one of each");
    return text;
}

QString VerdictText(const TIdentification &result) {
    // Best indexes Scores, so a negative one must be turned away before the cast to size_t.
    if (!result.Decided || result.Best < 0) return QString();
    return result.Known ? result.Scores[static_cast<size_t>(result.Best)].Name : QStringLiteral("Unknown speaker");
}

QString VerdictDetailText(const TIdentification &result) {
    if (!result.Decided || result.Best < 0) return QStringLiteral("No verdict: fewer than three speakers were scored");
    const TMatchScore &best = result.Scores[static_cast<size_t>(result.Best)];
    return QStringLiteral("Normalised score %1, threshold %2 (%3)")
        .arg(QString::number(best.Normalised, 'f', 2), QString::number(result.Threshold, 'f', 2),
             result.Calibrated ? QStringLiteral("calibrated") : QStringLiteral("default"));
}
