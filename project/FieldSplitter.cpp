/*
 * Cuts one line of text into fields in a single left-to-right pass, where each turn of the loop
 * takes one quoted or bare field and then the blanks and at most one separator after it.
 */
#include "project/FieldSplitter.h"

namespace korvane {

namespace {

// A NUL character is not blank, so it stays inside a bare field.
bool isBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

constexpr QChar kQuote = u'"';
constexpr QChar kSeparator = u'>';

} // namespace

QStringList SplitFields(QStringView line) {
    QStringList fields;
    const qsizetype n = line.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && isBlank(line[i]))
            ++i;
    };

    skipBlanks();
    while (i < n) {
        QString field;
        if (line[i] == kQuote) {
            ++i;
            // An unclosed quote takes the rest of the line.
            while (i < n) {
                if (line[i] == kQuote) {
                    if (i + 1 < n && line[i + 1] == kQuote) {
                        field += kQuote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && line[i] != kSeparator && !isBlank(line[i]))
                ++i;
            field = line.mid(start, i - start).toString();
        }
        fields.append(field);
        skipBlanks();
        // Blanks before the separator are already gone, so "a > b" gives two fields, as "a b"
        // does. In "a>>b" the second ">" starts an empty bare field, which gives "a", "" and "b".
        // A closing ">" as in "a>" adds its empty field here, because the loop ends.
        if (i < n && line[i] == kSeparator) {
            if (i == n - 1)
                fields.append(QString());
            ++i;
            skipBlanks();
        }
    }
    return fields;
}

} // namespace korvane
