#pragma once

// Small helpers shared by the production tests.

#include "media/KeyframeIndex.h"
#include "media/PreviewKeyframes.h"
#include "production/Production.h"
#include "project/LocaleSeparators.h"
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

// How far before a start mark the keyframe lies that an MEncoder cut begins at.
inline double KeyframeLeadIn(const QString& path, double start) {
    double keyframe = 0;
    // On the marks' clock, which starts with the file.
    for (const double time : ReadPreviewKeyframes(path).times)
        if (time <= start + 0.0005)
            keyframe = time;
    return start - keyframe < 0.0005 ? 0.0 : start - keyframe;
}

// The pane's line for a cut's lead-in, or nothing when it is less than half a frame.
inline QStringList LeadInLines(int number, double leadIn) {
    if (leadIn <= 0.02)
        return {};
    return {QStringLiteral("Segment %1: starts %2 s early, at a keyframe.")
                .arg(number)
                .arg(leadIn, 0, 'f', 2)};
}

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
