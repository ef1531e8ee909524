#pragma once
#include "engine/ByteStream.h"
#include "engine/Predictor.h"
#include <cstdint>

// Carry-less binary arithmetic coder on 32-bit registers, one bit at a time, with the
// predictor's 12-bit probabilities. One class for both directions, fixed at construction.
// Between bits the top bytes of Low and High differ and Low < High; when decoding a stream
// this coder wrote, Low <= Code <= High.
class TCodec {
public:
    enum TMode : std::uint8_t { Encode = 0, Decode = 1 };

    // Params = {HashBits, MaxOrder}, read only here. A decoder reads the first four bytes.
    // Throws std::bad_alloc (model table) before anything is read or written.
    TCodec(TMode Mode, const std::int32_t Params[2], TByteStream& Stream);
    // An encoder writes its final byte here: the stream is complete only after it.
    ~TCodec();
    TCodec(const TCodec&) = delete;
    TCodec& operator=(const TCodec&) = delete;

    void EncodeByte(int c) { (this->*EncodeFn)(c); }
    int DecodeByte() { return (this->*DecodeFn)(); }
    // Encoding: codes y and returns it. Decoding: ignores y and returns the decoded bit.
    int CodeBit(int y) { return Mode == Decode ? Bit<Decode, 0>(0) : Bit<Encode, 0>(y); }

    const TMode Mode;
    TPredictor Predictor;
    TByteStream& Stream;
    std::uint32_t Low = 0;
    std::uint32_t High = 0xFFFFFFFFu;
    std::uint32_t Code = 0;

private:
    // One bit with the direction and the model's order count fixed at compile time
    // (Orders = 0: the count is read at run time). The byte routines are chosen once, in the
    // constructor, so the per-bit path carries no test of either.
    template <TMode M, int Orders>
    int Bit(int y);
    template <int Orders>
    void EncodeByteWith(int c)
    {
        for (int n = 7; n >= 0; --n)
            Bit<Encode, Orders>((c >> n) & 1);
    }
    template <int Orders>
    int DecodeByteWith()
    {
        int v = 0;
        for (int n = 0; n < 8; ++n)
            v = 2 * v + Bit<Decode, Orders>(0);
        return v;
    }

    void (TCodec::*EncodeFn)(int);
    int (TCodec::*DecodeFn)();
};

template <TCodec::TMode M, int Orders>
inline int TCodec::Bit(int y)
{
    std::uint32_t p = static_cast<std::uint32_t>(Predictor.Pr);
    if (p < 2048)
        ++p;
    const std::uint32_t R = High - Low;
    const std::uint32_t Mid = Low + (R >> 6) * (p >> 6) + (R >> 12) * (p & 63);
    if (M == Decode)
        y = Code <= Mid;
    // A 1 takes the lower part of the interval, a 0 the upper part (selects, not a branch).
    High = y ? Mid : High;
    Low = y ? Low : Mid + 1;
    Predictor.UpdateSse(y);
    Predictor.Model.Update<Orders>(y);
    Predictor.Refine(Predictor.Model.Predict<Orders>());
    // A byte leaves only once Low and High agree on it, so no carry is ever needed.
    while (((Low ^ High) & 0xFF000000u) == 0) {
        if (M == Encode)
            Stream.Put(static_cast<int>(High >> 24));
        Low <<= 8;
        High = (High << 8) + 255;
        if (M == Decode)
            Code = (Code << 8) + static_cast<std::uint32_t>(Stream.Get());
    }
    return y;
}
