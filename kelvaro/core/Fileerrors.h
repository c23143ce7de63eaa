// Texts for error boxes about files: the system's message, the file, and the
// reason the operating system gave. No Widgets.
#ifndef KELVARO_FILEERRORS_H
#define KELVARO_FILEERRORS_H

#include <QString>

// Why `path` cannot be read: the system's words for the error of opening it
// ("No such file or directory", "Permission denied", "Is a directory"), or an
// empty text when it can be read (then its content is at fault).
QString ReadFailureReason(const QString &path);

// Why a file cannot be created or written at `path`, in the system's words;
// empty when it could be. Creates nothing: an existing file is opened for
// appending, a missing one is judged by its folder.
QString WriteFailureReason(const QString &path);

// "<message>\n\nFile: <path>\nReason: <reason>"; a line without text is left out.
QString FileErrorText(const QString &message, const QString &path, const QString &reason);

#endif
