#pragma once
#include <cstdint>

namespace vorkal {

// Every block of a job but the last holds exactly this many bytes; the decoder relies on it.
constexpr std::int32_t BlockSize = 8388608;

} // namespace vorkal
