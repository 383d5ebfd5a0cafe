/*
 * Checks the conversions between seconds, time code texts and whole-millisecond times. Formatting
 * and parsing are first tested apart with tables of cases, then together by reading back what was
 * formatted. The FileTime tests use that formatter and parser as their reference, so an error in
 * either can show up there too. Time codes and decimal seconds get their separators as an
 * argument, mostly kPoint, with kComma for the locale cases.
 */
#include "project/TimeCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace korvane;

namespace {

// The time separator comes first, the decimal separator second; swapping them would turn 5.5 s
// into "00.00.05:500".
const LocaleSeparators kPoint{u':', u'.'};
const LocaleSeparators kComma{u':', u','};

struct FormatCase {
    double seconds;
    const char* expected;
};

// Adds nothing to the base class; the separate name is what ties a table of cases to its own
// TEST_P.
class FormatTimeCodeTest : public testing::TestWithParam<FormatCase> {};

// Converted to std::string so that the comparison is by content and a failure prints readable
// text.
TEST_P(FormatTimeCodeTest, WritesFixedLayout) {
    EXPECT_EQ(FormatTimeCode(GetParam().seconds, kPoint).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTimeCodeTest,
    testing::Values(FormatCase{0, "00:00:00.000"}, FormatCase{5.5, "00:00:05.500"},
                    FormatCase{3661.25, "01:01:01.250"}, FormatCase{3723.456, "01:02:03.456"},
                    // Rounding stays in the seconds field and is not carried.
                    FormatCase{59.9996, "00:00:60.000"}, FormatCase{3599.9996, "00:59:60.000"},
                    FormatCase{0.0004, "00:00:00.000"}, FormatCase{0.0005, "00:00:00.001"},
                    FormatCase{359999.999, "99:59:59.999"},
                    // From 100 hours on the hours field grows.
                    FormatCase{360000, "100:00:00.000"}, FormatCase{362439.5, "100:40:39.500"},
                    // Negative times carry their own signs; no time code.
                    FormatCase{-5.5, "00:00:-5.500"}, FormatCase{-65.5, "00:-01:-5.500"}));

TEST(FormatTimeCode, UsesLocaleSeparators) {
    EXPECT_EQ(FormatTimeCode(5.5, kComma), QStringLiteral("00:00:05,500"));
    EXPECT_EQ(FormatTimeCode(3723.456, LocaleSeparators{u'.', u','}),
              QStringLiteral("01.02.03,456"));
}

// Only a text that is not empty is asked for; what it says for such values is left open.
TEST(FormatTimeCode, NeverFailsOnAbsurdValues) {
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_FALSE(FormatTimeCode(v, kPoint).isEmpty());
}

struct ParseCase {
    const char* text;
    double expected;
};

class ParseTimeCodeTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTimeCodeTest, ReadsSeconds) {
    EXPECT_DOUBLE_EQ(ParseTimeCode(QString::fromUtf8(GetParam().text), kPoint),
                     GetParam().expected);
}

// Parts are found by position, so any character may stand between them, as in "01x02y03z456".
// Blanks count as zeros: " 1: 2: 3. 45" is 3600 + 120 + 3 + 0.045 = 3723.045. A seconds part of 60
// is accepted, so "00:01:60.000" is 120, and text after the milliseconds is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTimeCodeTest,
    testing::Values(ParseCase{"00:00:00.000", 0}, ParseCase{"00:01:60.000", 120},
                    ParseCase{"01x02y03z456", 3723.456}, ParseCase{"            ", 0},
                    ParseCase{" 1: 2: 3. 45", 3723.045}, ParseCase{"00:00:05,500", 5.5},
                    ParseCase{"00:00:05.500 and more", 5.5}, ParseCase{"00:00:60.000", 60},
                    ParseCase{"99:59:59.999", 359999.999},
                    // 100 hours and more: the hours field is as long as its digits.
                    ParseCase{"100:00:00.000", 360000}, ParseCase{"100:40:39.500", 362439.5},
                    ParseCase{"123456:07:08.009", 444442028.009},
                    ParseCase{"100:00:00.000 and more", 360000},
                    // Shorter texts give shorter parts.
                    ParseCase{"00:00:05", 5}, ParseCase{"-1:00:00.000", -3600}));

// A missing milliseconds part is allowed, but a missing seconds part is not, so "00:00" and
// "100:00" throw. The last text has only digits in its hours, but too many for the number to be
// accepted.
TEST(ParseTimeCode, RaisesConversionErrorForNonNumbers) {
    for (const char* text :
         {"", "0", "ab:00:00.000", "00:cd:00.000", "00:00:ef.000", "00:00:00.0x0", "00:00",
          "100:xx:00.000", "100:00", "1000000000000000:00:00.000"}) {
        EXPECT_THROW(ParseTimeCode(QString::fromUtf8(text), kPoint), ConversionError) << text;
    }
}

TEST(ParseTimeCode, CommaLocaleReadsBothSeparators) {
    EXPECT_DOUBLE_EQ(ParseTimeCode(QStringLiteral("00:00:05.500"), kComma), 5.5);
    EXPECT_DOUBLE_EQ(ParseTimeCode(QStringLiteral("00:00:05,500"), kComma), 5.5);
}

// Formatting keeps whole milliseconds, so up to half of one is lost, which is the tolerance here.
// 59.9996 becomes "00:00:60.000" and reads back as 60, off by 0.0004.
TEST(ParseTimeCode, ReadsBackEveryFormattedTime) {
    for (double seconds : {0.0, 0.001, 1.5, 59.9996, 61.25, 3599.9996, 86399.5, 359999.999,
                           359999.9996, 360000.0, 362439.5, 36000000.25}) {
        const double back = ParseTimeCode(FormatTimeCode(seconds, kPoint), kPoint);
        EXPECT_NEAR(back, seconds, 0.0005) << seconds;
    }
}

TEST(ParseTimeCode, ConversionErrorNamesTheText) {
    try {
        ParseTimeCode(QString(), kPoint);
        // Reached only if nothing was thrown; without it the test would pass on a parser that
        // accepts the empty text.
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "'' is not a valid integer value");
    }
}

struct DecimalCase {
    double value;
    const char* expected;
};

class DecimalSecondsTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalSecondsTest, ShortestText) {
    EXPECT_EQ(FormatDecimalSeconds(GetParam().value, kPoint).toStdString(), GetParam().expected);
}

// At most 15 significant digits are written, without trailing zeros. 123456789012345 just fits,
// while 1e15 needs 16 digits and turns to the exponent form. On the small side 0.00001 is still
// written out and 0.0000099 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalSecondsTest,
    testing::Values(DecimalCase{62.5, "62.5"}, DecimalCase{3600, "3600"}, DecimalCase{0, "0"},
                    DecimalCase{0.1, "0.1"}, DecimalCase{12.5, "12.5"}, DecimalCase{-2.25, "-2.25"},
                    DecimalCase{1.0 / 3, "0.333333333333333"},
                    DecimalCase{2.0 / 3, "0.666666666666667"}, DecimalCase{0.00001, "0.00001"},
                    DecimalCase{0.0000099, "9.9E-6"},
                    DecimalCase{123456789012345, "123456789012345"}, DecimalCase{1e15, "1E15"},
                    DecimalCase{1.5e20, "1.5E20"},
                    // Rounded to 15 digits before the form is chosen.
                    DecimalCase{999999999999999.9, "1E15"}, DecimalCase{100.0, "100"},
                    DecimalCase{62.499999999999993, "62.5"}));

// The exponent form takes the locale's decimal separator as well.
TEST(DecimalSeconds, UsesLocaleDecimalSeparator) {
    EXPECT_EQ(FormatDecimalSeconds(62.5, kComma), QStringLiteral("62,5"));
    EXPECT_EQ(FormatDecimalSeconds(1.5e-7, kComma), QStringLiteral("1,5E-7"));
}

// The limits are those of a 32-bit int: 2147483647 is read and 2147483648 throws. Signs are
// allowed, but blanks, hexadecimal prefixes and a sign alone are not.
TEST(ParseDecimalInteger, AcceptsOnlyWholeDecimalNumbers) {
    EXPECT_EQ(ParseDecimalInteger(QStringLiteral("0")), 0);
    EXPECT_EQ(ParseDecimalInteger(QStringLiteral("2")), 2);
    EXPECT_EQ(ParseDecimalInteger(QStringLiteral("-7")), -7);
    EXPECT_EQ(ParseDecimalInteger(QStringLiteral("+7")), 7);
    EXPECT_EQ(ParseDecimalInteger(QStringLiteral("2147483647")), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has no
    // plain int literal.
    EXPECT_EQ(ParseDecimalInteger(QStringLiteral("-2147483648")), -2147483647 - 1);
    for (const char* bad :
         {"", "-", "1.5", "0x10", "$10", " 1", "1 ", "2147483648", "99999999999999999999"})
        EXPECT_THROW(ParseDecimalInteger(QString::fromUtf8(bad)), ConversionError) << bad;
}

} // namespace

// Seconds become the millisecond their time code shows: decimal rounding of the
// exact binary value, where multiplying by 1000 first rounds some halves wrongly.
TEST(FileTime, FromSecondsMatchesTheTimeCode) {
    for (double seconds : {0.0, 0.0004, 0.0005, 1.0005, 2.0005, 59.9996, 0.1 + 0.2, 1001.0 / 30000,
                           3599.9996, 362439.5, 1e7 + 0.0015, -5.5}) {
        SCOPED_TRACE(seconds);
        const FileTime time = FileTime::fromSeconds(seconds);
        // Negative times are left out of the reading back, since their format puts a sign in more
        // than one field and is no time code. The check after this one holds for them too.
        if (seconds >= 0) {
            // Exact equality is meant: both sides must arrive at the same millisecond, not just at
            // close values.
            EXPECT_EQ(time.seconds(), ParseTimeCode(FormatTimeCode(seconds, kPoint), kPoint));
        }
        EXPECT_EQ(TimeCode::ofSeconds(seconds, kPoint).time(), time);
    }
    // A value that is not a number becomes the zero time, and values out of range stop at the
    // limit of their sign.
    EXPECT_EQ(FileTime::fromSeconds(std::numeric_limits<double>::quiet_NaN()), FileTime());
    EXPECT_EQ(FileTime::fromSeconds(1e300).seconds(), FileTime::kMaxSeconds);
    EXPECT_EQ(FileTime::fromSeconds(-1e300).seconds(), -FileTime::kMaxSeconds);
}

TEST(FileTime, TicksOfATimeBaseAreTheNearest) {
    struct Case {
        std::int64_t milliseconds;
        int numerator, denominator;
        std::int64_t ticks;
    };
    // The base is numerator/denominator seconds per tick, so ticks are milliseconds * denominator
    // / (1000 * numerator): 1500 * 90000 / 1000 = 135000. A numerator of 0 would divide by zero
    // and has to give 0 ticks.
    const Case cases[] = {
        {1500, 1, 90000, 135000},
        {1500, 1, 1000, 1500},
        {1000, 1001, 30000, 30},                          // 29.97 frames: 29.97 rounds up
        {3003, 1001, 30000, 90},                          // exactly 90 frames
        {1, 1, 25, 0},                                    // 0.025 of a frame
        {20, 1, 25, 1},                                   // half a frame rounds away from zero
        {-20, 1, 25, -1},                                 // and so does a negative half
        {360000000 * 1000LL, 1, 90000, 32400000000000LL}, // 100000 hours, no overflow
        {1000, 0, 25, 0},                                 // no time base
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(FileTime::fromMilliseconds(c.milliseconds).inTicks(c.numerator, c.denominator),
                  c.ticks);
    }
}

TEST(TimeCode, KeepsItsTextAndTheTimeItStandsFor) {
    struct Case {
        const char* text;
        std::int64_t milliseconds;
    };
    // Texts the formatter would write otherwise, and blanks from a mark.
    const Case cases[] = {{"00:00:60.000", 60000},      {"00:59:60.000", 3600000},
                          {"00:00:05,500", 5500},       {"01x02y03z456", 3723456},
                          {"100:40:39.500", 362439500}, {"00: 1: 5. 5 ", 65050},
                          {"            ", 0},          {"00:00:00.001 and more", 1}};
    // The text must come back unchanged even where the formatter would write another one. In "00:
    // 1: 5. 5 " the blanks count as zeros, so the last part is 050 and the time is 60000 + 5000 +
    // 50 = 65050 ms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TimeCode code = TimeCode::read(QString::fromUtf8(c.text), kPoint);
        EXPECT_EQ(code.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(code.time().milliseconds(), c.milliseconds);
    }
    // The same minute has two texts: made from seconds, 59.9996 keeps its uncarried 60, while made
    // from 60000 whole milliseconds it is written as "00:01:00.000".
    EXPECT_EQ(TimeCode::ofSeconds(59.9996, kPoint).text(), QStringLiteral("00:00:60.000"));
    EXPECT_EQ(TimeCode(FileTime::fromMilliseconds(60000), kPoint).text(),
              QStringLiteral("00:01:00.000"));
    EXPECT_EQ(TimeCode(FileTime::fromMilliseconds(5500), kComma).text(),
              QStringLiteral("00:00:05,500"));
    // Reading checks the text at once, so a TimeCode never holds one of these.
    for (const char* bad : {"", "1:2", "00:0x:00.000", "999999999999999:00:00.000"})
        EXPECT_THROW(TimeCode::read(QString::fromUtf8(bad), kPoint), ConversionError) << bad;
}
