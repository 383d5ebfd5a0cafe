#pragma once

// What the built-in engine keeps besides the picture and the sound: subtitle tracks cut
// with the segments, the first segment's tags and stream dispositions, and the chapters
// of every segment moved to where it lands in the output (not a public interface).

#include "media/LibavInput.h"
#include "production/LibavHandles.h"

#include <QString>

#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvane::libav {

// The subtitle streams of a source that an output written by `muxer` can hold, in the
// file's order. Other subtitle streams are left out: nothing could carry them.
std::vector<AVStream*> SubtitleStreams(const AVFormatContext* source, const char* muxer);

// The file's tags, and a stream's tags and disposition, as the new file should carry them:
// without those that described the source file itself (the program that wrote it, the
// statistics of its tracks, its brand), which would be wrong for the output.
void CopyFileTags(AVFormatContext* output, const AVFormatContext* source);
void CopyStreamTags(AVStream* output, const AVStream* source);

// A subtitle event on the marks' clock (seconds from the source file's start).
struct SubtitleEvent {
    size_t track = 0; // index into the streams the reader was given
    PacketPtr packet;
    double start = 0;
    double end = 0; // where its duration is not stored: when the track's next event starts
};

// Reads a source's subtitle events, a stretch at a time, through its own opening of the
// file, so that an event that began before the picture's seek point is found too.
class SubtitleReader {
public:
    // streams: the source's subtitle streams; video: its video stream; fileStart: the
    // marks' zero on the container's clock, in seconds.
    SubtitleReader(const QString& path, const std::vector<AVStream*>& streams, int video,
                   double fileStart);
    SubtitleReader(const SubtitleReader&) = delete;
    SubtitleReader& operator=(const SubtitleReader&) = delete;

    // Every event shown at some time in [from, to), ordered by start; empty or a problem.
    QString read(double from, double to, std::vector<SubtitleEvent>& events);

private:
    libav::Opened file_; // opened at the first read
    QString path_;
    std::vector<int> streams_; // stream indices
    int video_;
    double fileStart_;
};

// Gives an ASS/SSA event (as Matroska stores it: "ReadOrder,Layer,Style,...") the read
// order `order`: a renderer drops an event whose read order it has seen, and the same
// event may come twice (two segments over the same stretch) or from two files.
PacketPtr WithReadOrder(PacketPtr packet, int64_t order);

// The output's chapters: each chapter of a stretch's source, as far as it lies inside the
// stretch, moved with it; a chapter that goes on across a seam into the same chapter of
// the same file stays one. Taken as each stretch is placed, so that its source need not
// stay open until the end.
class ChapterPlacer {
public:
    ChapterPlacer() = default;
    ~ChapterPlacer();
    ChapterPlacer(const ChapterPlacer&) = delete;
    ChapterPlacer& operator=(const ChapterPlacer&) = delete;

    // A stretch [from, to) of source (on its marks' clock, whose zero is fileStart on the
    // container's clock) lands at outputStart. Throws std::runtime_error when out of memory.
    void place(const AVFormatContext* source, const QString& path, double fileStart, double from,
               double to, double outputStart);
    // A chapter of its own, from start to end on the output's clock, titled title. Throws
    // std::runtime_error when out of memory.
    void placeTitled(double start, double end, const QString& title);
    // Gives output the chapters placed so far. Throws std::runtime_error when out of memory.
    void write(AVFormatContext* output);

private:
    struct Placed {
        QString path;
        int64_t id;
        double start, end;
        AVDictionary* metadata; // owned
    };
    std::vector<Placed> placed_;
};

} // namespace korvane::libav
