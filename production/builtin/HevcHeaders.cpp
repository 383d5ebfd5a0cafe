#include "production/builtin/HevcHeaders.h"

namespace korvane::hevc {

int NalTypeOf(QByteArrayView nal) {
    return nal.size() < 2 ? -1 : (uint8_t(nal[0]) >> 1) & 0x3F;
}

bool IsParameterSet(int type) {
    return type == kVps || type == kSps || type == kPps;
}

std::vector<QByteArray> ConfigurationParameterSets(QByteArrayView record) {
    const auto byte = [&](qsizetype at) { return uint8_t(record[at]); };
    if (record.size() < 23 || byte(0) != 1)
        return {};
    std::vector<QByteArray> sets;
    const int arrays = byte(22);
    qsizetype at = 23;
    for (int array = 0; array < arrays; ++array) {
        if (at + 3 > record.size())
            return {};
        const int count = (byte(at + 1) << 8) | byte(at + 2);
        at += 3;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > record.size())
                return {};
            const int length = (byte(at) << 8) | byte(at + 1);
            at += 2;
            if (at + length > record.size())
                return {};
            const QByteArrayView nal = record.sliced(at, length);
            if (IsParameterSet(NalTypeOf(nal)))
                sets.emplace_back(nal.data(), nal.size());
            at += length;
        }
    }
    return sets;
}

QByteArray AsBrokenLink(QByteArrayView nal) {
    QByteArray out(nal.data(), nal.size());
    if (NalTypeOf(nal) == kCra) // forbidden bit and the layer id's top bit stay
        out[0] = char((uint8_t(out[0]) & 0x81) | (kBlaWithLeading << 1));
    return out;
}

QString X265Params(int level, int threads) {
    // No scene-cut keyframes or B-frames inside the stretch; no SEI with the encoder's
    // version and settings (nothing of the source's says it). One picture at a time, its
    // rows on `threads` threads: frame threads would hold more pictures back, and no
    // lookahead either, which would hold a few dozen 1080p pictures for a stretch of a
    // few.
    QString params = QStringLiteral("scenecut=0:open-gop=0:bframes=0:ref=1:repeat-headers=1:"
                                    "annexb=1:info=0:frame-threads=1:rc-lookahead=0:"
                                    "log-level=error");
    params += threads > 1 ? QStringLiteral(":pools=%1:wpp=1").arg(threads)
                          : QStringLiteral(":pools=none");
    if (level > 0)
        params += QStringLiteral(":level-idc=%1").arg(level / 3);
    return params;
}

} // namespace korvane::hevc
