/*
 * Creates uniquely named files and ties each one's life to a TempFile object, which unlinks it on
 * destruction unless release() or a move has emptied its path.
 */
#include "production/TempFile.h"

#include "base/FileNames.h"
#include "production/StaleTemporaries.h"

#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

namespace korvane {

TempFile::TempFile(const QString& folder, const QString& prefix, const QString& suffix,
                   const QString& failureMessage) {
    QByteArray name = EncodeFileName(folder + u'/' + prefix + QStringLiteral("XXXXXX") + suffix);
    // The suffix length is given in encoded bytes, not QString characters. The call writes the
    // chosen characters over the XXXXXX in name, which is why the path is read back from it.
    const int fd = ::mkstemps(name.data(), int(EncodeFileName(suffix).size()));
    if (fd < 0)
        throw std::runtime_error(failureMessage.toStdString());
    ::close(fd);
    path_ = DecodeFileName(name);
}

TempFile::~TempFile() {
    if (!path_.isEmpty())
        ::unlink(EncodeFileName(path_).constData());
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) {
    // Only one object may own the file; otherwise the moved-from one would unlink it.
    other.path_.clear();
}

QString TemporaryFolder() {
    const QByteArray configured = qgetenv("TMPDIR");
    return configured.isEmpty() ? QStringLiteral("/tmp") : DecodeFileName(configured);
}

TempFile NewSegmentTempFile(const QString& folder) {
    return TempFile(folder, OwnTemporaryTag(), QString(),
                    QStringLiteral("Could not create temp file for segment"));
}

} // namespace korvane
