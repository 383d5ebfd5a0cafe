/*
 * Writes a media file through libavformat into a file that already exists, using custom I/O
 * callbacks on a descriptor this class owns. Streams are added first, then the header, the packets
 * and the trailer; bytes collect in the I/O buffer and reach the descriptor through writeBytes.
 * The first errno seen there is kept, so later steps can report the system's reason rather than
 * libavformat's code. finish() flushes and closes the descriptor, while the destructor only frees
 * what is left.
 */
#include "production/OutputFile.h"

#include "base/DisplayPath.h"
#include "base/FileNames.h"
#include "media/LibavInput.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::libav {

namespace {
constexpr int kBufferSize = 1 << 16;

QString systemError(int code) {
    return QString::fromLocal8Bit(strerror(code));
}
} // namespace

OutputFile::OutputFile(const QString& path, const char* format) {
    // Without O_CREAT a missing file is an error; O_TRUNC empties an existing one, and O_NOFOLLOW
    // refuses a symbolic link as the last path component.
    fd_ = ::open(EncodeFileName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        throw std::runtime_error(QStringLiteral("Cannot write %1 (%2)")
                                     .arg(DisplayPath(path), systemError(errno))
                                     .toStdString());
    // The destructor does not run when a constructor throws, so each failure from here on must
    // release the descriptor and whatever was allocated before it.
    if (avformat_alloc_output_context2(&context_, nullptr, format, nullptr) < 0 || !context_) {
        ::close(fd_);
        throw std::runtime_error(
            QStringLiteral("This libavformat cannot write %1 files").arg(format).toStdString());
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    context_->pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, this, nullptr,
                                               &OutputFile::writeBytes, &OutputFile::seekTo)
                          : nullptr;
    if (!context_->pb) {
        av_free(buffer);
        avformat_free_context(context_);
        ::close(fd_);
        throw std::runtime_error("Out of memory");
    }
}

OutputFile::~OutputFile() {
    if (context_) {
        if (context_->pb) {
            // libavformat may have replaced the buffer since the constructor, so it is freed
            // through the I/O context. avformat_free_context leaves a caller's own pb alone, hence
            // the separate steps.
            av_freep(&context_->pb->buffer);
            avio_context_free(&context_->pb);
        }
        avformat_free_context(context_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

int OutputFile::writeBytes(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    int done = 0;
    // write() may take only part: of 65536 bytes it may accept 40000, and the next round offers
    // the remaining 25536 from data + 40000.
    while (done < size) {
        const ssize_t written = ::write(self->fd_, data + done, size_t(size - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (!self->writeError_)
                self->writeError_ = written < 0 ? errno : ENOSPC;
            return AVERROR(self->writeError_);
        }
        done += int(written);
    }
    return size;
}

int64_t OutputFile::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    if (whence == AVSEEK_SIZE) {
        // Measuring the size moves the file position, which must be put back because the next
        // write() continues from it.
        const off_t here = ::lseek(self->fd_, 0, SEEK_CUR);
        const off_t end = ::lseek(self->fd_, 0, SEEK_END);
        ::lseek(self->fd_, here, SEEK_SET);
        return end;
    }
    const off_t at = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

AVStream* OutputFile::addStream(const AVStream* source) {
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
        throw std::runtime_error("Out of memory");
    // Only a hint: the muxer may choose another time base while writing the header.
    stream->time_base = source->time_base;
    // The muxer refuses a container aspect that differs from the codec's (an XviD AVI's
    // header may say 4096/4369 where its pictures say 1/1): the pictures' own holds.
    stream->sample_aspect_ratio = source->codecpar->sample_aspect_ratio;
    stream->avg_frame_rate = source->avg_frame_rate;
    stream->r_frame_rate = source->r_frame_rate;
    // What the stream says about showing it, as a stream copy keeps it: a phone's video is
    // stored sideways with a display matrix that turns it upright.
    for (int i = 0; i < source->nb_side_data; ++i) {
        const AVPacketSideData& data = source->side_data[i];
        uint8_t* copy = av_stream_new_side_data(stream, data.type, data.size);
        if (!copy)
            throw std::runtime_error("Out of memory");
        memcpy(copy, data.data, data.size);
    }
    // Keep the source's tag (an AVI's FourCC) only where the muxer knows it for the codec.
    const unsigned int tag = source->codecpar->codec_tag;
    const AVCodecTag* const* tags = context_->oformat->codec_tag;
    // Zero leaves the choice of tag to the muxer, also when it has no tag table.
    stream->codecpar->codec_tag =
        tag && tags && av_codec_get_id(tags, tag) == source->codecpar->codec_id ? tag : 0;
    return stream;
}

QString OutputFile::writeHeader() {
    const int rc = avformat_write_header(context_, nullptr);
    if (rc < 0)
        return writeError_ ? systemError(writeError_) : ErrorText(rc);
    headerWritten_ = true;
    return QString();
}

QString OutputFile::write(AVPacket* packet) {
    const int rc = av_interleaved_write_frame(context_, packet);
    // Checked before rc, since a failed write of buffered bytes need not show in this call's
    // result.
    if (writeError_)
        return systemError(writeError_);
    return rc < 0 ? ErrorText(rc) : QString();
}

QString OutputFile::finish() {
    QString problem;
    // av_write_trailer may only follow a successful header.
    if (headerWritten_) {
        const int rc = av_write_trailer(context_);
        if (rc < 0)
            problem = ErrorText(rc);
    }
    avio_flush(context_->pb);
    if (writeError_)
        problem = systemError(writeError_);
    else if (context_->pb->error < 0 && problem.isEmpty())
        problem = ErrorText(context_->pb->error);
    const int fd = fd_;
    // Cleared before closing so that the destructor cannot close the same number again. close()
    // itself can still report a delayed write error.
    fd_ = -1;
    if (::close(fd) != 0 && problem.isEmpty())
        problem = systemError(errno);
    return problem;
}

} // namespace korvane::libav
