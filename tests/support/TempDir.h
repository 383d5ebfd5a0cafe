#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane::test {

// A folder for one test, removed with it.
class TempDir {
public:
    TempDir() : dir_(base() + QStringLiteral("/korvane-XXXXXX")) {
        if (!dir_.isValid())
            ADD_FAILURE() << "cannot create a temporary folder";
    }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

    // Writes bytes to a file in the folder and returns its path.
    QString write(const QString& name, const QByteArray& content) const {
        const QString target = file(name);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            ADD_FAILURE() << "cannot write " << target.toStdString();
        return target;
    }
    // An empty file, for paths that only need to exist.
    QString touch(const QString& name) const { return write(name, QByteArray()); }

private:
    static QString base() {
        const QByteArray configured = qgetenv("KORVANE_TEST_TMP");
        if (configured.isEmpty())
            return QDir::tempPath();
        QDir().mkpath(QString::fromLocal8Bit(configured));
        return QString::fromLocal8Bit(configured);
    }
    QTemporaryDir dir_;
};

inline QByteArray readAll(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace korvane::test
