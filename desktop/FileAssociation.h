#pragma once

#include <QString>

namespace korvane {

// The MIME type of project files and the desktop entry that opens them.
inline constexpr char ProjectMimeType[] = "application/x-korvane-project";
inline constexpr char DesktopEntryName[] = "korvane.desktop";

// $XDG_DATA_HOME, else ~/.local/share; a relative value is ignored, as the
// base directory rules say.
QString UserDataHome();
// $XDG_CONFIG_HOME, else ~/.config, by the same rule.
QString UserConfigHome();

// Makes the program at programPath the current user's opener of ".kvp" files:
// writes the MIME type, the icon and a desktop entry under dataHome, makes the
// entry the default for the type in configHome/mimeapps.list, then refreshes
// the MIME and desktop databases with whichever of their tools is installed.
// Existing values are overwritten and nothing else is changed, so running it
// again gives the same files. The first file that cannot be written, or a
// database tool that fails, throws std::runtime_error naming it; nothing after
// it is written or run.
void RegisterProjectType(const QString& programPath, const QString& dataHome,
                         const QString& configHome);

// The Exec value that starts programPath with one file: the path quoted when
// it needs to be and escaped for a desktop entry, followed by " %f".
QString DesktopExecLine(const QString& programPath);

} // namespace korvane
