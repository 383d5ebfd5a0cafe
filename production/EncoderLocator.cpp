/*
 * Looks for the encoder beside the application first, then folder by folder along PATH, and stops
 * at the first match.
 */
#include "production/EncoderLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>

namespace korvane {

namespace {

const QString kEncoderName = QStringLiteral("mencoder");

bool IsExecutableFile(const QString& path) {
    // QFileInfo follows symbolic links, so a link to an executable file passes; isFile keeps out
    // folders, which usually carry the execute permission too.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

std::optional<QString> FindEncoder(const QString& applicationDir) {
    if (!applicationDir.isEmpty()) {
        const QString besideProgram = applicationDir + u'/' + kEncoderName;
        if (IsExecutableFile(besideProgram))
            return besideProgram;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    const QStringList folders = QFile::decodeName(path).split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        // A relative PATH entry is resolved against the current directory, so the path returned is
        // absolute.
        const QString candidate = QDir(folder).absoluteFilePath(kEncoderName);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace korvane
