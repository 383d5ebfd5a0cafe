#pragma once

#include "support/RunTool.h"

// Media files made once per test program with the ffmpeg (and, when installed, mencoder)
// programs, plus independent readings of them (ffprobe, the AVI index) to check the
// prober against. Tools are started from argument vectors, never through a shell.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace korvane::test {

// ffprobe's format duration, as it prints it.
double FfprobeDuration(const QString& file);

// One packet as ffprobe lists it (which leaves out zero-size AVI chunks).
struct ProbedPacket {
    int stream = -1;
    qint64 size = 0;
    bool key = false;
    std::optional<double> pts; // seconds; ffprobe leaves out what the packet lacks
    std::optional<double> dts;
    double duration = 0.0;
};
QList<ProbedPacket> FfprobePackets(const QString& file);

// The entries of an AVI's idx1 index, per stream number: how many chunks, how many of
// them empty, how many flagged as keyframes. Read straight from the file, without libav.
struct IndexCount {
    qint64 chunks = 0;
    qint64 empty = 0;
    qint64 keyframes = 0;
};
QMap<int, IndexCount> ReadAviIndex(const QString& file);

class MediaFixtures : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    QString dir;
    QString audioCodec; // the AVI's sound: "mp3", or "mp2" when ffmpeg has no mp3 encoder
    QString avi;        // 320x240 mpeg4 + sound, 3 s
    QString mpg;        // 352x288 mpeg1video + mp2, MPEG-1 program stream, 3 s
    QString audioOnly;  // mp2 sound only, in an AVI
    QString text;       // a text file named .avi
    QString empty;      // zero bytes, named .avi
    QString folder;     // a folder named .avi
    QString missing;    // nothing there

    // mencoder -ss 1 -endpos 1 -ovc copy -oac copy of avi (without and with -mc 0) and of
    // mpg (with -mc 0); empty when mencoder is not installed.
    QString mencoderError; // why the cuts are missing
    QString cut;
    QString cutMc0;
    QString cutOfMpg;

private:
    std::unique_ptr<QTemporaryDir> temp_;
    void makeMencoderCuts();
};

// The environment registered by main().
const MediaFixtures& Fixtures();

} // namespace korvane::test
