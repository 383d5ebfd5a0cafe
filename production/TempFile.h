#pragma once

#include <QString>

namespace korvane {

// A new, empty file that no other process chose, created with mode 0600 and
// removed when this object goes away, however the work that used it ended.
class TempFile {
public:
    // mkstemps in folder with the name "<prefix>XXXXXX<suffix>"; throws
    // std::runtime_error(failureMessage) when the file cannot be made.
    TempFile(const QString& folder, const QString& prefix, const QString& suffix,
             const QString& failureMessage);
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const QString& path() const { return path_; }
    // The file now belongs elsewhere (renamed into place): do not remove it.
    void release() { path_.clear(); }

private:
    QString path_;
};

// $TMPDIR when set and not empty, else /tmp.
QString TemporaryFolder();

// A temporary segment file: "kvp<pid>-" + six characters in the temporary
// folder; the pid lets a later run tell a killed run's leftovers.
TempFile NewSegmentTempFile(const QString& folder = TemporaryFolder());

} // namespace korvane
