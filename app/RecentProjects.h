#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// The projects opened or saved last, most recent first, kept in the settings so that
// every running copy of the program and the next start see the same list.
class RecentProjects {
public:
    static constexpr qsizetype kLimit = 10;

    QStringList paths() const;
    // Puts path first (once, however it was listed); false when the settings could not
    // be written.
    bool add(const QString& path);
    bool remove(const QString& path);

private:
    bool store(const QStringList& paths);
};

} // namespace korvane
