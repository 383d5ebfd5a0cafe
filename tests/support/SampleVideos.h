#pragma once

#include "support/RunTool.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace korvane::test {

// Makes a test video with ffmpeg from its test picture (25 fps) and a tone,
// encoded with the given codec and container arguments. Returns false on failure.
inline bool MakeTestVideo(const QString& path, double seconds, const QStringList& encoding,
                          const QString& size = QStringLiteral("160x120")) {
    // Appended one by one: GCC's address sanitizer misreads a long braced list of
    // temporaries here as used after its scope.
    QStringList arguments;
    arguments << "-v"
              << "error"
              << "-y"
              << "-f"
              << "lavfi"
              << "-i"
              << "testsrc=size=" + size + ":rate=25"
              << "-f"
              << "lavfi"
              << "-i"
              << "sine=frequency=440:sample_rate=44100"
              << "-t" << QString::number(seconds);
    arguments << encoding << path;
    const ToolRun ffmpeg = RunTool(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.finished || ffmpeg.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << path.toStdString() << ": "
                      << ffmpeg.err.toStdString();
        return false;
    }
    return true;
}

// Makes a short test video: AVI (mpeg4 + mp2) or, for a path ending in
// ".mpg", an MPEG-1 program stream. Returns false on failure.
inline bool MakeSampleVideo(const QString& path, double seconds = 2,
                            const QString& size = QStringLiteral("160x120")) {
    const bool mpeg = path.endsWith(QLatin1String(".mpg"), Qt::CaseInsensitive);
    const QStringList encoding =
        mpeg ? QStringList{"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}
             : QStringList{"-c:v", "mpeg4", "-g", "10", "-c:a", "mp2", "-f", "avi"};
    return MakeTestVideo(path, seconds, encoding, size);
}

} // namespace korvane::test
