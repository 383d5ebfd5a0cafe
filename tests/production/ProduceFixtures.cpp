#include "ProduceFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace korvane::test {

namespace {

ProduceMedia* registered = nullptr;

// The picture lasts seconds, the sound soundSeconds (the same by default).
void makeVideo(const QStringList& codecs, int seconds, const QString& output,
               int soundSeconds = 0) {
    // Each -t stands before its -i and so limits that input alone: seconds 3 with soundSeconds 5
    // gives 3 s of picture under 5 s of sound, while soundSeconds 0 falls back to seconds.
    const QStringList arguments =
        QStringList{
            QStringLiteral("-v"),       QStringLiteral("error"),
            QStringLiteral("-nostdin"), QStringLiteral("-y"),
            QStringLiteral("-f"),       QStringLiteral("lavfi"),
            QStringLiteral("-t"),       QString::number(seconds),
            QStringLiteral("-i"),       QStringLiteral("testsrc=size=160x120:rate=25"),
            QStringLiteral("-f"),       QStringLiteral("lavfi"),
            QStringLiteral("-t"),       QString::number(soundSeconds > 0 ? soundSeconds : seconds),
            QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:sample_rate=44100")} +
        codecs + QStringList{output};
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"), arguments);
    // A fatal assertion returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(run.finished && run.exitCode == 0)
        << DescribeRun(QStringLiteral("ffmpeg"), arguments, run).toStdString();
    ASSERT_GT(QFileInfo(output).size(), 0) << output.toStdString();
}

} // namespace

void ProduceMedia::SetUp() {
    registered = this;
    mencoder = QStandardPaths::findExecutable(QStringLiteral("mencoder"));
    ASSERT_FALSE(mencoder.isEmpty()) << "mencoder is needed to test production";

    QString root = qEnvironmentVariable("KORVANE_TEST_TMP");
    if (root.isEmpty())
        root = QDir::tempPath();
    ASSERT_TRUE(QDir().mkpath(root)) << root.toStdString();
    temp_ = std::make_unique<QTemporaryDir>(root + QStringLiteral("/produce-XXXXXX"));
    ASSERT_TRUE(temp_->isValid()) << temp_->errorString().toStdString();
    dir = temp_->path();

    const ToolRun encoders = RunTool(QStringLiteral("ffmpeg"),
                                     {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    ASSERT_TRUE(encoders.finished && encoders.exitCode == 0)
        << "ffmpeg is needed to make test files";
    // The spaces on both sides match the encoder's whole name in the listing, not part of a longer
    // one.
    const bool haveMp3 = encoders.out.contains(" libmp3lame ");
    audioCodec = haveMp3 ? QStringLiteral("mp3") : QStringLiteral("mp2");

    // ffmpeg's MP3 encoder is called libmp3lame, unlike the codec name kept in audioCodec; for mp2
    // one name serves as both.
    const QStringList aviCodecs = {QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                   QStringLiteral("-c:a"),
                                   haveMp3 ? QStringLiteral("libmp3lame") : audioCodec};
    avi = dir + QStringLiteral("/clip.avi");
    ASSERT_NO_FATAL_FAILURE(makeVideo(aviCodecs, 6, avi));
    longSound = dir + QStringLiteral("/long-sound.avi");
    ASSERT_NO_FATAL_FAILURE(makeVideo(aviCodecs, 3, longSound, 5));
    // The encoder cannot cut an MPEG program stream in its second half (it
    // writes no frames), so cuts of this one stay in its first 4 s.
    mpg = dir + QStringLiteral("/clip.mpg");
    ASSERT_NO_FATAL_FAILURE(
        makeVideo({QStringLiteral("-c:v"), QStringLiteral("mpeg1video"), QStringLiteral("-c:a"),
                   QStringLiteral("mp2"), QStringLiteral("-f"), QStringLiteral("mpeg")},
                  10, mpg));

    noise = dir + QStringLiteral("/noise.avi");
    QByteArray bytes(64 * 1024, '\0');
    // The fixed seed gives the same bytes in every run.
    QRandomGenerator random(7);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    QFile noiseFile(noise);
    ASSERT_TRUE(noiseFile.open(QIODevice::WriteOnly));
    ASSERT_EQ(noiseFile.write(bytes), bytes.size());
}

void ProduceMedia::TearDown() {
    temp_.reset();
}

QString ProduceMedia::fakeEncoder(const QString& mode) const {
    const QString folder = dir + QStringLiteral("/encoders");
    const QString link = folder + u'/' + mode;
    // The link's file name carries the mode, so each mode gets its own link, made at the first
    // request and reused afterwards.
    if (!QFileInfo::exists(link)) {
        QDir().mkpath(folder);
        if (!QFile::link(QStringLiteral(KORVANE_FAKE_ENCODER), link))
            ADD_FAILURE() << "cannot link " << link.toStdString();
    }
    return link;
}

const ProduceMedia& Media() {
    return *registered;
}

} // namespace korvane::test
