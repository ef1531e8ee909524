#include "engine/Codec.h"

TCodec::TCodec(TMode Mode, const std::int32_t Params[2], TByteStream& Stream, std::int64_t JobBytes)
    : Mode(Mode), Predictor(Params), Stream(Stream)
{
    TModel& Model = Predictor.Model;
    Model.Hash.Plan(8 * JobBytes * (Model.OrderCount - 2));
    ChooseRoutines();
    if (Mode == Decode)
        for (int i = 0; i < 4; ++i)
            Code = (Code << 8) + static_cast<std::uint32_t>(Stream.Get());
}

void TCodec::ChooseRoutines()
{
    if (Predictor.Model.Hash.IsSparse()) {
        EncodeFn = &TCodec::EncodeByteWith<0, true>;
        DecodeFn = &TCodec::DecodeByteWith<0, true>;
        return;
    }
    // The presets' order counts (MaxOrder 2, 4 and 6) get unrolled routines.
    switch (Predictor.Model.OrderCount) {
    case 3:
        EncodeFn = &TCodec::EncodeByteWith<3, false>;
        DecodeFn = &TCodec::DecodeByteWith<3, false>;
        break;
    case 5:
        EncodeFn = &TCodec::EncodeByteWith<5, false>;
        DecodeFn = &TCodec::DecodeByteWith<5, false>;
        break;
    case 7:
        EncodeFn = &TCodec::EncodeByteWith<7, false>;
        DecodeFn = &TCodec::DecodeByteWith<7, false>;
        break;
    default:
        EncodeFn = &TCodec::EncodeByteWith<0, false>;
        DecodeFn = &TCodec::DecodeByteWith<0, false>;
        break;
    }
}

void TCodec::LeaveSparse()
{
    TModel& Model = Predictor.Model;
    Model.Hash.LeaveSparse(Model.Current, Model.OrderCount);
    ChooseRoutines();
}

TCodec::~TCodec()
{
    if (Mode == Encode)
        Stream.Put(static_cast<int>(Low >> 24));
}
