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

QString X265Params(int level) {
    // No scene-cut keyframes or B-frames inside the stretch; no SEI with the encoder's
    // version and settings (nothing of the source's says it); one thread, as the other
    // encoders of a stretch use.
    QString params = QStringLiteral("scenecut=0:open-gop=0:bframes=0:ref=1:repeat-headers=1:"
                                    "annexb=1:info=0:frame-threads=1:pools=none:log-level=error");
    if (level > 0)
        params += QStringLiteral(":level-idc=%1").arg(level / 3);
    return params;
}

} // namespace korvane::hevc
