#pragma once
#include "engine/ByteStream.h"
#include "engine/Predictor.h"
#include <cstdint>

namespace vorkal {

namespace NFieldCount {
struct TAny {
    template <class T>
    operator T() const;
};
// The number of initialisers an aggregate takes: one per field, one per element of an array
// field. Load and Store below name every field; this makes a new one fail to compile there.
template <class T, class... A>
consteval int Initialisers()
{
    if constexpr (requires { T{A{}..., TAny{}}; })
        return Initialisers<T, A..., TAny>();
    else
        return int(sizeof...(A));
}
} // namespace NFieldCount

// Carry-less binary arithmetic coder on 32-bit registers, one bit at a time, with the
// predictor's 12-bit probabilities. One class for both directions, fixed at construction.
// Between bits the top bytes of Low and High differ and Low < High; when decoding a stream
// this coder wrote, Low <= Code <= High.
class TCodec {
public:
    enum TMode : std::uint8_t { Encode = 0, Decode = 1 };

    // Params = {HashBits, MaxOrder}, read only here. A decoder reads the first four bytes.
    // JobBytes, when known, is the number of bytes the job will code about: a hint for the
    // model table's memory (THashTable::Plan), no effect on the coded stream.
    // Memory gives the model's table its memory.
    // Throws std::bad_alloc (model table) before anything is read or written.
    TCodec(TMode Mode, const std::int32_t Params[2], TByteStream& Stream, std::int64_t JobBytes = 0,
           const TTableMemory& Memory = DefaultTableMemory());
    // Ends an encoder's stream with its final byte: the stream is complete only after it.
    // Nothing may be coded after it.
    void Finish();
    TCodec(const TCodec&) = delete;
    TCodec& operator=(const TCodec&) = delete;

    void EncodeByte(int c) { (this->*EncodeFn)(c); }
    int DecodeByte() { return (this->*DecodeFn)(); }
    // Encoding: codes y and returns it. Decoding: ignores y and returns the decoded bit.
    int CodeBit(int y);

    const TMode Mode;
    TPredictor Predictor;
    TByteStream& Stream;
    std::uint32_t Low = 0;
    std::uint32_t High = 0xFFFFFFFFu;
    std::uint32_t Code = 0;

private:
    // The state one bit changes, apart from the tables.
    struct TState {
        TModelState Model;
        TPredictorState Predictor;
        std::uint32_t Low, High, Code;
    };
    // The fields Load and Store copy: add a new field there, then here. (TPredictorState is
    // copied whole.)
    static_assert(NFieldCount::Initialisers<TModelState>() == 2 * TModelState::MaxOrders + 2,
                  "Load and Store copy ContextHash, Current, PartialByte and LastByte");
    static_assert(NFieldCount::Initialisers<TState>() == 5, "Load and Store copy Model, Predictor, Low, High, Code");
    // The routines below work on a copy of that state and store it back at the end, so it
    // stays in registers: the counts and cells are bytes, and a store through a byte may
    // alias any member, which would then be read again from memory after every count.
    // Only the orders in use are copied.
    template <int Orders>
    TState Load() const
    {
        const TModel& M = Predictor.Model;
        TState S;
        const int N = Orders ? Orders : M.OrderCount;
        for (int i = 0; i < N; ++i) {
            S.Model.ContextHash[i] = M.ContextHash[i];
            S.Model.Current[i] = M.Current[i];
        }
        S.Model.PartialByte = M.PartialByte;
        S.Model.LastByte = M.LastByte;
        S.Predictor = Predictor;
        S.Low = Low;
        S.High = High;
        S.Code = Code;
        return S;
    }
    template <int Orders>
    void Store(const TState& S)
    {
        TModel& M = Predictor.Model;
        const int N = Orders ? Orders : M.OrderCount;
        for (int i = 0; i < N; ++i) {
            M.ContextHash[i] = S.Model.ContextHash[i];
            M.Current[i] = S.Model.Current[i];
        }
        M.PartialByte = S.Model.PartialByte;
        M.LastByte = S.Model.LastByte;
        static_cast<TPredictorState&>(Predictor) = S.Predictor;
        Low = S.Low;
        High = S.High;
        Code = S.Code;
    }

    // One bit with the direction, the model's order count (Orders = 0: read at run time)
    // and the table's form fixed at compile time. The byte routines are chosen in the
    // constructor, and again when a small job leaves the sparse table, so the per-bit path
    // carries no test of any of them. A sparse table is only used by small jobs, where speed
    // matters little: it has the generic routines alone.
    //
    // Bit and the per-bit steps it calls are forced inline: with a routine for each form and
    // order count, the compiler's growth limits otherwise leave some of them as calls in some
    // routines (up to 10 % more instructions per bit, and the state spilled around each call).
    template <TMode M, int Orders, TTableForm Form, TBitPlace Place>
    int Bit(TState& S, int y);
    template <int Orders, TTableForm Form>
    void EncodeByteWith(int c)
    {
        constexpr bool Sparse = Form == TTableForm::Sparse;
        TState S = Load<Orders>();
        if (!Sparse)
            Predictor.Model.PrefetchAhead<Orders, Form>(S.Model, c);
        for (int n = 7; n >= 1; --n)
            Bit<Encode, Orders, Form, TBitPlace::Inner>(S, (c >> n) & 1);
        Bit<Encode, Orders, Form, TBitPlace::Last>(S, c & 1);
        Store<Orders>(S);
        if (Sparse && Predictor.Model.Hash.SparseFull())
            LeaveSparse();
    }
    template <int Orders, TTableForm Form>
    int DecodeByteWith()
    {
        constexpr bool Sparse = Form == TTableForm::Sparse;
        TState S = Load<Orders>();
        int v = 0;
        for (int n = 0; n < 6; ++n)
            v = 2 * v + Bit<Decode, Orders, Form, TBitPlace::Inner>(S, 0);
        if (!Sparse)
            Predictor.Model.PrefetchCandidates<Orders, Form>(S.Model);
        v = 2 * v + Bit<Decode, Orders, Form, TBitPlace::Inner>(S, 0);
        v = 2 * v + Bit<Decode, Orders, Form, TBitPlace::Last>(S, 0);
        Store<Orders>(S);
        if (Sparse && Predictor.Model.Hash.SparseFull())
            LeaveSparse();
        return v;
    }
    template <int Orders, TTableForm Form>
    void SetRoutines();
    void ChooseRoutines();
    // The job outgrew the sparse table: its slots move into the full one.
    void LeaveSparse();

    void (TCodec::*EncodeFn)(int);
    int (TCodec::*DecodeFn)();
};

template <TCodec::TMode M, int Orders, TTableForm Form, TBitPlace Place>
[[gnu::always_inline]] inline int TCodec::Bit(TState& S, int y)
{
    std::uint32_t p = static_cast<std::uint32_t>(S.Predictor.Pr);
    if (p < 2048)
        ++p;
    const std::uint32_t R = S.High - S.Low;
    const std::uint32_t Mid = S.Low + (R >> 6) * (p >> 6) + (R >> 12) * (p & 63);
    if (M == Decode)
        y = S.Code <= Mid;
    // A 1 takes the lower part of the interval, a 0 the upper part: with masks, as the
    // compiler turned selects into a branch, and a decoded bit is as unpredictable as it gets.
    const std::uint32_t One = 0u - std::uint32_t(y);
    S.High = (Mid & One) | (S.High & ~One);
    S.Low = (S.Low & One) | ((Mid + 1) & ~One);
    Predictor.UpdateSse<M == Encode>(S.Predictor, y);
    Predictor.Model.Update<Orders, Form, M == Decode, Place>(S.Model, y);
    if (M == Decode)
        Predictor.Model.PrefetchNextBit<Orders, Form>(S.Model);
    Predictor.Refine<M == Encode>(S.Predictor, S.Model, Predictor.Model.Predict<Orders>(S.Model));
    // A byte leaves only once Low and High agree on it, so no carry is ever needed.
    while (((S.Low ^ S.High) & 0xFF000000u) == 0) {
        if (M == Encode)
            Stream.Put(static_cast<int>(S.High >> 24));
        S.Low <<= 8;
        S.High = (S.High << 8) + 255;
        if (M == Decode)
            S.Code = (S.Code << 8) + static_cast<std::uint32_t>(Stream.Get());
    }
    return y;
}

inline int TCodec::CodeBit(int y)
{
    TState S = Load<0>();
    WithForm(Predictor.Model.Hash.Form(), [&](auto Form) {
        y = Mode == Decode ? Bit<Decode, 0, Form, TBitPlace::Any>(S, 0) : Bit<Encode, 0, Form, TBitPlace::Any>(S, y);
    });
    Store<0>(S);
    if (Predictor.Model.Hash.IsSparse() && Predictor.Model.Hash.SparseFull())
        LeaveSparse();
    return y;
}

} // namespace vorkal
