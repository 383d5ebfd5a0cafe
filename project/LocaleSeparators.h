#pragma once

#include <QChar>

class QLocale;

namespace korvane {

// The time and decimal separators that time codes and decimal texts use. They
// are read once at program start from the user's locale; everything else asks
// CurrentSeparators() so that the whole program agrees on one pair.
struct LocaleSeparators {
    QChar time = u':';
    QChar decimal = u'.';

    static LocaleSeparators fromLocale(const QLocale& locale);
};

const LocaleSeparators& CurrentSeparators();
void SetCurrentSeparators(const LocaleSeparators& separators);

} // namespace korvane
