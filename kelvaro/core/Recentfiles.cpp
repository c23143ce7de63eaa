/*
 * Keeps a list of paths under one settings key. Add and Remove read the stored list, change it and
 * write it back whole through Store; the object holds only the key, so List reads the settings
 * afresh on each call.
 */
#include "Recentfiles.h"

#include <memory>

#include <QSettings>

namespace {

std::unique_ptr<QSettings> settings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("kelvaro"), QStringLiteral("kelvaro"));
}

}  // namespace

CRecentFiles::CRecentFiles(QString key) : key_(std::move(key)) {}

QStringList CRecentFiles::List() const {
    QStringList list = settings()->value(key_).toStringList();
    // Empty entries go before the cut, so they take no places from real paths.
    list.removeAll(QString());
    return list.mid(0, MaxEntries);
}

void CRecentFiles::Store(const QStringList &list) {
    auto s = settings();
    s->setValue(key_, list);
    s->sync();
}

void CRecentFiles::Add(const QString &path) {
    if (path.isEmpty()) return;
    QStringList list = List();
    // Compares the exact text: two spellings of one path stay two entries.
    list.removeAll(path);
    list.prepend(path);
    Store(list.mid(0, MaxEntries));
}

void CRecentFiles::Remove(const QString &path) {
    QStringList list = List();
    list.removeAll(path);
    Store(list);
}

void CRecentFiles::Clear() { Store({}); }
