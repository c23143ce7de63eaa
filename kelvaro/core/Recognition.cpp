#include "Recognition.h"

#include "Librarypath.h"
#include "Srdb.h"

TRecDb AttachRecognizer(CSpeakerDatabase &db, int profile, QString &problem) {
    problem.clear();
    if (db.Handle == nullptr) {
        problem = QStringLiteral("No speaker database is open");
        return nullptr;
    }
    RecConfig config = recDefaultConfig();
    if (profile != 0) config.profile = profile;
    // Without this, LibraryProblem could report an error left over from an earlier call.
    ClearLastError();
    TRecDb rec(recAttach(db.Handle, LibraryPath(db.FileName).constData(), &config));
    if (!rec) problem = LibraryProblem(QStringLiteral("The database cannot be used for recognition"));
    return rec;
}

// Prefers the detail of the last error, then the general text of its code, then the fallback. The
// error state belongs to the library, so call this before another library call can change it.
QString LibraryProblem(const QString &fallback) {
    if (GetLastErrorCode() == TVX_ERR_NONE) return fallback;
    QString text = QString::fromUtf8(GetLastErrorDetail());
    if (text.isEmpty()) text = QString::fromUtf8(GetErrorString(GetLastErrorCode()));
    const QString reason = QString::fromUtf8(GetLastErrorReason());
    if (!reason.isEmpty()) text += QStringLiteral(" (") + reason + QLatin1Char(')');
    return text.isEmpty() ? fallback : text;
}

TIdentification ToIdentification(RecDb db, const RecResult &result) {
    TIdentification out;
    const int records = recGetSpeakerCount(db);
    out.Scores.resize(size_t(std::max(records, 0)));
    for (int k = 0; k < result.count; ++k) {
        const RecScore &s = result.scores[k];
        if (s.speaker < 1 || s.speaker > records) continue;
        TMatchScore &score = out.Scores[size_t(s.speaker - 1)];
        score.Record = s.speaker;
        score.ID = s.id;
        score.Name = QString::fromUtf8(s.name != nullptr ? s.name : "");
        score.Scored = true;
        score.Score = s.raw;
        score.HasNormalised = result.normalised != 0;
        score.Normalised = s.score;
        score.Rank = k;
    }
    // The speakers without a score, from the records.
    for (int n = 1; n <= records; ++n) {
        TMatchScore &score = out.Scores[size_t(n - 1)];
        if (score.Scored) continue;
        RecSpeaker s{};
        recGetSpeaker(db, n, &s);
        score.Record = n;
        score.ID = s.id;
        score.Name = QString::fromUtf8(s.name != nullptr ? s.name : "");
    }
    // Closest first in the result; ties in record order.
    if (result.count > 0 && result.scores[0].speaker >= 1 && result.scores[0].speaker <= records)
        out.Best = result.scores[0].speaker - 1;
    out.Decided = result.normalised != 0 && out.Best >= 0;
    out.TakesTrials = recGetProfile(db) == REC_PROFILE_ROBUST;
    out.Known = out.Decided && result.accepted != 0;
    out.Threshold = result.threshold;
    out.Calibrated = result.calibrated != 0;
    return out;
}

std::vector<int> RecordsWithoutModel(RecDb db) {
    std::vector<int> missing;
    const int records = recGetSpeakerCount(db);
    for (int n = 1; n <= records; ++n) {
        RecSpeaker s{};
        // A record that cannot be read is not listed as missing.
        if (recGetSpeaker(db, n, &s) && !s.modelLoaded) missing.push_back(n);
    }
    return missing;
}

TRecDb AttachWithModels(CSpeakerDatabase &db, const QString &noModel, std::vector<int> &missing, QString &problem) {
    missing.clear();
    if (db.Handle == nullptr || db.Size() <= 0) {
        problem = QStringLiteral("The database has no speakers");
        return nullptr;
    }
    TRecDb handle = AttachRecognizer(db, 0, problem);
    if (!handle) return nullptr;
    const int loaded = recLoadModels(handle.get(), 0);
    // Filled before the check below, so the caller gets the list even when no model loaded and
    // null is returned.
    missing = RecordsWithoutModel(handle.get());
    if (loaded <= 0) {
        problem = noModel;
        return nullptr;
    }
    return handle;
}
