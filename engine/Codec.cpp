#include "engine/Codec.h"

TCodec::TCodec(TMode Mode, const std::int32_t Params[2], TByteStream& Stream)
    : Mode(Mode), Predictor(Params), Stream(Stream)
{
    if (Mode == Decode)
        for (int i = 0; i < 4; ++i)
            Code = (Code << 8) + static_cast<std::uint32_t>(Stream.Get());
}

TCodec::~TCodec()
{
    if (Mode == Encode)
        Stream.Put(static_cast<int>(Low >> 24));
}
