#include "Srdb.h"

#include <QFile>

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
    Handle = sdbOpen(QFile::encodeName(path).constData(), mode);
    return Handle != nullptr;
}

bool CSpeakerDatabase::Open(const QString &path) { return OpenMode(path, 1); }

bool CSpeakerDatabase::Create(const QString &path) { return OpenMode(path, 2); }

int CSpeakerDatabase::Size() { return sdbSize(Handle); }

int CSpeakerDatabase::Select(int n) { return sdbSelect(Handle, n); }

int CSpeakerDatabase::SelectNext() { return sdbSelectNext(Handle); }

int CSpeakerDatabase::GetID() { return sdbGetSpeakerID(Handle); }

QString CSpeakerDatabase::GetName() { return fromLibrary(sdbGetSpeakerName(Handle)); }

QString CSpeakerDatabase::GetModelPath() { return fromLibrary(sdbGetSpeakerModelPath(Handle)); }

QString CSpeakerDatabase::GetExtra() { return fromLibrary(sdbGetTextValue(Handle, 4)); }

bool CSpeakerDatabase::SetSpeaker(int id, const QString &name, const QString &modelPath,
                                  const QString &extra) {
    Modified = true;
    sdbSetSpeakerID(Handle, id);
    sdbSetSpeakerName(Handle, name.toUtf8().constData());
    sdbSetSpeakerModelPath(Handle, modelPath.toUtf8().constData());
    if (!extra.isEmpty()) sdbSetTextValue(Handle, 4, extra.toUtf8().constData());
    return true;
}

bool CSpeakerDatabase::AddSpeakerRecord(int id, const QString &name, const QString &modelPath,
                                        const QString &extra) {
    if (sdbAddRecord(Handle, 4) == 0) return false;
    return SetSpeaker(id, name, modelPath, extra);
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
