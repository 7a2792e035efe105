// SPDX-License-Identifier: MIT
// The seam that makes the engine's disk I/O fail on purpose in tests.
#include "io/FaultInjection.h"

#include <atomic>

namespace engine::faults {

namespace {

// Numbers the calls of each Op and fails those that fall in the window failNth sets. An Op's value
// is its index here, so kOps must match the enum, and counting goes on while disarmed.
constexpr int kOps = 4;
std::atomic<uint64_t> g_count[kOps];
std::atomic<uint64_t> g_failAt[kOps];
std::atomic<uint64_t> g_failUntil[kOps]; // the last call of the run that fails
std::atomic<bool> g_armed{false};

} // namespace

void failNth(Op op, uint64_t nth, uint64_t times)
{
    const int i = static_cast<int>(op);
    g_failAt[i] = nth == 0 ? 0 : g_count[i] + nth;
    const uint64_t first = g_failAt[i];
    // After 5 calls, nth 2 with times 3 fails calls 7 to 9. A run that would pass UINT64_MAX, as
    // kForever does, ends there.
    g_failUntil[i] = times == 0 ? first : (times > UINT64_MAX - first ? UINT64_MAX : first + times - 1);
    bool armed = false;
    for (int k = 0; k < kOps; ++k)
        armed = armed || g_failAt[k] != 0;
    g_armed = armed;
}

void reset()
{
    for (int k = 0; k < kOps; ++k) {
        g_count[k] = 0;
        g_failAt[k] = 0;
        g_failUntil[k] = 0;
    }
    g_armed = false;
}

uint64_t count(Op op)
{
    return g_count[static_cast<int>(op)];
}

bool shouldFail(Op op)
{
    const int i = static_cast<int>(op);
    const uint64_t n = ++g_count[i];
    if (!g_armed.load(std::memory_order_relaxed))
        return false;
    return g_failAt[i] != 0 && n >= g_failAt[i] && n <= g_failUntil[i];
}

} // namespace engine::faults
