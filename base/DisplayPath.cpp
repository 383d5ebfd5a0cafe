#include "base/DisplayPath.h"

namespace korvane {

QString DisplayPath(const QString& path, qsizetype maxLength) {
    if (path.size() <= maxLength || maxLength < 3)
        return path;
    const QChar ellipsis(0x2026);
    const qsizetype kept = maxLength - 1;
    // More of the tail than of the head: the file name matters most.
    qsizetype head = kept * 2 / 5;
    qsizetype tailStart = path.size() - (kept - head);
    if (head > 0 && path[head - 1].isHighSurrogate())
        --head;
    if (path[tailStart].isLowSurrogate())
        ++tailStart;
    return path.left(head) + ellipsis + path.mid(tailStart);
}

} // namespace korvane
