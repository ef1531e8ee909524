#pragma once
#include "process/Block.h"
#include <cstdint>

namespace vorkal {

// The LZP layer: at each position of a block it predicts one earlier position from the
// bytes in front, and either passes one literal byte to the coder or replaces the repeat
// found there by EscapeByte and a length. Both directions make the same predictions, so
// they hold the same tables at every token. Tables: 8 MiB + 256 KiB, empty at the start of
// every block. A block clears what it wrote when it ends (however it ends): by its own
// positions when it is short, so that a small file does not pay for clearing all of them; and
// the tables of an ended job serve the next one (see Lzp.cpp).
//
// Token stream of a block: its first min(n, 4) bytes verbatim; then per token a literal b
// (181 as 181 0) or a match of length L >= 1: 181, L / 255 bytes 255, then L % 255.
class TLzp {
public:
    TLzp();
    ~TLzp();
    TLzp(const TLzp&) = delete;
    TLzp& operator=(const TLzp&) = delete;

    static constexpr int EscapeByte = 181;
    static constexpr int MatchBits = 20;
    // The encoder's shortest match lies in 1..255 (it is kept in one byte of the settings
    // file): the decoder relies on the upper bound, see DecodeBlock.
    static constexpr std::int32_t MaxShortestMatch = 255;

    // How a block's decoding ended.
    enum class TDecoded {
        Whole,   // BlockSize bytes, or the job's last bytes
        Stopped, // the monitor stopped it
        Corrupt, // the tokens break a rule that every encoder keeps
    };

    struct TEntry {
        std::int32_t Position; // 0: empty (positions 0..3 are never stored)
        std::uint32_t Context; // the four bytes in front of Position
    };

    // Both directions report to a monitor: Monitor.Add(Bytes) for the bytes each of the first
    // four bytes and each token stands for, then, after every token past the first four
    // bytes, Monitor.Continue(), which stops the block when it returns false.

    // Codes the n bytes of B through Sink.EncodeByte. Returns false when stopped.
    template <class TSink, class TMonitor>
    bool EncodeBlock(const std::uint8_t* B, std::int32_t n, std::int32_t ShortestMatch, TSink& Sink, TMonitor& Monitor);

    // Rebuilds a block into B from Source.DecodeByte: BlockSize bytes, or Remaining when that
    // is less, since the encoder's blocks are full but for the job's last. Sets Length to the
    // bytes now in B. Tokens that no encoder writes end the block as Corrupt at once, so a
    // damaged stream cannot go on producing garbage (at thousands of bytes per coded byte once
    // the model has learnt it). Every encoder-written stream keeps these rules:
    //  - a match never reaches past the block's end;
    //  - a match is as long as the repeat at its candidate: if the block goes on after it,
    //    the next byte differs from the one that would have continued the repeat;
    //  - a literal was chosen because the repeat at its candidate was shorter than the job's
    //    shortest match, which is at most MaxShortestMatch and at most every match length
    //    of the job: so a literal never starts a repeat that long. One literal at a time
    //    is followed, which keeps the check to a compare or two per token.
    // Call it for the blocks of one job in order: the match lengths carry over.
    template <class TSource, class TMonitor>
    TDecoded DecodeBlock(std::uint8_t* B, std::int64_t Remaining, TSource& Source, std::int32_t& Length,
                         TMonitor& Monitor);

    // Back to the state of a new job.
    void Reset() { LiteralRunLimit = MaxShortestMatch; }

    struct TTables {
        TEntry Match[1 << MatchBits];
        std::int32_t Pair[65536];
    };

private:
    // Empties the entries that positions 4..End of B may have written, B[0..End) as they were
    // then; all of them when that is the cheaper way.
    void Clear(const std::uint8_t* B, std::int32_t End);
    // Clears what the block at B wrote up to End when it goes out of scope, on every way out.
    class TClearOnExit {
    public:
        TClearOnExit(TLzp& Lzp, const std::uint8_t* B, const std::int32_t& End) : Lzp(Lzp), B(B), End(End) {}
        ~TClearOnExit() { Lzp.Clear(B, End); }
        TClearOnExit(const TClearOnExit&) = delete;
        TClearOnExit& operator=(const TClearOnExit&) = delete;

    private:
        TLzp& Lzp;
        const std::uint8_t* B;
        const std::int32_t& End;
    };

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

    TTables* const Tables;
    TEntry* const MatchTable = Tables->Match;
    std::int32_t* const PairTable = Tables->Pair;
    // No literal of the job starts a repeat of this length: the shortest match seen, or the
    // longest shortest match an encoder may use.
    std::int32_t LiteralRunLimit = MaxShortestMatch;
};

template <class TSink, class TMonitor>
bool TLzp::EncodeBlock(const std::uint8_t* B, std::int32_t n, std::int32_t ShortestMatch, TSink& Sink,
                       TMonitor& Monitor)
{
    std::int32_t p = 0;
    const TClearOnExit Clearing(*this, B, p);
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
TLzp::TDecoded TLzp::DecodeBlock(std::uint8_t* B, std::int64_t Remaining, TSource& Source, std::int32_t& Length,
                                 TMonitor& Monitor)
{
    const auto n = static_cast<std::int32_t>(Remaining < BlockSize ? Remaining : BlockSize);
    std::int32_t p = 0;
    const TClearOnExit Clearing(*this, B, p);
    for (; p < 4 && p < n; ++p) {
        B[p] = static_cast<std::uint8_t>(Source.DecodeByte());
        Monitor.Add(1);
    }
    Length = p;
    int Forbidden = -1; // after a match: the byte that would have made it longer
    // The literal being followed (RunStart < 0: none) and its candidate: B[RunStart + k] has
    // equalled B[RunSource + k] for every k so far.
    std::int32_t RunStart = -1, RunSource = 0;
    // The last literal, if no run was followed then, and its candidate: whether it starts a
    // run is looked at one token later, once its candidate's byte has been fetched.
    std::int32_t Pending = -1, PendingSource = 0;
    while (p < n) {
        // The prediction needs only the bytes before p: its table entry is fetched while
        // the token's first byte is decoded, and used after.
        Prefetch(B, p);
        const int g = Source.DecodeByte();
        const std::int32_t q = Predict(B, p);
        if (Pending >= 0 && B[Pending] == B[PendingSource]) {
            if (LiteralRunLimit <= 1)
                return TDecoded::Corrupt;
            RunStart = Pending;
            RunSource = PendingSource;
        }
        Pending = -1;
        std::int32_t m = 0;
        if (g == EscapeByte) {
            // Reading stops as soon as the length passes the block's end: beyond it lie only
            // damage, and the endless 255s that follow the end of the stream.
            const std::int32_t Room = n - p;
            for (int v = 255; v == 255 && m <= Room;) {
                v = Source.DecodeByte();
                m += v;
            }
            if (m > Room)
                return TDecoded::Corrupt;
        }
        const std::int32_t Start = p;
        if (m == 0) {
            if (g == Forbidden)
                return TDecoded::Corrupt;
            B[p++] = static_cast<std::uint8_t>(g);
            Monitor.Add(1);
            Forbidden = -1;
        } else {
            if (B[q] == Forbidden)
                return TDecoded::Corrupt;
            // Forward, one byte at a time: an overlapping source repeats what was just written.
            for (std::int32_t k = 0; k < m; ++k)
                B[p++] = B[q + k];
            Monitor.Add(m);
            Forbidden = p < n ? B[q + m] : -1;
            if (m < LiteralRunLimit)
                LiteralRunLimit = m;
        }
        // The followed literal's repeat goes on over this token's bytes, or ends in them.
        if (RunStart >= 0) {
            const std::int32_t Limit = RunStart + LiteralRunLimit;
            std::int32_t t = Start;
            while (t < p && t < Limit && B[t] == B[RunSource + (t - RunStart)])
                ++t;
            if (t >= Limit)
                return TDecoded::Corrupt;
            if (t < p)
                RunStart = -1;
        }
        if (RunStart < 0 && m == 0) {
            Pending = Start;
            PendingSource = q;
            __builtin_prefetch(&B[q]);
        }
        Length = p;
        if (!Monitor.Continue())
            return TDecoded::Stopped;
    }
    if (Pending >= 0 && LiteralRunLimit <= 1 && B[Pending] == B[PendingSource])
        return TDecoded::Corrupt;
    return TDecoded::Whole;
}

} // namespace vorkal
