// The built-in engine on any bytes taken for a source file: one to three segments of it
// are planned and produced into a folder of their own. Whatever the bytes, nothing may
// crash; a production that succeeds holds as many pictures as its plan says it wrote;
// one that fails leaves no file behind.
#include "base/Descriptor.h"
#include "media/LibavInput.h"
#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/Production.h"
#include "project/TimeCode.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace korvane;

class Quiet final : public ProductionObserver {
public:
    void clearLines() override {}
    void addLine(const QString&) override {}
    void progress(double) override {}
};

// A folder for the whole run, removed at its end: the source, and the output's folder.
const QString& Folder() {
    static const QString path = [] {
        const char* base = std::getenv("TMPDIR");
        QByteArray name = QByteArray(base && *base ? base : "/tmp") + "/korvane-fuzz-XXXXXX";
        if (!::mkdtemp(name.data()))
            std::abort();
        static const QString made = QString::fromLocal8Bit(name);
        std::atexit([] { QDir(made).removeRecursively(); });
        QDir(made).mkdir(QStringLiteral("out"));
        return made;
    }();
    return path;
}

// The extension the bytes' own signature calls for: the engine and the output follow it.
QString ExtensionOf(const std::uint8_t* data, std::size_t size) {
    const auto at = [&](std::size_t offset, const char* text) {
        const std::size_t length = std::strlen(text);
        return size >= offset + length && std::memcmp(data + offset, text, length) == 0;
    };
    if (at(0, "RIFF"))
        return QStringLiteral(".avi");
    if (at(0, "\x1A\x45\xDF\xA3"))
        return QByteArrayView(data, qsizetype(std::min<std::size_t>(size, 64))).contains("webm")
                   ? QStringLiteral(".webm")
                   : QStringLiteral(".mkv");
    if (size > 0 && data[0] == 0x47)
        return QStringLiteral(".ts");
    if (at(0, "\x00\x00\x01\xBA"))
        return QStringLiteral(".mpg");
    return QStringLiteral(".mp4");
}

void WriteFile(const QString& path, const std::uint8_t* data, std::size_t size) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (!WriteAll(fd, reinterpret_cast<const char*>(data), size))
        std::abort();
    ::close(fd);
}

// Errors the decoder reports only to the log: a slice whose parameter set is missing is
// dropped with a message, yet its packet may still give a picture from another slice.
int decoderErrors = 0;

void CountErrors(void* object, int level, const char*, va_list) {
    if (level > AV_LOG_ERROR || !object)
        return;
    const AVClass* kind = *static_cast<const AVClass**>(object);
    if (kind && (kind->get_category ? kind->get_category(object) : kind->category) ==
                    AV_CLASS_CATEGORY_DECODER)
        ++decoderErrors;
}

// A file's video stream as a decoder sees it.
struct Decoded {
    long long packets = 0;  // not empty
    long long pictures = 0; // given by the decoder
    bool clean = false;     // every packet decoded, without an error, to a picture of its own
};

// Messages are counted, not printed, while a file is decoded.
class ErrorCount {
public:
    ErrorCount() {
        decoderErrors = 0;
        av_log_set_callback(CountErrors);
    }
    ~ErrorCount() { av_log_set_callback(av_log_default_callback); }
    ErrorCount(const ErrorCount&) = delete;
    ErrorCount& operator=(const ErrorCount&) = delete;
    int errors() const { return decoderErrors; }
};

Decoded Decode(const QString& path) {
    Decoded decoded;
    const ErrorCount log;
    const libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context)
        return decoded;
    AVFormatContext* context = opened.context.get();
    const int index = libav::ChooseVideoStream(context);
    if (index < 0)
        return decoded;
    const AVStream* stream = context->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        codec ? avcodec_alloc_context3(codec) : nullptr,
        [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    if (!packet || !frame)
        std::abort();
    // Without a decoder that opens, the packets are still counted.
    decoded.clean = decoder &&
                    avcodec_parameters_to_context(decoder.get(), stream->codecpar) >= 0 &&
                    avcodec_open2(decoder.get(), codec, nullptr) >= 0;
    const auto receive = [&] {
        while (decoded.clean && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            ++decoded.pictures;
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                decoded.clean = false;
            av_frame_unref(frame.get());
        }
    };
    int rc = 0;
    while ((rc = av_read_frame(context, packet.get())) >= 0) {
        if (packet->stream_index == index && packet->size > 0) {
            ++decoded.packets;
            if (decoded.clean && avcodec_send_packet(decoder.get(), packet.get()) < 0)
                decoded.clean = false;
            receive();
        }
        av_packet_unref(packet.get());
    }
    if (rc != AVERROR_EOF)
        decoded.clean = false;
    if (decoded.clean)
        avcodec_send_packet(decoder.get(), nullptr);
    receive();
    decoded.clean = decoded.clean && decoded.pictures == decoded.packets && log.errors() == 0;
    return decoded;
}

std::uint64_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString source = Folder() + QStringLiteral("/source") + ExtensionOf(data, size);
    WriteFile(source, data, size);
    const QString out = Folder() + QStringLiteral("/out");

    // Marks from the bytes, inside the length the file claims (1 s if it claims none).
    const ProbeResult probed = ProbeFile(source);
    const double length =
        probed.ok() && probed.info->duration > 0 ? std::min(probed.info->duration, 60.0) : 1.0;
    std::uint64_t hash = Hash(data, size);
    const auto next = [&hash](int range) {
        hash = hash * 6364136223846793005ull + 1442695040888963407ull;
        return int((hash >> 33) % std::uint64_t(range));
    };
    ProductionRequest request;
    request.engine = ProductionEngine::Builtin;
    request.acceptedOutputPath = out + QStringLiteral("/film") + ExtensionOf(data, size);
    request.tempFolder = out;
    const int segments = 1 + next(3);
    for (int i = 0; i < segments; ++i) {
        const double start = length * next(1000) / 1000.0;
        const double duration = std::max(0.001, (length - start) * (1 + next(1000)) / 1000.0);
        request.segments.append(
            {source, FileTime::fromSeconds(start), FileTime::fromSeconds(duration), QString()});
    }

    // The plan made beforehand is read for what it reads; on a damaged file whose sound
    // makes the production start at an earlier keyframe it may count fewer frames.
    PlanProduction(request, ProductionEngine::Builtin);
    Quiet quiet;
    const ProductionOutcome outcome = Produce(request, quiet);
    const QStringList left =
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (outcome.status != ProductionOutcome::Status::Succeeded) {
        if (!left.isEmpty()) {
            std::fprintf(stderr, "a failed production left %s\n", qPrintable(left.join(u' ')));
            std::abort();
        }
        return 0;
    }
    // What the production says it wrote must be what the output shows: every picture,
    // decoded, where the source's pictures all decode. A damaged picture of the source
    // is copied as it is (the engine does not decode what it copies), so there only the
    // output's packets are counted.
    long long planned = 0;
    for (const SegmentPlan& segment : outcome.plan)
        planned += segment.framesCopied + segment.framesReencoded;
    const Decoded output = Decode(outcome.output);
    const long long pictures = Decode(source).clean ? output.pictures : output.packets;
    if (pictures != planned) {
        std::fprintf(stderr,
                     "a production said it wrote %lld pictures, the output shows %lld; the "
                     "segments:\n",
                     planned, pictures);
        for (const ProductionSegment& segment : request.segments)
            std::fprintf(stderr, "  %lld ms + %lld ms\n",
                         static_cast<long long>(segment.start.milliseconds()),
                         static_cast<long long>(segment.duration.milliseconds()));
        std::abort();
    }
    QFile::remove(outcome.output);
    return 0;
}
