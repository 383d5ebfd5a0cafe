#pragma once

// Small helpers shared by the production tests.

#include "LocaleSeparators.h"
#include "Production.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>
#include <vector>

namespace korvane {

// Readable statuses in failure messages (found by argument lookup).
inline void PrintTo(ProductionOutcome::Status status, std::ostream* out) {
    switch (status) {
    case ProductionOutcome::Status::Succeeded:
        *out << "Succeeded";
        return;
    case ProductionOutcome::Status::Failed:
        *out << "Failed";
        return;
    case ProductionOutcome::Status::Cancelled:
        *out << "Cancelled";
        return;
    case ProductionOutcome::Status::Error:
        *out << "Error";
        return;
    }
    *out << "status " << int(status);
}

} // namespace korvane

namespace korvane::test {

// Sets the program's separators for one test.
class Separators {
public:
    explicit Separators(const LocaleSeparators& separators) : saved_(CurrentSeparators()) {
        SetCurrentSeparators(separators);
    }
    ~Separators() { SetCurrentSeparators(saved_); }
    Separators(const Separators&) = delete;
    Separators& operator=(const Separators&) = delete;

private:
    LocaleSeparators saved_;
};

// Works in another current directory for one test.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const QString& path) : saved_(QDir::currentPath()) {
        if (!QDir::setCurrent(path))
            ADD_FAILURE() << "cannot change to " << path.toStdString();
    }
    ~CurrentDirectory() { QDir::setCurrent(saved_); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    QString saved_;
};

// Every name in a folder, hidden ones included.
inline QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What a production may leave behind by mistake: segment files in the
// temporary folder, a joined file beside the output.
inline QStringList Leftovers(const QString& tempFolder, const QString& outputFolder) {
    QStringList found;
    for (const QString& name : FolderEntries(tempFolder))
        if (name.startsWith(QLatin1String("kvp")))
            found.append(tempFolder + u'/' + name);
    for (const QString& name : FolderEntries(outputFolder))
        if (name.startsWith(u'.') && name.contains(QLatin1String(".kvp")))
            found.append(outputFolder + u'/' + name);
    return found;
}

// Keeps everything production told its observer.
class RecordingObserver final : public ProductionObserver {
public:
    void clearLines() override {
        ++clears;
        lines.clear();
    }
    void addLine(const QString& line) override { lines.append(line); }
    void progress(double fraction) override {
        fractions.push_back(fraction);
        if (onProgress)
            onProgress(fraction);
    }

    int clears = 0;
    QStringList lines;
    std::vector<double> fractions;
    std::function<void(double)> onProgress;
};

} // namespace korvane::test
