/*
 * Keeps one folder per kind of file dialog in the settings, and gives it back only while it is
 * still a directory.
 */
#include "app/RememberedFolders.h"

#include <QFileInfo>
#include <QSettings>

namespace korvane {

namespace {

// These keys are what is stored: after renaming one, the folder saved under the old key is no
// longer found.
QString key(FilePlace place) {
    switch (place) {
    case FilePlace::Sources:
        return QStringLiteral("folders/sources");
    case FilePlace::Projects:
        return QStringLiteral("folders/projects");
    case FilePlace::Outputs:
        return QStringLiteral("folders/outputs");
    }
    return QString();
}

} // namespace

QString RememberedFolder(FilePlace place) {
    const QString folder = QSettings().value(key(place)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

bool RememberFolderOf(FilePlace place, const QString& chosenFile) {
    QSettings settings;
    // Drops the file's name: "/a/b/c.avi" is stored as "/a/b".
    settings.setValue(key(place), QFileInfo(chosenFile).absolutePath());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace korvane
