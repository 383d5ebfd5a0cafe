/*
 * Turns file name bytes into a QString and back, one code point at a time. DecodeFileName asks
 * decodeSequence for a well-formed sequence at each byte above ASCII and falls back to an escape
 * for that single byte; EncodeFileName turns escapes into their bytes and hands the rest to
 * appendUtf8. Both directions must agree on the range that isEscape tests.
 */
#include "base/FileNames.h"

namespace korvane {

namespace {

// Byte 0xE9 becomes U+EFE9, and subtracting the base gives 0xE9 again.
constexpr char32_t kEscapeBase = 0xEF00; // + byte, for bytes 0x80..0xFF
constexpr char32_t kEscapeFirst = 0xEF80;
constexpr char32_t kEscapeLast = 0xEFFF;

bool isEscape(char32_t c) {
    return c >= kEscapeFirst && c <= kEscapeLast;
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length and value of a well-formed UTF-8 sequence at bytes[i] (not
// overlong, no surrogate, at most U+10FFFF); 0 when there is none.
qsizetype decodeSequence(QByteArrayView bytes, qsizetype i, char32_t& value) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    qsizetype length = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past
    // U+10FFFF, so no branch takes them.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[i + k]);
        if (!isContinuation(byte))
            return 0;
        // E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 is overlong, ED A0 80 is the surrogate
    // U+D800, F4 90 80 80 is U+110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

QString DecodeFileName(QByteArrayView bytes) {
    QString name;
    name.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            name += QChar(byte);
            ++i;
            continue;
        }
        char32_t value = 0;
        const qsizetype length = decodeSequence(bytes, i, value);
        // The bytes EE BE 80 spell U+EF80 itself; taken as text, they would encode to the one byte
        // 0x80, so they become three escapes.
        if (length > 0 && !isEscape(value)) {
            const char32_t one[1] = {value};
            name += QString::fromUcs4(one, 1);
            i += length;
            continue;
        }
        // Not UTF-8, or an escape character written out: keep the byte itself.
        name += QChar(char16_t(kEscapeBase + byte));
        ++i;
    }
    return name;
}

// Not a full inverse: a QString holding U+EFC3 U+EFA9 encodes to C3 A9, which decodes to U+00E9.
QByteArray EncodeFileName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), name[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD; // a lone surrogate has no bytes; UTF-8 writers do the same
        }
        if (isEscape(c))
            bytes += char(c - kEscapeBase);
        else
            appendUtf8(bytes, c);
    }
    return bytes;
}

} // namespace korvane
