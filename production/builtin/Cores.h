#pragma once

// How many cores the engine's decoder and encoders may use.

namespace korvane::builtin {

// The threads a decoder or encoder of the engine runs on: the cores this process may use
// (its affinity: a run pinned with taskset gets what it was given, not the machine's
// count), at least 1 and at most 4. Each thread holds pictures of its own, and a stretch
// of a few pictures gains little from more.
int CoresAvailable();

} // namespace korvane::builtin
