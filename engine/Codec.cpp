#include "engine/Codec.h"

TCodec::TCodec(TMode Mode, const std::int32_t Params[2], TByteStream& Stream, std::int64_t JobBytes)
    : Mode(Mode), Predictor(Params), Stream(Stream)
{
    Predictor.Model.Hash.ExpectBits(8 * JobBytes);
    // The presets' order counts (MaxOrder 2, 4 and 6) get unrolled routines.
    switch (Predictor.Model.OrderCount) {
    case 3:
        EncodeFn = &TCodec::EncodeByteWith<3>;
        DecodeFn = &TCodec::DecodeByteWith<3>;
        break;
    case 5:
        EncodeFn = &TCodec::EncodeByteWith<5>;
        DecodeFn = &TCodec::DecodeByteWith<5>;
        break;
    case 7:
        EncodeFn = &TCodec::EncodeByteWith<7>;
        DecodeFn = &TCodec::DecodeByteWith<7>;
        break;
    default:
        EncodeFn = &TCodec::EncodeByteWith<0>;
        DecodeFn = &TCodec::DecodeByteWith<0>;
        break;
    }
    if (Mode == Decode)
        for (int i = 0; i < 4; ++i)
            Code = (Code << 8) + static_cast<std::uint32_t>(Stream.Get());
}

TCodec::~TCodec()
{
    if (Mode == Encode)
        Stream.Put(static_cast<int>(Low >> 24));
}
