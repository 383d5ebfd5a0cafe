#pragma once

#include <QString>

namespace korvane {

// The folder each kind of file dialog was last used in, kept in the settings.
enum class FilePlace { Sources, Projects, Outputs };

// The folder last used for place, or empty when there is none or it has gone since.
QString RememberedFolder(FilePlace place);
// Remembers the folder of chosenFile for place; false when the settings could not be
// written.
bool RememberFolderOf(FilePlace place, const QString& chosenFile);

} // namespace korvane
