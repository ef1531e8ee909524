/*
 * Sets up the table and the byte routines for a job, switches both when the sparse map fills, and
 * ends an encoded stream.
 */
#include "engine/Codec.h"

namespace vorkal {

TCodec::TCodec(TMode Mode, const std::int32_t Params[2], TByteStream& Stream, std::int64_t JobBytes,
               const TTableMemory& Memory)
    : Mode(Mode), Predictor(Params, Memory), Stream(Stream)
{
    TModel& Model = Predictor.Model;
    // Eight finds a byte for each order from 2 up: 1000 bytes at OrderCount 5 make 24000. This
    // settles Form(), so it precedes ChooseRoutines.
    Model.Hash.Plan(8 * JobBytes * (Model.OrderCount - 2));
    ChooseRoutines();
    // Comes last because Plan can still throw, and no byte may be consumed before that.
    if (Mode == Decode)
        for (int i = 0; i < 4; ++i)
            Code = (Code << 8) + static_cast<std::uint32_t>(Stream.Get());
}

template <int Orders, TTableForm Form>
void TCodec::SetRoutines()
{
    EncodeFn = &TCodec::EncodeByteWith<Orders, Form>;
    DecodeFn = &TCodec::DecodeByteWith<Orders, Form>;
}

void TCodec::ChooseRoutines()
{
    WithForm(Predictor.Model.Hash.Form(), [this](auto Form) {
        // A sparse table serves small jobs only: the generic routines. The presets' order
        // counts (MaxOrder 2, 4 and 6) get unrolled ones.
        if constexpr (Form == TTableForm::Sparse)
            return SetRoutines<0, Form>();
        else
            switch (Predictor.Model.OrderCount) {
            case 3:
                return SetRoutines<3, Form>();
            case 5:
                return SetRoutines<5, Form>();
            case 7:
                return SetRoutines<7, Form>();
            default:
                return SetRoutines<0, Form>();
            }
    });
}

void TCodec::LeaveSparse()
{
    TModel& Model = Predictor.Model;
    // Current may point into the map, which is freed here, so those pointers move along.
    Model.Hash.LeaveSparse(Model.Current, Model.OrderCount);
    ChooseRoutines();
}

void TCodec::Finish()
{
    // One byte is enough, as a decoder reads 255 past the end: Low 0x12345678 and High 0x13000000
    // send 0x12, read as 0x12FFFFFF, which lies between them.
    if (Mode == Encode)
        Stream.Put(static_cast<int>(Low >> 24));
}

} // namespace vorkal
