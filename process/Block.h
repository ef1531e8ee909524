#pragma once
#include <cstdint>

// Every block of a job but the last holds exactly this many bytes; the decoder relies on it.
constexpr std::int32_t BlockSize = 8388608;
