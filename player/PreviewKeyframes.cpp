/*
 * Turns a file's keyframe index into ascending times for the preview, each shifted by how much
 * later the video starts than the file as a whole.
 */
#include "PreviewKeyframes.h"

#include "KeyframeIndex.h"
#include "LibavInput.h"

#include <algorithm>

namespace korvane {

double VideoStreamOffset(const QString& path) {
    const libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context)
        return 0;
    AVFormatContext* context = opened.context.get();
    const int video = libav::ChooseVideoStream(context);
    if (video < 0 || context->start_time == AV_NOPTS_VALUE)
        return 0;
    const AVStream* stream = context->streams[video];
    if (stream->start_time == AV_NOPTS_VALUE)
        return 0;
    // The two starts use different units: 135000 ticks of 1/90000 s give 1.5 s, a file start of
    // 1400000 gives 1.4 s, so the offset is 0.1 s.
    const double videoStart = double(stream->start_time) * av_q2d(stream->time_base);
    const double fileStart = double(context->start_time) / AV_TIME_BASE;
    return std::max(0.0, videoStart - fileStart);
}

PreviewKeyframes ReadPreviewKeyframes(const QString& path) {
    const KeyframeIndex index = ReadKeyframes(path);
    PreviewKeyframes keyframes;
    keyframes.error = index.error;
    keyframes.frameDuration = index.frameDuration;
    // Error and frame duration still reach the caller, and the file isn't opened again for the
    // offset.
    if (index.keyframes.isEmpty())
        return keyframes;
    const double offset = VideoStreamOffset(path);
    keyframes.times.reserve(index.keyframes.size());
    for (const Keyframe& keyframe : index.keyframes)
        keyframes.times.append(keyframe.time + offset);
    // PrevForm finds keyframes by binary search, which needs ascending order.
    std::sort(keyframes.times.begin(), keyframes.times.end());
    return keyframes;
}

} // namespace korvane
