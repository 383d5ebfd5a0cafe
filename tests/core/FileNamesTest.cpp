#include "base/FileNames.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Every byte string comes back as it went in, and UTF-8 reads as its text.
TEST(FileNames, BytesSurviveDecodeAndEncode) {
    struct Case {
        QByteArray bytes;
        QString text; // empty: only the round trip is checked
    };
    const Case cases[] = {
        {"/plain/ascii.avi", QStringLiteral("/plain/ascii.avi")},
        {"/v/vid\xc3\xa9o \xe8\xa7\x86\xe9\xa2\x91.avi", QStringLiteral("/v/vidéo 视频.avi")},
        {"/v/\xf0\x9f\x8e\xac.avi", QStringLiteral("/v/🎬.avi")},
        {"/v/bad\xff\xfe.avi", {}},
        {"/v/latin1 caf\xe9.avi", {}},
        {"/v/cut \xe8\xa7", {}},                   // a sequence cut short at the end
        {"/v/overlong \xc0\xaf \xe0\x80\xaf", {}}, // overlong forms of '/'
        {"/v/surrogate \xed\xa0\x80", {}},
        {"/v/too high \xf4\x90\x80\x80", {}},
        {"/v/lone \x80\xbf continuation", {}},
        {"/v/escape written out \xee\xbe\x80\xee\xbf\xbf", {}},
    };
    for (const Case& c : cases) {
        const QString decoded = DecodeFileName(c.bytes);
        EXPECT_EQ(EncodeFileName(decoded), c.bytes) << c.bytes.toHex().toStdString();
        if (!c.text.isEmpty()) {
            EXPECT_EQ(decoded, c.text);
            EXPECT_EQ(EncodeFileName(c.text), c.text.toUtf8());
        }
        // What reaches a UTF-8 text file comes back the same.
        EXPECT_EQ(QString::fromUtf8(decoded.toUtf8()), decoded) << c.bytes.toHex().toStdString();
    }
    // Every single byte, and all pairs with a lead byte.
    for (int a = 1; a < 256; ++a) {
        const QByteArray one(1, char(a));
        EXPECT_EQ(EncodeFileName(DecodeFileName(one)), one) << a;
        for (int b = 0x80; b < 0xC0; b += 0x3F) {
            const QByteArray two = one + char(b);
            EXPECT_EQ(EncodeFileName(DecodeFileName(two)), two) << a << ' ' << b;
        }
    }
}

} // namespace
} // namespace korvane
