/*
 * Encodes a file name as UTF-8 on Windows and through QFile::encodeName elsewhere.
 */
#include "Librarypath.h"

#include <QFile>

QByteArray LibraryPath(const QString &path) {
#if defined(Q_OS_WIN)
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}
