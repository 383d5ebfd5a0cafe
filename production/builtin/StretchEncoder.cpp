#include "production/builtin/StretchEncoder.h"

#include "production/builtin/Cores.h"
#include "production/builtin/HevcHeaders.h"
#include "production/builtin/MpegHeaders.h"
#include "production/builtin/NalUnits.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <malloc.h>
#include <stdexcept>
#include <sys/prctl.h>

namespace korvane::builtin {

namespace {

// A colour description as the decoder read it, or `unknown` where a damaged stream gave a
// value outside the enumeration (read as an integer: such a value is no valid enum).
template <typename Enum> Enum validOr(const Enum& value, Enum end, Enum unknown) {
    int raw = 0;
    static_assert(sizeof(Enum) == sizeof(int));
    std::memcpy(&raw, &value, sizeof raw);
    return raw >= 0 && raw < int(end) ? Enum(raw) : unknown;
}

} // namespace

namespace {

// libx264's name for an H.264 profile it can write; null for one it cannot.
const char* x264Profile(int profile) {
    switch (profile & ~FF_PROFILE_H264_CONSTRAINED) {
    case FF_PROFILE_H264_BASELINE:
        return "baseline";
    case FF_PROFILE_H264_MAIN:
        return "main";
    case FF_PROFILE_H264_HIGH:
        return "high";
    case FF_PROFILE_H264_HIGH_10:
        return "high10";
    case FF_PROFILE_H264_HIGH_422:
        return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE:
        return "high444";
    default:
        return nullptr;
    }
}

// libx265's name for an HEVC source's profile where it writes the same: Main in 8 bits,
// Main 10 in 10 bits, 4:2:0; null otherwise (the range extensions' profiles are told apart
// by constraint flags, which nothing here checks against what libx265 would write).
const char* x265Profile(const AVCodecParameters* parameters) {
    if (parameters->profile == FF_PROFILE_HEVC_MAIN && parameters->format == AV_PIX_FMT_YUV420P)
        return "main";
    if (parameters->profile == FF_PROFILE_HEVC_MAIN_10 &&
        parameters->format == AV_PIX_FMT_YUV420P10LE)
        return "main10";
    return nullptr;
}

// An interlaced H.264 source, which libx264 matches with MBAFF pictures. Writers label
// the same top-field-first frames TT or TB (and bottom first BB or BT): for frames that
// hold both fields only which one comes first matters, and each decoded picture says so.
bool x264Interlaced(const AVCodecParameters* parameters) {
    return parameters->field_order == AV_FIELD_TT || parameters->field_order == AV_FIELD_BB ||
           parameters->field_order == AV_FIELD_TB || parameters->field_order == AV_FIELD_BT;
}

bool topFieldFirst(const AVCodecParameters* parameters) {
    return parameters->field_order == AV_FIELD_TT || parameters->field_order == AV_FIELD_TB;
}

// The encoder that writes a source's codec to match it: libavcodec's own for MPEG-4 part 2
// and MPEG-1/2, libx264 for H.264 and libx265 for HEVC (pictures of a profile it writes,
// progressive or, for H.264, interlaced, in a container that stamps each picture: an AVI
// does not say when a B-frame is shown).
const AVCodec* encoderFor(const Source& source) {
    const AVCodecID codec = source.codec();
    if (codec == AV_CODEC_ID_MPEG4 || isMpeg12(codec))
        return avcodec_find_encoder(codec);
    const AVCodecParameters* parameters = source.video->codecpar;
    const bool progressive = parameters->field_order == AV_FIELD_UNKNOWN ||
                             parameters->field_order == AV_FIELD_PROGRESSIVE;
    // Field pictures and interlaced open GOPs take the fallback whatever the container
    // says of the field order (Matroska files often say progressive).
    if (codec == AV_CODEC_ID_H264 && source.byPts && x264Profile(parameters->profile) &&
        !source.fieldPictures && (progressive || x264Interlaced(parameters)))
        return avcodec_find_encoder_by_name("libx264");
    if (codec == AV_CODEC_ID_HEVC && source.byPts && x265Profile(parameters) && progressive)
        return avcodec_find_encoder_by_name("libx265");
    return nullptr;
}

// Sets an encoder option; false when out of memory. A null value leaves the option out.
bool setOption(AVDictionary** options, const char* key, const char* value) {
    return av_dict_set(options, key, value, 0) >= 0;
}

// An encoder is opened per stretch and takes some 100 MiB at 1080p in large blocks. glibc
// raises its threshold for giving large blocks their own mapping each time such a block is
// freed, so after the first stretch every later one's came from its heap, which kept them
// after the encoder closed and grew with the stretches (HEVC at 1080p, pinned to two cores:
// 272 MiB peak for 20 segments, 438 MiB for 200). A fixed threshold, glibc's default,
// gives them back at each close (226 MiB for 20 segments), for a little more time spent
// mapping them anew.
//
// libx264 asks for huge pages for its larger buffers; a stretch of a few pictures touches
// a part of each, and the kernel zeroes every 2 MiB page whole (8 MiB more at the peak of a
// 1080p cut, no faster). Pages of the usual size are zeroed only where they are used.
void keepLargeBlocksMapped() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    });
}

} // namespace

int X264BframesFor(int log2MaxPocLsb) {
    // libx264 counts in 2^L with L the least from 4 on where 2^L > 4 * (bframes + 2) (no
    // pyramid); its 16 B-frames at most give 2^7, as do 14.
    constexpr int kWidest = 7;
    const int needed = std::min(log2MaxPocLsb, kWidest);
    int bframes = 1;
    const auto log2Range = [](int frames) {
        int log2 = 4;
        while ((1 << log2) <= 4 * (frames + 2))
            ++log2;
        return log2;
    };
    while (log2Range(bframes) < needed)
        ++bframes;
    return bframes;
}

int X264BframesFor(const Source& source) {
    int widest = 4;
    for (const auto& [id, sps] : source.sps) {
        if (sps.pocType == 0)
            widest = std::max(widest, sps.log2MaxPocLsb);
    }
    return X264BframesFor(widest);
}

bool canReencode(const Source& source) {
    return encoderFor(source) != nullptr;
}

bool intraOnly(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

StretchEncoder::StretchEncoder(const Source& source, const AVCodecContext* decoder, Joiner& joiner)
    : joiner_(joiner) {
    keepLargeBlocksMapped();
    const AVCodec* codec = encoderFor(source);
    if (!codec) {
        problem_ = QStringLiteral("no encoder for %1").arg(avcodec_get_name(source.codec()));
        return;
    }
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) {
        problem_ = QStringLiteral("out of memory");
        return;
    }
    AVCodecContext* context = context_.get();
    context->width = decoder->width;
    context->height = decoder->height;
    context->pix_fmt = decoder->pix_fmt;
    context->sample_aspect_ratio = decoder->sample_aspect_ratio.num > 0
                                       ? decoder->sample_aspect_ratio
                                       : source.video->sample_aspect_ratio;
    // The rate the source declares, which its own headers carry: its slot grid may be finer
    // (a rate that changes). The pictures' times come from the source, not from this.
    context->time_base = av_inv_q(source.declaredRate);
    context->framerate = source.declaredRate;
    context->color_range = validOr(decoder->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    context->color_primaries =
        validOr(decoder->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    context->color_trc = validOr(decoder->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    context->colorspace = validOr(decoder->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    context->chroma_sample_location =
        validOr(decoder->chroma_sample_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    // MPEG-1/2 stretches are made of keyframes only: their predicted pictures cannot
    // code a full-range change of a block (levels are clipped). Elsewhere one keyframe
    // starts the stretch, which is never longer than a GOP of the source.
    context->gop_size = isMpeg12(source.codec()) ? 1 : 1 << 20;
    // MPEG-4 part 2 tells in its headers whether pictures are reordered, and a decoder
    // switching between the two repeats or drops a frame: match the source. MPEG-1/2
    // decoders always reorder, so the stretch can do without B-frames.
    context->max_b_frames = source.bFrames && source.codec() == AV_CODEC_ID_MPEG4 ? 2 : 0;
    context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_CLOSED_GOP;
    context->global_quality = FF_QP2LAMBDA * 2;
    // libavcodec's MPEG encoders on one thread: cheap, and slices would change the
    // headers a copied picture is joined to. libx264 and libx265 set their own below.
    context->thread_count = 1;
    AVDictionary* options = nullptr;
    bool optionsSet = true;
    if (source.codec() == AV_CODEC_ID_H264) {
        nalLength_ = 0; // libx264 frames its NAL units with start codes
        ordered_ = std::any_of(source.sps.begin(), source.sps.end(),
                               [](const auto& sps) { return sps.second.pocType == 0; });
        optionsSet = setUpX264(source, context, &options, ordered_);
        if (ordered_) {
            // Its parameter sets up front, to know how it will number its pictures.
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            optionsSet = setOption(&options, "forced-idr", "1") && optionsSet;
        }
    } else if (source.codec() == AV_CODEC_ID_HEVC) {
        nalLength_ = 0; // libx265 frames its NAL units with start codes
        optionsSet = setUpX265(source, context, &options);
    } else {
        // No scene-cut keyframes inside the stretch, which libavcodec's MPEG encoders
        // would refuse to combine with closed GOPs anyway.
        optionsSet = setOption(&options, "sc_threshold", "1000000000");
    }
    const int opened = optionsSet ? avcodec_open2(context, codec, &options) : AVERROR(ENOMEM);
    // An option the encoder did not take is left in the dictionary: the stretch would
    // not be made as the source needs.
    const AVDictionaryEntry* untaken = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const QString untakenName = untaken ? QString::fromUtf8(untaken->key) : QString();
    av_dict_free(&options);
    if (opened >= 0 && ordered_) {
        headers_ =
            QByteArray(reinterpret_cast<const char*>(context->extradata), context->extradata_size);
        for (const QByteArrayView nal : splitNals(context->extradata, context->extradata_size, 0)) {
            if (h264::NalType(nal) == 7)
                own_ = h264::ParseSps(nal);
        }
        if (!own_ || own_->pocType != 0)
            ordered_ = false; // numbered as libx264 likes: left as it comes
        else if (own_->log2MaxFrameNum != kLog2FrameNums)
            problem_ = QStringLiteral("the encoder numbers its frames in %1 bits, not the %2 "
                                      "the cut was planned with")
                           .arg(own_->log2MaxFrameNum)
                           .arg(kLog2FrameNums);
    }
    if (opened < 0)
        problem_ = QStringLiteral("the encoder cannot match the source (%1)")
                       .arg(libav::ErrorText(opened));
    else if (!untakenName.isEmpty())
        problem_ = QStringLiteral("the encoder does not take its option %1").arg(untakenName);
    else
        startEncoding();
}

StretchEncoder::~StretchEncoder() {
    stopEncoding();
}

void StretchEncoder::startEncoding() {
    thread_ = std::thread([this] { encodeQueued(); });
}

void StretchEncoder::encodeQueued() {
    for (;;) {
        FramePtr frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queued_.empty(); });
            frame = std::move(queued_.front());
            queued_.pop_front();
        }
        changed_.notify_all(); // room in the queue
        const bool last = !frame;
        QString problem;
        std::vector<PacketPtr> made;
        if (const int rc = avcodec_send_frame(context_.get(), frame.get()); rc < 0)
            problem = libav::ErrorText(rc);
        frame.reset(); // the decoder may have the picture's buffer back
        while (problem.isEmpty()) {
            PacketPtr packet = libav::NewPacket();
            if (!packet) {
                problem = QStringLiteral("out of memory");
                break;
            }
            const int rc = avcodec_receive_packet(context_.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                break;
            if (rc < 0)
                problem = libav::ErrorText(rc);
            else
                made.push_back(std::move(packet));
        }
        {
            const std::lock_guard lock(mutex_);
            for (PacketPtr& packet : made)
                made_.push_back(std::move(packet));
            if (!problem.isEmpty())
                encoderProblem_ = problem;
            ended_ = last || !problem.isEmpty();
        }
        changed_.notify_all();
        if (ended_)
            return;
    }
}

void StretchEncoder::stopEncoding() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        if (!ended_)
            queued_.push_back(nullptr);
    }
    changed_.notify_all();
    thread_.join();
}

bool StretchEncoder::setUpX264(const Source& source, AVCodecContext* context,
                               AVDictionary** options, bool ordered) {
    const AVCodecParameters* parameters = source.video->codecpar;
    // x264 gives its PPS the id of its SPS: one free among both of the source's.
    const auto used = [&](int id) {
        return source.sps.count(id) > 0 || source.ppsSps.count(id) > 0;
    };
    int id = 1;
    while (id < 31 && used(id))
        ++id;
    bool set = setOption(options, "profile", x264Profile(parameters->profile));
    if (parameters->level > 0)
        context->level = parameters->level;
    // ultrafast: at qp 14 its pictures are as close to the source's as veryfast's (57 dB
    // PSNR on 1080p, 0.3 dB less) in under half the time, most of which veryfast spends in
    // CABAC at that bit rate; they take a fifth more bytes, over the few frames of a cut.
    // It codes without CABAC, deblocking or the 8x8 transform; that is said in the stretch's
    // own SPS and PPS, which the copied pictures do not read.
    set = setOption(options, "preset", "ultrafast") && set;
    // A constant quantiser as fine as the crf 14 it replaces: a rate factor needs libx264's
    // half-size copy of every picture it holds (a third more memory, and time) to weigh
    // pictures a stretch of a few has no use for weighing.
    set = setOption(options, "qp", "14") && set;
    // Allowing B-frames (none are made: every picture after the first is a P-frame) makes
    // libx264 count the pictures' order as the source does, in a range wide enough to
    // renumber them (see placeBefore). One reference picture: a decoder that goes on
    // with the source's pictures must not hold more than the source's allow.
    // No lookahead, no adaptive B-frame or weighted prediction analysis (the pictures'
    // half-size copies): each would hold 1080p pictures for a stretch of a few, and the
    // allowed B-frames as many again, so they are as few as the numbering needs.
    const int bframes = ordered ? X264BframesFor(source) : 0;
    QString params = QStringLiteral("sps-id=%1:scenecut=0:ref=1:bframes=%2:b-pyramid=none:"
                                    "rc-lookahead=0:b-adapt=0:weightp=0")
                         .arg(id)
                         .arg(bframes);
    if (x264Interlaced(parameters))
        params += topFieldFirst(parameters) ? QStringLiteral(":tff=1") : QStringLiteral(":bff=1");
    set = setOption(options, "x264-params", params.toLatin1().constData()) && set;
    context->max_b_frames = bframes;
    // Both cores on each picture, in slices: frame threads would hold a picture back per
    // thread, in memory and before the stretch's first packet.
    context->thread_count = CoresAvailable();
    context->thread_type = FF_THREAD_SLICE;
    context->gop_size = 1 << 16;
    context->flags &= ~(AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER);
    context->global_quality = 0;
    if (parameters->field_order == AV_FIELD_PROGRESSIVE)
        context->field_order = AV_FIELD_PROGRESSIVE;
    if (x264Interlaced(parameters)) {
        // MBAFF (libx264 codes no field pictures). libavcodec's wrapper sets the field
        // order from each picture's own, as the source's decoder gave it.
        context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        context->field_order = parameters->field_order;
    }
    return set;
}

bool StretchEncoder::setUpX265(const Source& source, AVCodecContext* context,
                               AVDictionary** options) {
    const AVCodecParameters* parameters = source.video->codecpar;
    bool set = setOption(options, "profile", x265Profile(parameters));
    // ultrafast: at crf 14 the few pictures of a stretch still look as the source's (57 dB
    // against the decoded source at 1080p, 59 with veryfast, for 3 % more bytes), in about
    // 60 % of veryfast's time. Its parameter sets differ from most sources' (no weighted
    // prediction, no SAO, 32-pixel CTUs), which does not reach the copied pictures: each
    // copied keyframe brings the source's own back.
    set = setOption(options, "preset", "ultrafast") && set;
    set = setOption(options, "crf", "14") && set;
    set = setOption(options, "forced-idr", "1") && set;
    set = setOption(options, "x265-params",
                    hevc::X265Params(parameters->level, CoresAvailable()).toLatin1().constData()) &&
          set;
    context->max_b_frames = 0;
    context->gop_size = 1 << 16;
    context->flags &= ~(AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER);
    context->global_quality = 0;
    if (parameters->field_order == AV_FIELD_PROGRESSIVE)
        context->field_order = AV_FIELD_PROGRESSIVE;
    return set;
}

int StretchEncoder::lastFrameNum(int64_t pictures, const RecoveryPoint& next) {
    const int64_t last = pictures - 1;
    const int own = int(last % (1 << kLog2FrameNums));
    return last > 0 && own == next.frameNum ? 0 : own;
}

bool StretchEncoder::leavesReferencesFor(int64_t pictures, const RecoveryPoint& next) {
    if (pictures <= 0)
        return false;
    const int range = 1 << next.sps.log2MaxFrameNum;
    const int apart = ((next.frameNum - lastFrameNum(pictures, next)) % range + range) % range;
    return apart >= std::max(1, next.sps.referenceFrames);
}

QString StretchEncoder::add(const FramePtr& picture, int64_t pts, int64_t duration,
                            const std::optional<RecoveryPoint>& next) {
    // The encoder is opened for the pictures the decoder gave first; a damaged stream may
    // change size or form within a stretch, and the encoder would read past the picture.
    if (picture->width != context_->width || picture->height != context_->height ||
        picture->format != context_->pix_fmt)
        return QStringLiteral("a picture to re-encode is %1x%2 where those before it are %3x%4; "
                              "the file may be damaged")
            .arg(picture->width)
            .arg(picture->height)
            .arg(context_->width)
            .arg(context_->height);
    FramePtr frame = libav::RefFrame(picture.get());
    if (!frame)
        return QStringLiteral("out of memory");
    // The encoder counts pictures; each packet finds its picture's time by that count,
    // whatever order the encoder gives them back in.
    frame->pts = count_;
    placed_[count_] = Placed{pts, duration};
    // The recovery point goes on from the frame_num of the picture before it: that must
    // not be its own, which a decoder would take for a second picture of that number.
    // An IDR picture there numbers it 0.
    const bool restart = ordered_ && own_ && next && count_ > 0 &&
                         count_ % (1 << own_->log2MaxFrameNum) == next->frameNum;
    frame->pict_type = count_ == 0 || restart ? AV_PICTURE_TYPE_I
                       : ordered_             ? AV_PICTURE_TYPE_P
                                              : AV_PICTURE_TYPE_NONE;
    frame->quality = 0;
    ++count_;
    // A few pictures queued keep the encoder busy while the next are decoded.
    constexpr size_t kQueued = 2;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_.size() < kQueued || ended_; });
        if (ended_)
            return encoderProblem_.isEmpty() ? QStringLiteral("the encoder stopped early")
                                             : encoderProblem_;
        queued_.push_back(std::move(frame));
    }
    changed_.notify_all();
    return drain();
}

QString StretchEncoder::finish(Source& source, const AVPacket* next) {
    stopEncoding();
    if (!encoderProblem_.isEmpty())
        return encoderProblem_;
    if (QString problem = drain(); !problem.isEmpty())
        return problem;
    if (!ordered_)
        return QString();
    if (const auto point = orderedRecoveryPoint(source, next)) {
        if (QString problem = placeBefore(point->sps, point->pocLsb); !problem.isEmpty())
            return problem;
    }
    for (Held& held : held_) {
        if (QString written = joiner_.writeVideo(std::move(held.packet), held.placed.pts,
                                                 held.placed.duration, held.key, nalLength_);
            !written.isEmpty())
            return written;
    }
    held_.clear();
    return QString();
}

QString StretchEncoder::placeBefore(const h264::Sps& next, int nextLsb) {
    const std::optional<h264::Sps>& own = own_;
    const int range = 1 << own->log2MaxPocLsb;
    const int nextRange = 1 << next.log2MaxPocLsb;
    // How the decoder derives the next count from the stretch's last one.
    const auto follows = [&](int last) {
        return (nextLsb > last && nextLsb - last < nextRange / 2) ||
               (last > nextLsb && last - nextLsb >= nextRange / 2);
    };
    int last = -1;
    const int preferred = (nextLsb + nextRange - 1) % nextRange;
    if (preferred < range && follows(preferred)) {
        last = preferred;
    } else {
        for (int candidate = range - 1; candidate >= 0 && last < 0; --candidate) {
            if (follows(candidate))
                last = candidate;
        }
    }
    if (last < 0)
        return QStringLiteral("the re-encoded pictures cannot be numbered to come before "
                              "the copied ones");
    const auto frames = int64_t(held_.size());
    for (int64_t j = 0; j < frames; ++j) {
        AVPacket* packet = held_[size_t(j)].packet.get();
        const int lsb = int(((last - (frames - 1 - j)) % range + range) % range);
        std::vector<QByteArray> changed;
        std::vector<QByteArrayView> nals = splitNals(packet->data, packet->size, 0);
        for (QByteArrayView& nal : nals) {
            if (h264::NalType(nal) != 1 && h264::NalType(nal) != 5)
                continue;
            QByteArray rewritten = h264::WithPocLsb(nal, *own, lsb);
            if (rewritten.isEmpty())
                return QStringLiteral("a re-encoded picture cannot be renumbered to come "
                                      "before the copied ones");
            changed.push_back(std::move(rewritten));
            nal = changed.back();
        }
        const QByteArray joined = joinNals(nals, 0);
        PacketPtr replaced = libav::NewPacket();
        if (!replaced || av_new_packet(replaced.get(), int(joined.size())) < 0 ||
            av_packet_copy_props(replaced.get(), packet) < 0)
            return QStringLiteral("out of memory");
        memcpy(replaced->data, joined.constData(), size_t(joined.size()));
        held_[size_t(j)].packet = std::move(replaced);
    }
    return QString();
}

QString StretchEncoder::drain() {
    std::vector<PacketPtr> made;
    {
        const std::lock_guard lock(mutex_);
        made.swap(made_);
        if (!encoderProblem_.isEmpty())
            return encoderProblem_;
    }
    for (PacketPtr& packet : made) {
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        const auto found = placed_.find(packet->pts);
        if (found == placed_.end())
            return QStringLiteral("the encoder gave back a picture it was not given");
        const Placed placed = found->second;
        placed_.erase(found);
        if (ordered_) { // written once the picture after the stretch is known
            if (key && !withHeaders(packet))
                return QStringLiteral("out of memory");
            held_.push_back(Held{std::move(packet), placed, key});
            continue;
        }
        if (QString written =
                joiner_.writeVideo(std::move(packet), placed.pts, placed.duration, key, nalLength_);
            !written.isEmpty())
            return written;
    }
    return QString();
}

bool StretchEncoder::withHeaders(PacketPtr& packet) {
    PacketPtr changed = libav::NewPacket();
    if (!changed || av_new_packet(changed.get(), int(headers_.size()) + packet->size) < 0 ||
        av_packet_copy_props(changed.get(), packet.get()) < 0)
        return false;
    memcpy(changed->data, headers_.constData(), size_t(headers_.size()));
    memcpy(changed->data + headers_.size(), packet->data, size_t(packet->size));
    packet = std::move(changed);
    return true;
}

} // namespace korvane::builtin
