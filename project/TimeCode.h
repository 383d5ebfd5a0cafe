#pragma once

#include <QString>

#include <stdexcept>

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
