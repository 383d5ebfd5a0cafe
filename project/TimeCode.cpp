/*
 * Converts between seconds and "hh:mm:ss.fff" texts, and reads and writes the plain numbers beside
 * them. Reading goes downwards: TimeCode::read calls ParseTimeCode, which cuts the text by
 * position and hands the pieces to ParseDecimalInteger and ParseDecimalNumber; a bad piece throws
 * ConversionError up through them. A TimeCode pairs a FileTime with its text: read keeps the text
 * it was given, while ofSeconds and the public constructors call FormatTimeCode. No state is kept
 * between calls.
 */
#include "project/TimeCode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace korvane {

namespace {

QString twoDigitField(long long value) {
    // printf "%.2d": at least two digits, the sign in front of them.
    return QString::asprintf("%.2lld", value);
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

QString FormatTimeCode(double seconds, const LocaleSeparators& separators) {
    // Fields are cut off, not rounded: 3725.5 s gives 1 hour, 62 total minutes less 60, and a rest
    // of 5.5 s, hence "01:02:05.500".
    const double hoursReal = std::trunc(seconds / 3600.0);
    const double minutesTotalReal = std::trunc(seconds / 60.0);
    // Out-of-range values (NaN, infinities, absurd magnitudes) would be
    // undefined when cast; clamp them so the function never fails.
    static constexpr double kLimit = 1e15;
    const auto toInteger = [](double v) -> long long {
        if (!(v == v))
            return 0;
        // With the limit at 1e15, 60 * hours is at most 6e16 and stays inside 64 bits.
        return static_cast<long long>(std::clamp(v, -kLimit, kLimit));
    };
    const long long hours = toInteger(hoursReal);
    const long long minutes = toInteger(minutesTotalReal) - 60 * hours;
    const double rest =
        seconds - (3600.0 * static_cast<double>(hours) + 60.0 * static_cast<double>(minutes));

    // Six places wide, so 5.5 becomes " 5.500"; the blank in front is turned into a zero below.
    // The point is always a point here, and so can be replaced by the locale's separator.
    QString secondsText = QString::asprintf("%6.3f", rest);
    secondsText.replace(u'.', separators.decimal);
    QString text = twoDigitField(hours) + separators.time + twoDigitField(minutes) +
                   separators.time + secondsText;
    text.replace(u' ', u'0');
    return text;
}

int ParseDecimalInteger(const QString& text) {
    const auto fail = [&text]() -> ConversionError {
        return ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size())
        throw fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            throw fail();
        value = value * 10 + (text[i].unicode() - u'0');
        // Checked at each digit, so a long row of digits cannot overflow the 64 bits. One more
        // than the largest int passes here because -2147483648 is valid; without the minus the
        // last check refuses it.
        if (value > std::int64_t{std::numeric_limits<int>::max()} + 1)
            throw fail();
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw fail();
    return static_cast<int>(value);
}

double ParseDecimalNumber(const QString& text, QChar decimalSeparator) {
    const auto fail = [&text]() -> ConversionError {
        return ConversionError(
            QStringLiteral("'%1' is not a valid floating point value").arg(text));
    };
    // Accepted: [sign] digits [separator digits] [E [sign] digits], with at
    // least one digit before the exponent. Rewritten in C form for from_chars.
    std::string c;
    c.reserve(static_cast<std::size_t>(text.size()));
    qsizetype i = 0;
    // A leading plus is skipped and not copied, because from_chars refuses one there; in the
    // exponent it is accepted.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            c += '-';
        ++i;
    }
    int mantissaDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++mantissaDigits)
        c += static_cast<char>(text[i].unicode());
    // Digits on both sides go into one count, so "5," and ",5" are numbers where the comma is the
    // separator, while a lone "," is not.
    if (i < text.size() && text[i] == decimalSeparator) {
        c += '.';
        for (++i; i < text.size() && isDigit(text[i]); ++i, ++mantissaDigits)
            c += static_cast<char>(text[i].unicode());
    }
    if (mantissaDigits == 0)
        throw fail();
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        c += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            c += static_cast<char>(text[i++].unicode());
        int exponentDigits = 0;
        for (; i < text.size() && isDigit(text[i]); ++i, ++exponentDigits)
            c += static_cast<char>(text[i].unicode());
        if (exponentDigits == 0)
            throw fail();
    }
    if (i != text.size())
        throw fail();
    double value = 0;
    const auto [end, error] = std::from_chars(c.data(), c.data() + c.size(), value);
    // The shape is right by now, but a value such as 1E999 does not fit a double; from_chars
    // reports that and it is refused too.
    if (error != std::errc() || end != c.data() + c.size())
        throw fail();
    return value;
}

double ParseTimeCode(const QString& text, const LocaleSeparators& separators) {
    QString t = text;
    t.replace(u' ', u'0');
    // FormatTimeCode writes 100 hours and more with a longer hours field;
    // the other fields follow it. Three or more digits before a separator
    // mark that form; twelve-character codes read exactly as before.
    qsizetype hourDigits = 0;
    while (hourDigits < t.size() && isDigit(t[hourDigits]))
        ++hourDigits;
    // How far the later fields move right: "100:02:03.500" has three hour digits, so shift is 1
    // and the minutes start at 4 instead of 3. Text of digits alone has no separator and keeps the
    // fixed places.
    const qsizetype shift = hourDigits > 2 && hourDigits < t.size() ? hourDigits - 2 : 0;
    long long hours = 0;
    if (shift == 0) {
        hours = ParseDecimalInteger(t.mid(0, 2));
    } else {
        // Digits only, so no sign; 15 digits keep 3600 * hours inside 64 bits.
        if (hourDigits > 15)
            throw ConversionError(
                QStringLiteral("'%1' is not a valid integer value").arg(t.left(hourDigits)));
        hours = t.left(hourDigits).toLongLong();
    }
    const long long minutes = ParseDecimalInteger(t.mid(3 + shift, 2));
    // Past the end mid gives an empty text, so "00:00:05" reads as "05." and is 5 s, whereas
    // "00:00" leaves no digit at all and throws.
    const double seconds = ParseDecimalNumber(
        t.mid(6 + shift, 2) + separators.decimal + t.mid(9 + shift, 3), separators.decimal);
    return static_cast<double>(3600 * hours + 60 * minutes) + seconds;
}

TimeCode::TimeCode(FileTime time, const LocaleSeparators& separators)
    : TimeCode(time, FormatTimeCode(time.seconds(), separators)) {}

TimeCode TimeCode::read(const QString& text, const LocaleSeparators& separators) {
    const double seconds = ParseTimeCode(text, separators);
    // The comparison is negated so that a NaN would be refused as well.
    if (!(std::abs(seconds) <= FileTime::kMaxSeconds))
        throw ConversionError(QStringLiteral("'%1' is not a valid time").arg(text));
    return TimeCode(FileTime::fromSeconds(seconds), text);
}

TimeCode TimeCode::ofSeconds(double seconds, const LocaleSeparators& separators) {
    const QString text = FormatTimeCode(seconds, separators);
    return TimeCode(FileTime::fromSeconds(seconds), text);
}

QString FormatDecimalSeconds(double value, const LocaleSeparators& separators) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero compares equal to 0 and ends here too, so "-0" is not written.
    if (value == 0)
        return QStringLiteral("0");

    // Round to 15 significant digits first; the form is then chosen on the
    // rounded digits, so 999999999999999.9 becomes 1E15.
    char buffer[64];
    // One digit before the point and 14 after it make the 15: 90.5 becomes 9.05000000000000e+01.
    // The longest result has 22 characters, so the buffer cannot run out.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string scientific(buffer, result.ptr);
    // Form: [-]d.dddddddddddddde[+-]xx
    const bool negative = scientific.front() == '-';
    const std::size_t mantissaStart = negative ? 1 : 0;
    const std::size_t ePos = scientific.find('e');
    std::string digits;
    for (std::size_t i = mantissaStart; i < ePos; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    // Leaves "905" of 90.5. The first digit stays whatever it is, since the forms below read
    // digits[0].
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString text;
    if (negative)
        text += u'-';
    if (exponent >= 15 || exponent < -5) {
        text += QChar(digits[0]);
        if (digits.size() > 1) {
            text += separators.decimal;
            text += QString::fromLatin1(digits.substr(1));
        }
        text += u'E';
        text += QString::number(exponent);
    } else if (exponent < 0) {
        text += u'0';
        text += separators.decimal;
        // 0.05 has exponent -2, so one zero goes between the separator and the digit 5.
        text += QString(-exponent - 1, u'0');
        text += QString::fromLatin1(digits);
    } else {
        // 90.5 has exponent 1 and so two integer digits, giving "90", separator, "5". For 1200 the
        // digits are "12" with four integer places, and two zeros are added back.
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            text += QString::fromLatin1(digits);
            text += QString(static_cast<qsizetype>(integerDigits - digits.size()), u'0');
        } else {
            text += QString::fromLatin1(digits.substr(0, integerDigits));
            text += separators.decimal;
            text += QString::fromLatin1(digits.substr(integerDigits));
        }
    }
    return text;
}

} // namespace korvane
