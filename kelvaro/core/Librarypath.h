// File names as the recognition library takes them. No Widgets.
#ifndef KELVARO_LIBRARYPATH_H
#define KELVARO_LIBRARYPATH_H

#include <QByteArray>
#include <QString>

// `path` for the library's functions that open files: UTF-8 on Windows,
// where the library opens files by their UTF-16 names; elsewhere the file
// system's own encoding (QFile::encodeName), as the library passes the bytes
// on unchanged.
QByteArray LibraryPath(const QString &path);

#endif
