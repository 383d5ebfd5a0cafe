#pragma once

#include <QString>

#include <stdexcept>
#include <utility>

#include "project/FileTime.h"
#include "project/LocaleSeparators.h"

namespace korvane {

// A text that should hold a number does not. Raised by ParseTimeCode and by
// the other readers of numeric fields; its message is meant for the user.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Seconds -> "hh:mm:ss.fff" with the given separators. Rounding to thousandths
// happens in the seconds field only, so 59.9996 s gives "00:00:60.000".
QString FormatTimeCode(double seconds, const LocaleSeparators& separators = CurrentSeparators());

// "hh:mm:ss.fff" -> seconds. Characters 3, 6 and 9 are not examined; blanks
// count as "0"; throws ConversionError when a part is empty or not a number.
// An hours field of three or more digits (100 hours on, as FormatTimeCode
// writes it) is read whole, and the other fields after it.
double ParseTimeCode(const QString& text, const LocaleSeparators& separators = CurrentSeparators());

// A time code as the lists show it and the project file stores it, with the
// time it stands for, read once where the text enters the program. The text
// is kept as it came: a file read and saved again is the same bytes, even for
// texts the formatter would write differently ("00:00:60.000", another
// locale's separators, characters after the twelfth).
class TimeCode {
public:
    // The zero time code.
    TimeCode() : TimeCode(FileTime()) {}
    // The time formatted with the separators.
    explicit TimeCode(FileTime time, const LocaleSeparators& separators = CurrentSeparators());

    // Reads a time code as ParseTimeCode does, blanks counting as "0"; throws
    // ConversionError when it is none or lies beyond FileTime::kMaxSeconds.
    static TimeCode read(const QString& text,
                         const LocaleSeparators& separators = CurrentSeparators());
    // FormatTimeCode's text of the seconds (rounded in the seconds field only,
    // so 59.9996 s shows as "00:00:60.000") and the millisecond it stands for.
    static TimeCode ofSeconds(double seconds,
                              const LocaleSeparators& separators = CurrentSeparators());

    FileTime time() const { return time_; }
    const QString& text() const { return text_; }

    // Equal when the texts are: the text is what the file and the lists hold.
    friend bool operator==(const TimeCode& a, const TimeCode& b) { return a.text_ == b.text_; }

private:
    TimeCode(FileTime time, QString text) : time_(time), text_(std::move(text)) {}
    FileTime time_;
    QString text_;
};

// The shortest decimal text of a number with at most 15 significant digits,
// exponent form only from 1E15 on and below 1E-5.
QString FormatDecimalSeconds(double value,
                             const LocaleSeparators& separators = CurrentSeparators());

// Reads a whole decimal integer (optional sign, digits, 32 bits); throws
// ConversionError otherwise.
int ParseDecimalInteger(const QString& text);

// Reads a decimal number written with the given decimal separator; throws
// ConversionError otherwise.
double ParseDecimalNumber(const QString& text, QChar decimalSeparator);

} // namespace korvane
