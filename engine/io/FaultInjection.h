// SPDX-License-Identifier: MIT
// The fault seam of the engine's disk I/O. Tests arm it to make the Nth read, write, sync or
// rename (renames and removals of files) from now on fail as a failing disk would (EIO); every
// DiskFile call and file-name operation passes through it. Disarmed, it costs one atomic load.
#pragma once

#include <cstdint>

namespace engine::faults {

enum class Op { Read, Write, Sync, Rename };

// Makes the nth call (1-based, counted from now) of op fail, and with times > 1 that many calls
// in a row from there (kForever: every later one, a disk that has died); nth 0 disarms op.
constexpr uint64_t kForever = UINT64_MAX;
void failNth(Op op, uint64_t nth, uint64_t times = 1);
// Disarms every op and resets the counters.
void reset();
// How many calls of op passed the seam since the last reset (for tests that loop over N).
uint64_t count(Op op);
// Called by the I/O code before each operation: true when this call must fail.
bool shouldFail(Op op);

} // namespace engine::faults
