/*
 * Finds out why a file operation failed by trying the path again, and builds the error box text
 * from the answer. The two reason functions return the system's words, or an empty string when
 * they find no obstacle, and FileErrorText then leaves the reason line out.
 */
#include "Fileerrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>

namespace {

QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

QString ReadFailureReason(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY);
    if (fd < 0) return systemText(errno);
    struct stat st {};
    // Opening a directory read-only succeeds on POSIX systems, so the descriptor's type has to be
    // checked as well.
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return directory ? systemText(EISDIR) : QString();
}

QString WriteFailureReason(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return systemText(EISDIR);
        // Without O_CREAT or O_TRUNC the probe neither creates the file nor empties it.
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND);
        if (fd < 0) return systemText(errno);
        ::close(fd);
        return QString();
    }
    // Only a missing path is judged by its folder; other errors, such as a denied search on the
    // way, are already the answer.
    if (errno != ENOENT) return systemText(errno);
    QString folder = QFileInfo(path).absolutePath();
    const QByteArray dir = QFile::encodeName(folder);
    if (::stat(dir.constData(), &st) != 0) return systemText(errno);
    if (!S_ISDIR(st.st_mode)) return systemText(ENOTDIR);
    // Creating an entry in a directory takes both write and search permission.
    if (::access(dir.constData(), W_OK | X_OK) != 0) return systemText(errno);
    return QString();
}

QString FileErrorText(const QString &message, const QString &path, const QString &reason) {
    QString text = message;
    QStringList details;
    if (!path.isEmpty()) details << QStringLiteral("File: %1").arg(path);
    if (!reason.isEmpty()) details << QStringLiteral("Reason: %1").arg(reason);
    if (!details.isEmpty()) text += QStringLiteral("\n\n") + details.join(QLatin1Char('\n'));
    return text;
}
