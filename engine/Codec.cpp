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

template <int Orders, TTableForm Form>
void TCodec::SetRoutines()
{
    EncodeFn = &TCodec::EncodeByteWith<Orders, Form>;
    DecodeFn = &TCodec::DecodeByteWith<Orders, Form>;
}

void TCodec::ChooseRoutines()
{
    const TTableForm Form = Predictor.Model.Hash.Form();
    if (Form == TTableForm::Sparse)
        return SetRoutines<0, TTableForm::Sparse>();
    // The presets' order counts (MaxOrder 2, 4 and 6) get unrolled routines.
    const bool Wide = Form == TTableForm::Wide;
    switch (Predictor.Model.OrderCount) {
    case 3:
        return Wide ? SetRoutines<3, TTableForm::Wide>() : SetRoutines<3, TTableForm::Narrow>();
    case 5:
        return Wide ? SetRoutines<5, TTableForm::Wide>() : SetRoutines<5, TTableForm::Narrow>();
    case 7:
        return Wide ? SetRoutines<7, TTableForm::Wide>() : SetRoutines<7, TTableForm::Narrow>();
    default:
        return Wide ? SetRoutines<0, TTableForm::Wide>() : SetRoutines<0, TTableForm::Narrow>();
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
