#pragma once

#include <QString>

#include <ostream>

// Readable failure messages for Qt text in GoogleTest assertions (found by
// argument lookup, so it lives in QString's namespace).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
