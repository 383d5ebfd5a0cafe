/*
 * Reports picture size and length for each file given, as tab-separated lines or one JSON array.
 * Files are probed one after another in the given order; a file that cannot be read gets an entry
 * with its error and the rest are still probed, with the failure remembered for the exit code.
 */
#include "cli/ProbeCommand.h"

#include "cli/CommandArguments.h"

#include "media/MediaProbe.h"
#include "project/Rows.h"
#include "project/TimeCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace korvane {

namespace {

const char* const kProbeHelp =
    "Usage: korvane-cli probe FILE... [--json]\n"
    "\n"
    "Reads each file's picture size and length the way Korvane does when files are\n"
    "added, one result per file in the given order: path, width X height, length as\n"
    "a time code and in seconds, or why it cannot be read. --json prints a JSON array.\n"
    "\n"
    "Exit codes: 0 every file was read, 1 some could not be, 2 bad usage.\n";

} // namespace

int RunProbeCommand(const QStringList& arguments) {
    CommandArguments parsed;
    // At least one file and, with -1, no upper limit.
    if (const auto exit = ParseCommandArguments(arguments, "probe", kProbeHelp, 1, -1, parsed))
        return *exit;
    const bool json = parsed.json;
    const QStringList& files = parsed.values;

    bool allRead = true;
    QJsonArray results;
    for (const QString& file : std::as_const(files)) {
        const ProbeResult probed = ProbeFile(file);
        // The probe has already run on the line above, so the short-circuit here skips no file
        // after a failure.
        allRead = allRead && probed.ok();
        if (json) {
            QJsonObject result{{"path", file}, {"ok", probed.ok()}};
            // The info is read only when the probe succeeded; a failed entry has "error" in place
            // of the size and length members.
            if (probed.ok()) {
                result.insert("width", probed.info->width);
                result.insert("height", probed.info->height);
                result.insert("resolution",
                              FormatResolution(probed.info->width, probed.info->height));
                result.insert("length", FormatTimeCode(probed.info->duration));
                result.insert("seconds", probed.info->duration);
            } else {
                result.insert("error", probed.error);
            }
            results.append(result);
        } else if (probed.ok()) {
            Print(stdout, QStringLiteral("%1\t%2\t%3\t%4\n")
                              .arg(file, FormatResolution(probed.info->width, probed.info->height),
                                   FormatTimeCode(probed.info->duration),
                                   QString::number(probed.info->duration, 'f', 3)));
        } else {
            // Errors go to standard output, in the file's own place, so that there is one line per
            // file and the order matches the arguments.
            Print(stdout, QStringLiteral("%1\terror: %2\n").arg(file, probed.error));
        }
    }
    // The array can be closed only after the last file, so JSON appears all at once, while text
    // lines come out as each file is probed.
    if (json)
        Print(stdout, QString::fromUtf8(QJsonDocument(results).toJson()));
    return allRead ? 0 : 1;
}

} // namespace korvane
