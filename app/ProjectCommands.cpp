/*
 * Searches a command and its children depth first, so a segment edit nested in macros at any depth
 * is found.
 */
#include "app/ProjectCommands.h"

namespace korvane {

bool TouchesSegments(const QUndoCommand* command) {
    if (!command)
        return false;
    if (const auto* edit = dynamic_cast<const ProjectEdit*>(command);
        edit && edit->touchesSegments())
        return true;
    for (int i = 0; i < command->childCount(); ++i)
        if (TouchesSegments(command->child(i)))
            return true;
    return false;
}

} // namespace korvane
