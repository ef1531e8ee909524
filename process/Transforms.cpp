/*
 * Rewrites a block of bytes before coding and restores it after decoding. ForwardTransform and
 * InverseTransform choose the routine by TTransform: the call filter adds or subtracts a running
 * file position, the delta transforms sort bytes into the lanes LanesOf gives and store
 * differences, and LaneMerge does work only on the inverse side. Blocks must pass in file order
 * with the same starting CallBase on both sides, because the filter's result depends on it; the
 * delta transforms carry nothing from one block to the next.
 */
#include "process/Transforms.h"
#include "process/Block.h"

namespace vorkal {

namespace {

// Lane starts in the order their bytes follow each other in the split sequence.
struct TLanes {
    int Stride, Count;
    int Start[4];
};

// The lanes of each delta transform; no other transform has any.
const TLanes& LanesOf(TTransform Delta)
{
    // Only the first Count starts are read. With four lanes and N = 6 the split order of the
    // indices is 0, 4, then 2, then 1, 5, then 3.
    static constexpr TLanes One{1, 1, {0}}, Two{2, 2, {0, 1}}, Four{4, 4, {0, 2, 1, 3}};
    switch (Delta) {
    case TTransform::DeltaTwoLanes:
        return Two;
    case TTransform::DeltaFourLanes:
        return Four;
    default:
        return One;
    }
}

} // namespace

void E8Forward(std::uint8_t* A, std::int32_t N, std::uint32_t& CallBase)
{
    // The bound keeps all four operand bytes inside the block, so an 0xE8 among the last four
    // bytes stays as it is. N is signed: below 5 the loop does not run.
    for (std::int32_t i = 0; i < N - 4;) {
        if (A[i] != 0xE8) {
            ++i;
            continue;
        }
        std::uint32_t v = A[i + 1] | A[i + 2] << 8 | A[i + 3] << 16 | std::uint32_t(A[i + 4]) << 24;
        // Calls to one target from different places hold different displacements; adding the
        // position makes them equal. At position 16 the operand 00 01 00 00 is 0x100, becomes
        // 0x110 and is stored high byte first, as 00 00 01 10.
        v += CallBase + std::uint32_t(i);
        A[i + 1] = std::uint8_t(v >> 24);
        A[i + 2] = std::uint8_t(v >> 16);
        A[i + 3] = std::uint8_t(v >> 8);
        A[i + 4] = std::uint8_t(v);
        i += 5;
    }
    CallBase += BlockSize;
}

void E8Inverse(std::uint8_t* A, std::int32_t N, std::uint32_t& CallBase)
{
    // Stops at the same 0xE8 bytes as the forward scan: that one changed only operands.
    for (std::int32_t i = 0; i < N - 4;) {
        if (A[i] != 0xE8) {
            ++i;
            continue;
        }
        std::uint32_t v = std::uint32_t(A[i + 1]) << 24 | A[i + 2] << 16 | A[i + 3] << 8 | A[i + 4];
        // Unsigned wraparound makes this the exact reverse of the forward sum, even where that
        // passed 2^32.
        v -= CallBase + std::uint32_t(i);
        A[i + 1] = std::uint8_t(v);
        A[i + 2] = std::uint8_t(v >> 8);
        A[i + 3] = std::uint8_t(v >> 16);
        A[i + 4] = std::uint8_t(v >> 24);
        i += 5;
    }
    CallBase += BlockSize;
}

void DeltaForward(std::uint8_t* A, std::uint8_t* W, std::int32_t N, TTransform Delta)
{
    if (N < 1)
        return;
    const TLanes& L = LanesOf(Delta);
    std::int32_t k = 0;
    for (int Lane = 0; Lane < L.Count; ++Lane)
        for (std::int32_t i = L.Start[Lane]; i < N; i += L.Stride)
            W[k++] = A[i];
    // One difference chain over the whole split sequence, across lane borders.
    A[0] = W[0];
    // Differences wrap modulo 256: 10 followed by 12 is stored as 254.
    for (std::int32_t i = 1; i < N; ++i)
        A[i] = std::uint8_t(W[i - 1] - W[i]);
}

void DeltaInverse(std::uint8_t* A, std::uint8_t* W, std::int32_t N, TTransform Delta)
{
    // Must run upwards, since A[i - 1] has to be restored already: 10 - 254 gives 12 again modulo
    // 256.
    for (std::int32_t i = 1; i < N; ++i)
        W[i] = A[i] = std::uint8_t(A[i - 1] - A[i]);
    // The sequence starts with A[0], which never moves: merge from W[1] and lane 0's second byte.
    const TLanes& L = LanesOf(Delta);
    std::int32_t k = 1;
    for (int Lane = 0; Lane < L.Count; ++Lane)
        for (std::int32_t i = L.Start[Lane] == 0 ? L.Stride : L.Start[Lane]; i < N; i += L.Stride)
            A[i] = W[k++];
}

void Unsplit4(std::uint8_t* A, std::uint8_t* W, std::int32_t N)
{
    const TLanes& L = LanesOf(TTransform::DeltaFourLanes); // the same four lanes, without the deltas
    std::int32_t k = 0;
    for (int Lane = 0; Lane < L.Count; ++Lane)
        for (std::int32_t i = L.Start[Lane]; i < N; i += L.Stride)
            W[i] = A[k++];
    for (std::int32_t i = 0; i < N; ++i)
        A[i] = W[i];
}

void ForwardTransform(TTransform Transform, std::uint8_t* A, std::uint8_t* W, std::int32_t N, std::uint32_t& CallBase)
{
    switch (Transform) {
    case TTransform::CallFilter:
        E8Forward(A, N, CallBase);
        break;
    case TTransform::Delta:
    case TTransform::DeltaTwoLanes:
    case TTransform::DeltaFourLanes:
        DeltaForward(A, W, N, Transform);
        break;
    case TTransform::None:
    case TTransform::LaneMerge: // never applied when compressing
        break;
    }
}

void InverseTransform(TTransform Transform, std::uint8_t* A, std::uint8_t* W, std::int32_t N, std::uint32_t& CallBase)
{
    switch (Transform) {
    case TTransform::CallFilter:
        E8Inverse(A, N, CallBase);
        break;
    case TTransform::LaneMerge:
        Unsplit4(A, W, N);
        break;
    case TTransform::Delta:
    case TTransform::DeltaTwoLanes:
    case TTransform::DeltaFourLanes:
        DeltaInverse(A, W, N, Transform);
        break;
    case TTransform::None:
        break;
    }
}

const char* TransformName(TTransform Transform)
{
    switch (Transform) {
    case TTransform::None:
        return "none";
    case TTransform::CallFilter:
        return "x86 calls";
    case TTransform::LaneMerge:
        return "lane merge";
    case TTransform::Delta:
        return "delta";
    case TTransform::DeltaTwoLanes:
        return "delta 2 lanes";
    case TTransform::DeltaFourLanes:
        return "delta 4 lanes";
    }
    return "";
}

} // namespace vorkal
