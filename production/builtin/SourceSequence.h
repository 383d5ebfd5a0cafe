#pragma once

// The segments' sources in segment order, and whether each can be joined to the first.

#include "production/builtin/Source.h"

#include <QHash>

#include <list>
#include <memory>

namespace korvane::builtin {

QString describeSource(int number, const QString& path);

// The segments' sources, opened as their segments come and closed after: segments of
// one file share an opening, and the first segment's stays open for the others to be
// compared with. Open files and memory stay the same however many segments there are.
class SourceSequence {
public:
    // sound: whether the sound is wanted (a plan only counts frames, and reads faster
    // where the demuxer skips the sound).
    SourceSequence(const ProductionRequest& request, bool sound);

    // Opens each file once, in segment order, and says why one cannot be read or joined
    // to the first segment's; empty when all can.
    QString check();

    // After check.
    Source& first() const { return *first_; }
    Marks marks(qsizetype i) const;

    // The source of segment i, segments taken in order, as it was when opened; or why
    // it cannot be had (the file changed since check).
    QString at(qsizetype i, Source*& source);

private:
    // Opens segment i's source and checks that it can follow the first segment's.
    QString open(qsizetype i, std::unique_ptr<Source>& opened) const;

    const ProductionRequest& request_;
    OutputType type_;
    bool sound_;
    QHash<QString, FrameClock> clocks_; // of each file, as check found it
    std::unique_ptr<Source> first_;
    // A few other files stay open, the one used last first: a project that goes back and
    // forth between files opens each once, not at every turn.
    static constexpr size_t kKeptOpen = 4;
    std::list<std::unique_ptr<Source>> others_;
};

} // namespace korvane::builtin
