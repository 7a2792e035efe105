// SPDX-License-Identifier: MIT
// How many places of a block the title search tests at a time: 32 on processors with AVX2, else
// 16 (a rare anchor byte is then looked for with memchr). Tests turn the wide lanes off to cover
// the other ways on any processor.
#pragma once

namespace engine::search {

// Whether the wide lanes are used: the processor has them and they are allowed.
bool wideLanes() noexcept;
// Allows (the default) or forbids the wide lanes.
void allowWideLanes(bool allow) noexcept;

} // namespace engine::search
