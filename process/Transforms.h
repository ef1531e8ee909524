#pragma once
#include "process/Format.h"

#include <cstdint>

namespace vorkal {

// Reversible rewrites of one block that keep its length, chosen per file by its TTransform.
// A is the block (N bytes, in place), W a scratch buffer of at least N bytes.
// CallBase is the file offset of the block's first byte; the call filter advances it by one
// block length after every block, wrapping modulo 2^32.

void E8Forward(std::uint8_t* A, std::int32_t N, std::uint32_t& CallBase);
void E8Inverse(std::uint8_t* A, std::int32_t N, std::uint32_t& CallBase);
// Delta is one of the three delta transforms, which differ in their lanes.
void DeltaForward(std::uint8_t* A, std::uint8_t* W, std::int32_t N, TTransform Delta);
void DeltaInverse(std::uint8_t* A, std::uint8_t* W, std::int32_t N, TTransform Delta);
void Unsplit4(std::uint8_t* A, std::uint8_t* W, std::int32_t N);

// What the compressor applies before coding and the decompressor after decoding.
void ForwardTransform(TTransform Transform, std::uint8_t* A, std::uint8_t* W, std::int32_t N, std::uint32_t& CallBase);
void InverseTransform(TTransform Transform, std::uint8_t* A, std::uint8_t* W, std::int32_t N, std::uint32_t& CallBase);

} // namespace vorkal
