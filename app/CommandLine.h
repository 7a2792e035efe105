// SPDX-License-Identifier: MIT
// The two questions a shell user may ask the program before it starts its windows: --version and
// --help. Answered on standard output without a display; every other command line starts the
// program as before.
#pragma once

#include <optional>

namespace app {

// The exit status when argv is exactly one of the two questions (after answering it), nothing
// otherwise.
std::optional<int> answerCommandLine(int argc, const char *const argv[]);

} // namespace app
