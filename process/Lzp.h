#pragma once
#include "process/Block.h"
#include <cstdint>
#include <cstring>

// The LZP layer: at each position of a block it predicts one earlier position from the
// bytes in front, and either passes one literal byte to the coder or replaces the repeat
// found there by EscapeByte and a length. Both directions make the same predictions, so
// they hold the same tables at every token. Tables: 8 MiB + 256 KiB, cleared per block.
//
// Token stream of a block: its first min(n, 4) bytes verbatim; then per token a literal b
// (181 as 181 0) or a match of length L >= 1: 181, L / 255 bytes 255, then L % 255.
class TLzp {
public:
    static constexpr int EscapeByte = 181;
    static constexpr int MatchBits = 20;

    struct TEntry {
        std::int32_t Position; // 0: empty (positions 0..3 are never stored)
        std::uint32_t Context; // the four bytes in front of Position
    };

    // Both directions report to a monitor: Monitor.Add(Bytes) for the bytes each of the first
    // four bytes and each token stands for, then, after every token past the first four
    // bytes, Monitor.Continue(), which stops the block when it returns false.

    // Codes the n bytes of B through Sink.EncodeByte. Returns false when stopped.
    template <class TSink, class TMonitor>
    bool EncodeBlock(const std::uint8_t* B, std::int32_t n, std::int32_t ShortestMatch, TSink& Sink,
                     TMonitor& Monitor);

    // Rebuilds a block into B from Source.DecodeByte, up to BlockSize bytes or until
    // Remaining bytes are produced. Sets Length to the bytes now in B and adds to Produced
    // every byte the tokens stood for (a damaged match may claim more than fits).
    // Returns false when stopped.
    template <class TSource, class TMonitor>
    bool DecodeBlock(std::uint8_t* B, std::int64_t Remaining, TSource& Source, std::int32_t& Length,
                     std::int64_t& Produced, TMonitor& Monitor);

private:
    void Clear()
    {
        std::memset(MatchTable, 0, sizeof MatchTable);
        std::memset(PairTable, 0, sizeof PairTable);
    }

    static std::uint32_t Context(const std::uint8_t* B, std::int32_t p)
    {
        return B[p - 4] | B[p - 3] << 8 | B[p - 2] << 16 | std::uint32_t(B[p - 1]) << 24;
    }
    static std::uint32_t MatchHash(std::uint32_t x) { return (x ^ (x >> 11)) & ((1u << MatchBits) - 1); }

    // The match table (8 MiB) misses the caches on nearly every lookup: its entry for
    // position p (p >= 4) is fetched while the coder works on the token before it.
    [[gnu::always_inline]] void Prefetch(const std::uint8_t* B, std::int32_t p) const
    {
        __builtin_prefetch(&MatchTable[MatchHash(Context(B, p))], 1);
    }

    // Predicts the candidate for position p (p >= 4) and records p as the newest.
    std::int32_t Predict(const std::uint8_t* B, std::int32_t p)
    {
        const std::uint32_t x = Context(B, p);
        const std::uint32_t c = x >> 16;
        TEntry& E = MatchTable[MatchHash(x)];
        const std::int32_t q = (E.Position != 0 && E.Context == x) ? E.Position : PairTable[c];
        E = TEntry{p, x};
        PairTable[c] = p;
        return q;
    }

    TEntry MatchTable[1 << MatchBits];
    std::int32_t PairTable[65536];
};

template <class TSink, class TMonitor>
bool TLzp::EncodeBlock(const std::uint8_t* B, std::int32_t n, std::int32_t ShortestMatch, TSink& Sink,
                       TMonitor& Monitor)
{
    Clear();
    std::int32_t p = 0;
    for (; p < 4 && p < n; ++p) {
        Sink.EncodeByte(B[p]);
        Monitor.Add(1);
    }
    while (p < n) {
        const std::int32_t q = Predict(B, p);
        // q < p: the compared stretch may overlap the bytes being matched.
        std::int32_t L = 0;
        while (p + L < n && B[q + L] == B[p + L])
            ++L;
        if (L < ShortestMatch) {
            if (p + 1 < n)
                Prefetch(B, p + 1);
            Sink.EncodeByte(B[p]);
            if (B[p] == EscapeByte)
                Sink.EncodeByte(0);
            ++p;
            Monitor.Add(1);
        } else {
            if (p + L < n)
                Prefetch(B, p + L);
            Sink.EncodeByte(EscapeByte);
            p += L;
            Monitor.Add(L);
            for (; L >= 255; L -= 255)
                Sink.EncodeByte(255);
            Sink.EncodeByte(L);
        }
        if (!Monitor.Continue())
            return false;
    }
    return true;
}

template <class TSource, class TMonitor>
bool TLzp::DecodeBlock(std::uint8_t* B, std::int64_t Remaining, TSource& Source, std::int32_t& Length,
                       std::int64_t& Produced, TMonitor& Monitor)
{
    Clear();
    std::int32_t p = 0;
    std::int64_t Done = 0; // bytes the tokens of this block stood for
    for (; p < 4 && Done < Remaining; ++p, ++Done) {
        B[p] = static_cast<std::uint8_t>(Source.DecodeByte());
        Monitor.Add(1);
    }
    Length = p;
    Produced += Done;
    while (p < BlockSize && Done < Remaining) {
        // The prediction needs only the bytes before p: its table entry is fetched while
        // the token's first byte is decoded, and used after.
        Prefetch(B, p);
        const int g = Source.DecodeByte();
        const std::int32_t q = Predict(B, p);
        B[p] = static_cast<std::uint8_t>(g);
        std::int64_t m = 0;
        if (g == EscapeByte) {
            // A valid length never exceeds the block: beyond that the stream is damaged, and
            // reading on could loop for ever on the 255s that follow the end of the stream.
            for (int v = 255; v == 255 && m <= BlockSize;) {
                v = Source.DecodeByte();
                m += v;
            }
        }
        std::int64_t Handled = 1;
        if (m == 0) {
            ++p;
        } else {
            Handled = m;
            // Forward, one byte at a time: an overlapping source repeats what was just written.
            for (std::int64_t k = 0; k < m && p < BlockSize; ++k)
                B[p++] = B[q + k];
        }
        Done += Handled;
        Produced += Handled;
        Length = p;
        Monitor.Add(Handled);
        if (!Monitor.Continue())
            return false;
    }
    return true;
}
