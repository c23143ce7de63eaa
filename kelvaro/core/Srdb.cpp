/*
 * Keeps one library database handle together with its path and a Modified flag, and converts texts
 * between QString and UTF-8. The flag decides how a handle is closed: with sdbClose when there are
 * changes, without saving otherwise. The field getters, SetSpeaker and RemoveSpeaker work on the
 * library's current record, so a caller selects or adds one first. Open and Create share OpenMode,
 * and Discard reopens through Open.
 */
#include "Srdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Librarypath.h"
#include "errors/errors.h"

namespace {

QString fromLibrary(const char *text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

}  // namespace

CSpeakerDatabase::CSpeakerDatabase() = default;

CSpeakerDatabase::~CSpeakerDatabase() {
    if (Modified)
        sdbClose(Handle);
    else
        sdbCloseWithoutSave(Handle);
}

bool CSpeakerDatabase::OpenMode(const QString &path, int mode) {
    // The old database is closed while Modified still describes it; clearing the flag first would
    // drop its unsaved changes.
    if (Modified)
        sdbClose(Handle);
    else
        sdbCloseWithoutSave(Handle);
    Handle = nullptr;
    FileName = path;
    Modified = false;
    Handle = sdbOpen(LibraryPath(path).constData(), mode);
    return Handle != nullptr;
}

bool CSpeakerDatabase::Open(const QString &path) {
    Problem.clear();
    if (!OpenMode(path, 1)) return false;
    const char *why = nullptr;
    const int bad = sdbFindBadRecord(Handle, &why);
    if (bad == 0) return true;
    // The message is built before the handle is closed, while the library's reason text is still
    // at hand. Modified is already false here, so refusing the file writes nothing.
    Problem = QStringLiteral("record %1 %2").arg(bad).arg(fromLibrary(why));
    sdbCloseWithoutSave(Handle);
    Handle = nullptr;
    return false;
}

bool CSpeakerDatabase::Create(const QString &path) { return OpenMode(path, 2); }

int CSpeakerDatabase::Size() { return sdbSize(Handle); }

int CSpeakerDatabase::Select(int n) { return sdbSelect(Handle, n); }

int CSpeakerDatabase::SelectNext() { return sdbSelectNext(Handle); }

int CSpeakerDatabase::GetID() { return sdbGetSpeakerID(Handle); }

QString CSpeakerDatabase::GetName() { return fromLibrary(sdbGetSpeakerName(Handle)); }

QString CSpeakerDatabase::GetModelPath() { return fromLibrary(sdbGetSpeakerModelPath(Handle)); }

QString CSpeakerDatabase::GetExtra() { return fromLibrary(sdbGetTextValue(Handle, 4)); }

QString CSpeakerDatabase::GetModelFile() {
    const QString path = GetModelPath();
    // With the database in /data, "m/a.mdl" becomes "/data/m/a.mdl".
    if (path.isEmpty() || QFileInfo(path).isAbsolute()) return path;
    return QDir(Folder()).filePath(path);
}

QString CSpeakerDatabase::Folder() const { return QFileInfo(FileName).absolutePath(); }

QString CSpeakerDatabase::TextProblem(const QString &text) {
    if (text.contains(QLatin1Char(',')))
        return QStringLiteral("\"%1\" holds a comma, which a speaker database cannot store").arg(text);
    // simplified() turns the break into a space, so the message stays on one line.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return QStringLiteral("\"%1\" holds a line break, which a speaker database cannot store")
            .arg(text.simplified());
    return QString();
}

bool CSpeakerDatabase::SetSpeaker(int id, const QString &name, const QString &modelPath,
                                  const QString &extra) {
    // Set before the first write, because a refusal at a later field leaves the earlier ones
    // already changed.
    Modified = true;
    if (sdbSetSpeakerID(Handle, id) == 0) return false;
    if (sdbSetSpeakerName(Handle, name.toUtf8().constData()) == 0) return false;
    if (sdbSetSpeakerModelPath(Handle, modelPath.toUtf8().constData()) == 0) return false;
    if (!extra.isEmpty() && sdbSetTextValue(Handle, 4, extra.toUtf8().constData()) == 0) return false;
    return true;
}

bool CSpeakerDatabase::AddSpeakerRecord(int id, const QString &name, const QString &modelPath,
                                        const QString &extra) {
    // All texts are checked before a record is appended, so a bad one leaves the database as it
    // was.
    if (!TextProblem(name).isEmpty() || !TextProblem(modelPath).isEmpty() || !TextProblem(extra).isEmpty())
        return false;
    if (sdbAddRecord(Handle, 4) == 0) return false;
    if (SetSpeaker(id, name, modelPath, extra)) return true;
    sdbRemoveRecord(Handle);  // never leave a half-filled record behind
    return false;
}

int CSpeakerDatabase::NextFreeID() {
    int next = 1;
    const int size = Size();
    // IDs 3, 7 and 5 move next to 4, then 8, where it stays. Gaps are not reused, and IDs below 1
    // have no effect.
    for (int i = 1; i <= size; ++i) {
        Select(i);
        const int id = GetID();
        if (id >= next) next = id + 1;
    }
    return next;
}

bool CSpeakerDatabase::RemoveSpeaker() {
    const bool removed = sdbRemoveRecord(Handle) != 0;
    if (removed) Modified = true;
    return removed;
}

bool CSpeakerDatabase::Save() {
    SaveProblem.clear();
    // Clears any older error, so that what is read after a failure belongs to this save.
    ClearLastError();
    if (sdbSave(Handle) == 1) {
        Modified = false;
        return true;
    }
    // Without a handle there are no records to keep, so the flag stays as it is.
    if (Handle != nullptr) Modified = true;
    // The system's reason when a file operation failed; otherwise what the
    // library said (its message and detail).
    SaveProblem = QString::fromLocal8Bit(GetLastErrorReason());
    if (SaveProblem.isEmpty()) {
        const int code = GetLastErrorCode();
        if (Handle == nullptr || code == TVX_ERR_NONE) {
            SaveProblem = QStringLiteral("No database is open for writing");
        } else {
            SaveProblem = QString::fromLocal8Bit(GetErrorString(code));
            const QString detail = fromLibrary(GetLastErrorDetail());
            if (!detail.isEmpty()) SaveProblem += QStringLiteral(": ") + detail;
        }
    }
    return false;
}

bool CSpeakerDatabase::Discard() {
    if (!Handle) return false;
    sdbCloseWithoutSave(Handle);
    // Handle and flag are cleared before Open, which would otherwise close the same handle again
    // and, with Modified set, use the saving close.
    Handle = nullptr;
    Modified = false;
    return Open(FileName);
}
