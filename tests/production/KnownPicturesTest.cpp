// The pictures resolving marks remembers for the segments after: what it answers must be
// what a read of its own would have given, and it must not answer where reads left a gap.

#include "production/builtin/Source.h"

#include <gtest/gtest.h>

using namespace korvane::builtin;

namespace {

// Pictures at slots from..to, each at ten ticks a slot.
std::map<int64_t, int64_t> pictures(int64_t from, int64_t to) {
    std::map<int64_t, int64_t> seen;
    for (int64_t slot = from; slot <= to; ++slot)
        seen[slot] = slot * 10;
    return seen;
}

TEST(KnownPictures, AnswersOnlyWithinWhatWasReadWhole) {
    KnownPictures known;
    known.add(pictures(0, 20), 0, 20);
    known.add(pictures(30, 50), 30, 50);
    struct Case {
        int64_t from, to;
        bool answered;
    } const cases[] = {
        {0, 10, true},   // inside one read
        {5, 19, true},   // up to its last anchor, which lies past `to`
        {5, 20, false},  // the picture after `to` was not read
        {15, 35, false}, // across the gap between the reads
        {-1, 5, false},  // before the first read
        {40, 60, false}, // past the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        const auto answer = known.between(c.from, c.to);
        ASSERT_EQ(answer.has_value(), c.answered);
        if (!answer)
            continue;
        // From `from` on, and the first picture after `to`, with their own times.
        EXPECT_EQ(*answer, pictures(c.from, c.to + 1));
    }
    // A read that overlaps both joins them into one stretch.
    known.add(pictures(18, 32), 18, 32);
    EXPECT_EQ(known.between(15, 35), pictures(15, 36));
}

TEST(KnownPictures, ReadsWithHolesAnswerWithTheHole) {
    // Slots 8 to 11 hold no picture: the first after `to` is the one after the hole.
    std::map<int64_t, int64_t> seen = pictures(0, 20);
    for (int64_t slot = 8; slot <= 11; ++slot)
        seen.erase(slot);
    KnownPictures known;
    known.add(seen, 0, 20);
    std::map<int64_t, int64_t> expected = pictures(4, 7);
    expected[12] = 120;
    EXPECT_EQ(known.between(4, 7), expected);
}

} // namespace
