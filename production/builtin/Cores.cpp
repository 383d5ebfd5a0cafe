/*
 * Sizes thread pools from the scheduler's affinity mask, kept within fixed bounds.
 */
#include "production/builtin/Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace korvane::builtin {

int CoresAvailable() {
    constexpr int kMost = 4;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0
                          ? CPU_COUNT(&set)
                          : int(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0 when the count is unknown; that becomes 1.
    return std::clamp(cores, 1, kMost);
}

} // namespace korvane::builtin
