#pragma once

#include "support/RunTool.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace korvane::test {

// Makes a short test video with ffmpeg: AVI (mpeg4 + mp2) or, for a path
// ending in ".mpg", an MPEG-1 program stream. Returns false on failure.
inline bool MakeSampleVideo(const QString& path, double seconds = 2,
                            const QString& size = "160x120") {
    const bool mpeg = path.endsWith(QLatin1String(".mpg"), Qt::CaseInsensitive);
    QStringList arguments{"-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=size=" + size + ":rate=25",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=44100",
                          "-t",
                          QString::number(seconds)};
    if (mpeg)
        arguments << "-c:v"
                  << "mpeg1video"
                  << "-c:a"
                  << "mp2"
                  << "-f"
                  << "mpeg";
    else
        arguments << "-c:v"
                  << "mpeg4"
                  << "-g"
                  << "10"
                  << "-c:a"
                  << "mp2"
                  << "-f"
                  << "avi";
    arguments << path;
    const ToolRun ffmpeg = RunTool(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.finished || ffmpeg.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << path.toStdString() << ": "
                      << ffmpeg.err.toStdString();
        return false;
    }
    return true;
}

} // namespace korvane::test
