#pragma once

#include <compare>
#include <cstdint>

namespace korvane {

// A time on a source file's own clock (0 = the file's start), in whole
// milliseconds: the step of the time codes the lists show and the project
// stores, so every time code converts to one exactly and back. Sums and
// differences of marks stay exact, where seconds in a double would carry
// binary noise into comparisons and plans.
class FileTime {
public:
    constexpr FileTime() = default;

    static constexpr FileTime fromMilliseconds(std::int64_t milliseconds) {
        return FileTime(milliseconds);
    }
    // The nearest millisecond, rounded as a time code's seconds are: on the
    // exact binary value, so fromSeconds(x) equals the time code of x read back.
    // NaN gives 0; values beyond kMaxSeconds are clamped to it.
    static FileTime fromSeconds(double seconds);

    // The largest magnitude a FileTime holds: about 285 years, far beyond any
    // file, and small enough that sums of a few of them cannot overflow.
    static constexpr double kMaxSeconds = 9e12;

    constexpr std::int64_t milliseconds() const { return milliseconds_; }
    constexpr double seconds() const { return double(milliseconds_) / 1000.0; }

    // The time in ticks of numerator/denominator seconds (a libav time base),
    // the nearest tick, halves away from zero; exact integer arithmetic.
    // A time base with a zero or negative part gives 0.
    std::int64_t inTicks(int numerator, int denominator) const;

    constexpr bool isNegative() const { return milliseconds_ < 0; }
    constexpr bool isZero() const { return milliseconds_ == 0; }

    friend constexpr FileTime operator+(FileTime a, FileTime b) {
        return FileTime(a.milliseconds_ + b.milliseconds_);
    }
    friend constexpr FileTime operator-(FileTime a, FileTime b) {
        return FileTime(a.milliseconds_ - b.milliseconds_);
    }
    constexpr FileTime& operator+=(FileTime other) {
        milliseconds_ += other.milliseconds_;
        return *this;
    }
    constexpr FileTime& operator-=(FileTime other) {
        milliseconds_ -= other.milliseconds_;
        return *this;
    }
    friend constexpr auto operator<=>(FileTime, FileTime) = default;
    friend constexpr bool operator==(FileTime, FileTime) = default;

private:
    constexpr explicit FileTime(std::int64_t milliseconds) : milliseconds_(milliseconds) {}
    std::int64_t milliseconds_ = 0;
};

} // namespace korvane
