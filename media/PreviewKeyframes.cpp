#include "media/PreviewKeyframes.h"

#include "media/KeyframeIndex.h"
#include "media/LibavInput.h"

#include <algorithm>

namespace korvane {

double VideoStreamOffset(const QString& path) {
    const libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context)
        return 0;
    return libav::VideoStartOffset(opened.context.get(),
                                   libav::ChooseVideoStream(opened.context.get()));
}

std::optional<double> FileStartTime(const QString& path) {
    const libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context || opened.context->start_time == AV_NOPTS_VALUE)
        return std::nullopt;
    return double(opened.context->start_time) / AV_TIME_BASE;
}

PreviewKeyframes ReadPreviewKeyframes(const QString& path) {
    const KeyframeIndex index = ReadKeyframes(path);
    PreviewKeyframes keyframes;
    keyframes.error = index.error;
    keyframes.frameDuration = index.frameDuration;
    if (index.keyframes.isEmpty())
        return keyframes;
    const double offset = VideoStreamOffset(path);
    keyframes.times.reserve(index.keyframes.size());
    for (const Keyframe& keyframe : index.keyframes)
        keyframes.times.append(keyframe.time + offset);
    std::sort(keyframes.times.begin(), keyframes.times.end());
    return keyframes;
}

} // namespace korvane
