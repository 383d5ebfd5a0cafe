#pragma once

// The prober's way of opening a media file with libavformat, shared by the readers in
// this library (not a public interface: it hands out libav types).

#include <QString>
#include <QtGlobal>

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvane::libav {

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct Opened {
    FormatContextPtr context;
    QString error;
    qint64 size = 0; // of the file opened, in bytes
};

// libav's own text for an error code.
QString ErrorText(int code);

// Opens path for reading without stream info: only a regular, non-empty file, through
// its descriptor and never as a URL; see MediaProbe.cpp.
Opened OpenInput(const QString& path);

// The same, then avformat_find_stream_info.
Opened OpenWithStreamInfo(const QString& path);

// The video stream the prober reports: libavformat's best, never cover art; -1 when none.
int ChooseVideoStream(AVFormatContext* context);

// Seconds from the start of the file (where the marks count from) to the first timestamp of
// stream `video`: an MPEG program stream's sound may start before its picture. 0 when
// either is unknown.
double VideoStartOffset(const AVFormatContext* context, int video);

// Degrees clockwise a stream's display matrix turns its pictures to show them (a phone's
// video stored sideways): 0, 90, 180 or 270; 0 without one.
int DisplayRotation(const AVStream* stream);

} // namespace korvane::libav
