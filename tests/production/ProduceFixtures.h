#pragma once

#include "support/RunTool.h"

// Small videos made once per test program with ffmpeg, the real encoder, and
// the misbehaving stand-in for it. Every tool is started from an argument
// vector, never through a shell.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace korvane::test {

class ProduceMedia : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    QString dir;
    QString mencoder;   // the real encoder
    QString audioCodec; // "mp3", or "mp2" when ffmpeg has no mp3 encoder
    QString avi;        // 160x120 at 25 fps, mpeg4 + sound, 6 s
    QString longSound;  // as avi, 3 s of picture with 5 s of sound
    QString mpg;        // 160x120 at 25 fps, mpeg1video + mp2, MPEG-1 program stream, 10 s
    QString noise;      // random bytes named .avi

    // The stand-in encoder started under the name of a mode (see fake_encoder.cpp).
    QString fakeEncoder(const QString& mode) const;

private:
    std::unique_ptr<QTemporaryDir> temp_;
};

const ProduceMedia& Media();

} // namespace korvane::test
