// The recently opened databases, newest first, kept in the user's settings
// (QSettings, INI format, organisation and application "kelvaro"). Tests
// point QSettings at a folder of their own (QSettings::setPath). No Widgets.
#ifndef KELVARO_RECENTFILES_H
#define KELVARO_RECENTFILES_H

#include <QString>
#include <QStringList>

class CRecentFiles {
public:
    static constexpr int MaxEntries = 8;

    // The list under `key` of the settings.
    explicit CRecentFiles(QString key = QStringLiteral("recentDatabases"));

    QStringList List() const;
    // Puts `path` first (an earlier entry of the same path goes), keeping at
    // most MaxEntries.
    void Add(const QString &path);
    void Remove(const QString &path);
    void Clear();

private:
    void Store(const QStringList &list);
    QString key_;
};

#endif
