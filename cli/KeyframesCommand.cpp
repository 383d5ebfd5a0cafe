/*
 * Lists the keyframe times of one video file, as time codes or as a JSON object. The arguments go
 * through the common parser, the file is read into an index in one call, and that index supplies
 * the times, the error and the exit code for both forms.
 */
#include "cli/KeyframesCommand.h"

#include "cli/CommandArguments.h"

#include "media/KeyframeIndex.h"
#include "project/TimeCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace korvane {

namespace {

const char* const kKeyframesHelp =
    "Usage: korvane-cli keyframes FILE [--json]\n"
    "\n"
    "Lists the keyframes of the file's video stream, the places where a cut can\n"
    "start without re-encoding: one time code per line, in display order. Times are\n"
    "on the file's own clock, as Korvane's preview shows them and its marks take\n"
    "them: 0 is the start of the file, so a video whose sound starts first has its\n"
    "first keyframe after 0. The packets are read without decoding. --json prints\n"
    "one JSON object with the times in seconds and the length of a frame.\n"
    "\n"
    "Exit codes: 0 the file was read, 1 it could not be, 2 bad usage.\n";

} // namespace

int RunKeyframesCommand(const QStringList& arguments) {
    CommandArguments parsed;
    if (const auto exit =
            ParseCommandArguments(arguments, "keyframes", kKeyframesHelp, 1, 1, parsed))
        return *exit;
    // The parser was told to accept exactly one value, so first() has something to return.
    const QString& file = parsed.values.first();
    const KeyframeIndex index = ReadKeyframes(file);
    if (parsed.json) {
        QJsonArray times;
        for (const double time : index.times())
            times.append(time);
        // The object has the same members whether or not the file was read; "error" is null on
        // success, so a reader can test "ok" alone.
        const QJsonObject result{{"file", file},
                                 {"ok", index.ok()},
                                 {"frameDuration", index.frameDuration},
                                 {"keyframes", times},
                                 {"error", index.ok() ? QJsonValue() : QJsonValue(index.error)}};
        Print(stdout, QString::fromUtf8(QJsonDocument(result).toJson()));
    } else {
        QString lines;
        for (const double time : index.times())
            lines += FormatTimeCode(time) + u'\n';
        // Whatever times the index holds go out as one text, and an error goes to standard error,
        // so standard output carries nothing but time codes.
        Print(stdout, lines);
        if (!index.ok())
            Print(stderr, QStringLiteral("%1: error: %2\n").arg(file, index.error));
    }
    return index.ok() ? 0 : 1;
}

} // namespace korvane
