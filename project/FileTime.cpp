#include "project/FileTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvane {

FileTime FileTime::fromSeconds(double seconds) {
    if (std::isnan(seconds))
        return FileTime();
    seconds = std::clamp(seconds, -kMaxSeconds, kMaxSeconds);
    // Decimal rounding of the exact binary value, as "%.3f" does: 0.0005 (a
    // little above in binary) gives 1 ms, 1.0005 (a little below) gives 1000 ms.
    // Multiplying by 1000 first would round some of these the other way.
    char buffer[48];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    std::int64_t value = 0;
    bool negative = false;
    for (const char* c = buffer; c != written.ptr; ++c) {
        if (*c == '-')
            negative = true;
        else if (*c >= '0' && *c <= '9')
            value = value * 10 + (*c - '0');
    }
    return FileTime(negative ? -value : value);
}

std::int64_t FileTime::inTicks(int numerator, int denominator) const {
    if (numerator <= 0 || denominator <= 0)
        return 0;
    // milliseconds * denominator / (1000 * numerator), rounded to nearest.
    const __int128 scaled = __int128(milliseconds_) * denominator;
    const __int128 divisor = __int128(1000) * numerator;
    const __int128 half = divisor / 2;
    const __int128 ticks = scaled >= 0 ? (scaled + half) / divisor : -((-scaled + half) / divisor);
    return std::int64_t(ticks);
}

} // namespace korvane
