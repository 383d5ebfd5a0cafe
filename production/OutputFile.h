#pragma once

// A media file written with libavformat into an already created file, through its
// descriptor: the name is never read as a URL or a protocol (not a public interface).

#include "production/LibavHandles.h"

#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvane::libav {

class OutputFile {
public:
    // format: libavformat's muxer name ("avi", "mpeg", "vob"). Throws std::runtime_error
    // with a message for the user when the file cannot be opened or the muxer is missing.
    OutputFile(const QString& path, const char* format);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    AVFormatContext* context() const { return context_; }
    // A stream with the parameters of source (its codec tag kept where the muxer takes it).
    AVStream* addStream(const AVStream* source);
    // Empty, or the reason the file cannot be written.
    QString writeHeader();
    // Takes the packet's data; timestamps in the stream's time base after writeHeader.
    QString write(AVPacket* packet);
    // Writes the index and flushes; then closes the descriptor.
    QString finish();

private:
    static int writeBytes(void* opaque, uint8_t* data, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);

    int fd_ = -1;
    int writeError_ = 0; // errno of the first failed write
    AVFormatContext* context_ = nullptr;
    bool headerWritten_ = false;
};

} // namespace korvane::libav
