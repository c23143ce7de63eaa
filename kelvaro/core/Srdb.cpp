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

bool CSpeakerDatabase::RemoveSpeaker() { return sdbRemoveRecord(Handle) != 0; }

int CSpeakerDatabase::Save() { return sdbSave(Handle); }
