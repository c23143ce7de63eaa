#include "Srdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "Librarypath.h"

namespace {

QString fromLibrary(const char *text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

}  // namespace

CSpeakerDatabase::CSpeakerDatabase() = default;

CSpeakerDatabase::~CSpeakerDatabase() { sdbClose(Handle); }

bool CSpeakerDatabase::OpenMode(const QString &path, int mode) {
    sdbClose(Handle);
    Handle = nullptr;
    FileName = path;
    Modified = false;
    Handle = sdbOpen(LibraryPath(path).constData(), mode);
    return Handle != nullptr;
}

bool CSpeakerDatabase::Open(const QString &path) {
    Problem.clear();
    if (!OpenMode(path, 1)) return false;
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    const int size = Size();
    for (int n = 1; n <= size && Problem.isEmpty(); ++n) {
        Select(n);
        if (!integer.match(fromLibrary(sdbGetTextValue(Handle, 1))).hasMatch())
            Problem = QStringLiteral("record %1 does not start with a speaker ID").arg(n);
        else if (sdbGetTextValue(Handle, 3) == nullptr)
            Problem = QStringLiteral("record %1 has no model path").arg(n);
    }
    if (Problem.isEmpty()) return true;
    // Nothing was changed, so closing leaves the file as it was.
    sdbClose(Handle);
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
    if (path.isEmpty() || QFileInfo(path).isAbsolute()) return path;
    return QDir(Folder()).filePath(path);
}

QString CSpeakerDatabase::Folder() const { return QFileInfo(FileName).absolutePath(); }

QString CSpeakerDatabase::TextProblem(const QString &text) {
    if (text.contains(QLatin1Char(',')))
        return QStringLiteral("\"%1\" holds a comma, which a speaker database cannot store").arg(text);
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return QStringLiteral("\"%1\" holds a line break, which a speaker database cannot store")
            .arg(text.simplified());
    return QString();
}

bool CSpeakerDatabase::SetSpeaker(int id, const QString &name, const QString &modelPath,
                                  const QString &extra) {
    Modified = true;
    if (sdbSetSpeakerID(Handle, id) == 0) return false;
    if (sdbSetSpeakerName(Handle, name.toUtf8().constData()) == 0) return false;
    if (sdbSetSpeakerModelPath(Handle, modelPath.toUtf8().constData()) == 0) return false;
    if (!extra.isEmpty() && sdbSetTextValue(Handle, 4, extra.toUtf8().constData()) == 0) return false;
    return true;
}

bool CSpeakerDatabase::AddSpeakerRecord(int id, const QString &name, const QString &modelPath,
                                        const QString &extra) {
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

int CSpeakerDatabase::Save() {
    const int result = sdbSave(Handle);
    Modified = false;
    return result;
}

bool CSpeakerDatabase::Discard() {
    if (!Handle) return false;
    // The library writes a changed database back when it is closed; the
    // file's bytes as last saved are put back afterwards.
    QFile file(FileName);
    QByteArray saved;
    const bool readable = file.open(QIODevice::ReadOnly);
    if (readable) saved = file.readAll();
    file.close();
    sdbClose(Handle);
    Handle = nullptr;
    if (readable && file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(saved);
        file.close();
    }
    return Open(FileName);
}
