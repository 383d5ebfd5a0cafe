/*
 * Builds the sample media that the player tests share and reads such files back by means
 * independent of the code under test. SetUp makes a temporary folder, fills it with ffmpeg clips
 * and deliberately unusable files, then cuts the clips with mencoder if it is installed. Tests
 * reach the paths through Fixtures(), which works only once SetUp has run, and the files last
 * until TearDown. The ffprobe and AVI index readers keep no state and can be used on any file.
 */
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace korvane::test {

namespace {

// Not owned. Set at the start of SetUp and null before that.
MediaFixtures* registered = nullptr;

// Runs a tool that must succeed and leave a non-empty file behind.
void make(const QString& program, const QStringList& arguments, const QString& output) {
    const ToolRun run = RunTool(program, arguments);
    // A fatal assertion returns only from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(run.finished && run.exitCode == 0)
        << DescribeRun(program, arguments, run).toStdString();
    // QFileInfo gives size 0 for a file that does not exist, so this catches a missing output as
    // well as an empty one.
    ASSERT_GT(QFileInfo(output).size(), 0) << output.toStdString();
}

// Both generated sources run without end, so each command that uses them must limit the length
// with -t.
QStringList ffmpegInputs(const QString& size) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("testsrc=size=%1:rate=25").arg(size),
            QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100")};
}

// -y overwrites without asking and -nostdin keeps ffmpeg off the terminal, so no run waits for an
// answer.
const QStringList kFfmpegQuiet = {QStringLiteral("-v"), QStringLiteral("error"),
                                  QStringLiteral("-nostdin"), QStringLiteral("-y")};

constexpr quint32 kAviIndexKeyframe = 0x10; // AVIIF_KEYFRAME

// Goes through unsigned char because a plain char may be signed, and a byte above 0x7f would then
// spread its sign over the higher bits. Bytes 10 00 00 00 in hex give 16.
quint32 littleEndian32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

} // namespace

// The output options strip the section wrapper and the key, leaving a bare number to parse.
// Anything else, such as "N/A", fails the test and returns 0.
double FfprobeDuration(const QString& file) {
    const QStringList arguments = {QStringLiteral("-v"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-show_entries"),
                                   QStringLiteral("format=duration"),
                                   QStringLiteral("-of"),
                                   QStringLiteral("default=nw=1:nk=1"),
                                   file};
    const ToolRun run = RunTool(QStringLiteral("ffprobe"), arguments);
    EXPECT_TRUE(run.finished && run.exitCode == 0)
        << DescribeRun(QStringLiteral("ffprobe"), arguments, run).toStdString();
    bool ok = false;
    const double seconds = QString::fromLatin1(run.out).trimmed().toDouble(&ok);
    EXPECT_TRUE(ok) << "ffprobe printed: " << run.out.toStdString();
    return seconds;
}

// Lists the packets of all streams together, in the order ffprobe prints them. Failures here are
// non-fatal, so the caller still gets a list, possibly empty.
QList<ProbedPacket> FfprobePackets(const QString& file) {
    const QStringList arguments = {
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-show_entries"),
        QStringLiteral("packet=stream_index,pts_time,dts_time,duration_time,size,flags"),
        QStringLiteral("-of"),
        QStringLiteral("json"),
        file};
    const ToolRun run = RunTool(QStringLiteral("ffprobe"), arguments);
    EXPECT_TRUE(run.finished && run.exitCode == 0)
        << DescribeRun(QStringLiteral("ffprobe"), arguments, run).toStdString();
    QList<ProbedPacket> packets;
    const QJsonArray list = QJsonDocument::fromJson(run.out).object().value("packets").toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        ProbedPacket packet;
        // -1 matches no real stream if the field is absent.
        packet.stream = entry.value("stream_index").toInt(-1);
        // ffprobe writes sizes and times as JSON strings but the stream index as a number, hence
        // the detour through toString().
        packet.size = entry.value("size").toString().toLongLong();
        packet.key = entry.value("flags").toString().contains(u'K');
        // A missing time stays distinct from 0, which is a valid time for a first packet.
        const auto time = [&](const char* key) -> std::optional<double> {
            if (!entry.contains(key))
                return std::nullopt;
            return entry.value(key).toString().toDouble();
        };
        packet.pts = time("pts_time");
        packet.dts = time("dts_time");
        packet.duration = entry.value("duration_time").toString().toDouble();
        packets.append(packet);
    }
    EXPECT_FALSE(packets.isEmpty()) << "ffprobe listed no packets for " << file.toStdString();
    return packets;
}

// Counts idx1 entries per stream number. A stream without entries has no key in the map, and an
// unreadable file or one without an index adds a test failure and gives an empty map.
QMap<int, IndexCount> ReadAviIndex(const QString& file) {
    QMap<int, IndexCount> counts;
    QFile avi(file);
    if (!avi.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.toStdString();
        return counts;
    }
    const QByteArray data = avi.readAll();
    if (!data.startsWith("RIFF") || data.mid(8, 4) != "AVI ") {
        ADD_FAILURE() << file.toStdString() << " is not an AVI file";
        return counts;
    }
    // Top-level chunks of the first RIFF list: hdrl, movi, then idx1.
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const quint32 size = littleEndian32(data.constData() + at + 4);
        if (id == "idx1") {
            // Bounded by the file's real size, so a chunk size that runs past the end cannot lead
            // to reads outside the data.
            const qsizetype end = std::min<qsizetype>(data.size(), at + 8 + size);
            for (qsizetype entry = at + 8; entry + 16 <= end; entry += 16) {
                const char* chunkId = data.constData() + entry;
                // Stream chunks begin with two decimal digits, so "01wb" belongs to stream 1.
                if (chunkId[0] < '0' || chunkId[0] > '9' || chunkId[1] < '0' || chunkId[1] > '9')
                    continue; // "rec " lists and the like
                const int stream = (chunkId[0] - '0') * 10 + (chunkId[1] - '0');
                IndexCount& count = counts[stream];
                ++count.chunks;
                // An entry is 16 bytes: chunk id, flags at 4, offset at 8 and length at 12. Length
                // 0 marks an empty chunk.
                if (littleEndian32(chunkId + 12) == 0)
                    ++count.empty;
                if (littleEndian32(chunkId + 4) & kAviIndexKeyframe)
                    ++count.keyframes;
            }
            return counts;
        }
        // RIFF pads odd chunks to an even length without counting the pad byte in the size: size 5
        // advances 8 + 5 + 1 = 14 bytes.
        at += 8 + qsizetype(size) + (size & 1);
    }
    ADD_FAILURE() << file.toStdString() << " has no idx1 index";
    return counts;
}

void MediaFixtures::SetUp() {
    registered = this;
    QString root = qEnvironmentVariable("KORVANE_TEST_TMP");
    if (root.isEmpty())
        root = QDir::tempPath();
    ASSERT_TRUE(QDir().mkpath(root)) << root.toStdString();
    temp_ = std::make_unique<QTemporaryDir>(root + QStringLiteral("/prober-XXXXXX"));
    ASSERT_TRUE(temp_->isValid()) << temp_->errorString().toStdString();
    dir = temp_->path();

    const QString ffmpeg = QStringLiteral("ffmpeg");
    const ToolRun encoders =
        RunTool(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    ASSERT_TRUE(encoders.finished && encoders.exitCode == 0)
        << "ffmpeg is needed to make test files";
    // The spaces around the name match it as a whole word in ffmpeg's table.
    const bool haveMp3 = encoders.out.contains(" libmp3lame ");
    // This is the codec's name, not the encoder's: libmp3lame produces mp3.
    audioCodec = haveMp3 ? QStringLiteral("mp3") : QStringLiteral("mp2");

    avi = dir + QStringLiteral("/clip.avi");
    ASSERT_NO_FATAL_FAILURE(
        make(ffmpeg,
             kFfmpegQuiet + ffmpegInputs(QStringLiteral("320x240")) +
                 QStringList{QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-c:v"),
                             QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
                             haveMp3 ? QStringLiteral("libmp3lame") : QStringLiteral("mp2"), avi},
             avi));

    // The picture size differs from the AVI clip's.
    mpg = dir + QStringLiteral("/clip.mpg");
    ASSERT_NO_FATAL_FAILURE(make(
        ffmpeg,
        kFfmpegQuiet + ffmpegInputs(QStringLiteral("352x288")) +
            QStringList{QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-c:v"),
                        QStringLiteral("mpeg1video"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
                        QStringLiteral("-f"), QStringLiteral("mpeg"), mpg},
        mpg));

    // A valid AVI with sound but no video stream.
    audioOnly = dir + QStringLiteral("/tone.avi");
    ASSERT_NO_FATAL_FAILURE(
        make(ffmpeg,
             kFfmpegQuiet + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"),
                                        QStringLiteral("-i"),
                                        QStringLiteral("sine=frequency=440:sample_rate=44100"),
                                        QStringLiteral("-t"), QStringLiteral("2"),
                                        QStringLiteral("-c:a"), QStringLiteral("mp2"), audioOnly},
             audioOnly));

    text = dir + QStringLiteral("/notes.avi");
    QFile textFile(text);
    ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
    textFile.write("These are notes about a video, not a video.\n");
    textFile.close();

    // Opening for writing is enough to create the file with zero bytes.
    empty = dir + QStringLiteral("/empty.avi");
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::WriteOnly));
    emptyFile.close();

    folder = dir + QStringLiteral("/folder.avi");
    ASSERT_TRUE(QDir().mkdir(folder));

    // Only a path: nothing is created there.
    missing = dir + QStringLiteral("/missing.avi");

    // Comes last because it cuts the AVI and MPEG clips made above.
    makeMencoderCuts();
}

void MediaFixtures::makeMencoderCuts() {
    const QString mencoder = QStandardPaths::findExecutable(QStringLiteral("mencoder"));
    // A missing mencoder does not fail the setup. The reason goes into mencoderError and the cut
    // paths are left unset.
    if (mencoder.isEmpty()) {
        mencoderError = QStringLiteral("mencoder is not installed");
        return;
    }
    // Copies one second, starting 1 s into the 3 s clip, without re-encoding. "-noconfig all"
    // keeps the user's own mencoder settings from changing the result.
    const auto cutOf = [&](const QString& source, const QString& output, bool mc0) {
        QStringList arguments = {source,
                                 QStringLiteral("-ss"),
                                 QStringLiteral("1"),
                                 QStringLiteral("-endpos"),
                                 QStringLiteral("1"),
                                 QStringLiteral("-o"),
                                 output,
                                 QStringLiteral("-ovc"),
                                 QStringLiteral("copy"),
                                 QStringLiteral("-oac"),
                                 QStringLiteral("copy"),
                                 QStringLiteral("-noconfig"),
                                 QStringLiteral("all")};
        // -mc 0 turns off mencoder's correction of sound against picture.
        if (mc0)
            arguments << QStringLiteral("-mc") << QStringLiteral("0");
        make(mencoder, arguments, output);
    };
    cut = dir + QStringLiteral("/cut.avi");
    cutMc0 = dir + QStringLiteral("/cut-mc0.avi");
    cutOfMpg = dir + QStringLiteral("/cut-of-mpg.avi");
    ASSERT_NO_FATAL_FAILURE(cutOf(avi, cut, false));
    ASSERT_NO_FATAL_FAILURE(cutOf(avi, cutMc0, true));
    ASSERT_NO_FATAL_FAILURE(cutOf(mpg, cutOfMpg, true));
}

void MediaFixtures::TearDown() {
    // Deletes the folder with everything in it, so the stored paths no longer lead to files.
    temp_.reset();
}

// Dereferences the pointer unchecked, so it must not be called before SetUp, for instance while
// static objects are being initialized.
const MediaFixtures& Fixtures() {
    return *registered;
}

} // namespace korvane::test
