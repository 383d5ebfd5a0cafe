/*
 * Keeps the list in the settings alone: reading, adding and removing each start from what is
 * stored there now, so no object holds a copy that could go stale. Reading also drops empty and
 * repeated entries.
 */
#include "app/RecentProjects.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace korvane {

namespace {

const QString kRecentSetting = QStringLiteral("recent/projects");

// One spelling per file, so "./a/../b.kvp" and "b.kvp" are one entry.
QString normalized(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QStringList RecentProjects::paths() const {
    QStringList result;
    for (const QString& path : QSettings().value(kRecentSetting).toStringList())
        if (!path.isEmpty() && !result.contains(path) && result.size() < kLimit)
            result.append(path);
    return result;
}

bool RecentProjects::add(const QString& path) {
    const QString entry = normalized(path);
    QStringList list = paths();
    // A listed path moves to the front and the length stays the same; a new one on a full list
    // makes eleven, and the oldest falls off.
    list.removeAll(entry);
    list.prepend(entry);
    return store(list.first(std::min(list.size(), kLimit)));
}

bool RecentProjects::remove(const QString& path) {
    QStringList list = paths();
    list.removeAll(path);
    list.removeAll(normalized(path));
    return store(list);
}

bool RecentProjects::store(const QStringList& paths) {
    QSettings settings;
    settings.setValue(kRecentSetting, paths);
    // Writes now, so that status() can tell whether it worked.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace korvane
