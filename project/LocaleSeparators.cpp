#include "project/LocaleSeparators.h"

#include <QLocale>
#include <QRegularExpression>

namespace korvane {

namespace {
LocaleSeparators g_separators;
}

LocaleSeparators LocaleSeparators::fromLocale(const QLocale& locale) {
    LocaleSeparators result;
    // QLocale has no direct time separator; take the first character between
    // the hour and minute fields of the locale's short time format.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour >= 0) {
        qsizetype i = hour;
        while (i < format.size() && (format[i] == u'h' || format[i] == u'H'))
            ++i;
        if (i < format.size() && format[i] != u'm' && !format[i].isLetter() && !format[i].isSpace())
            result.time = format[i];
    }
    const QString decimal = locale.decimalPoint();
    if (!decimal.isEmpty() && decimal.size() == 1)
        result.decimal = decimal[0];
    return result;
}

const LocaleSeparators& CurrentSeparators() {
    return g_separators;
}

void SetCurrentSeparators(const LocaleSeparators& separators) {
    g_separators = separators;
}

} // namespace korvane
