// vorkal-coder-run: the engine's coder alone, without the worker's blocks, LZP, transforms or
// CRC, so that instruction counts under callgrind (bench/instructions.sh) are the coder's.
//
//   vorkal-coder-run FILE HASHBITS MAXORDER c|d
//
// c codes FILE; d codes it, then decodes the result and checks every byte (exit 1 if one
// differs). Under callgrind started with --collect-atstart=no, only the byte loop of the
// chosen direction is counted. Built against any tree of the project, so it only uses what
// every engine had.
#include "engine/Codec.h"
#ifdef VORKAL_CODER_RUN_PRESETS
#include "process/Format.h"
#endif
// Trees with this header code through a source and a sink, and end an encoder with Finish;
// older ones code through a stdio stream and end it in the destructor.
#if __has_include("job/StdioStreams.h")
#include "job/StdioStreams.h"
#define VORKAL_CODER_RUN_SINKS 1
#endif

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace vorkal {
} // namespace vorkal
using namespace vorkal;

namespace {

// Older engines take no size hint.
std::unique_ptr<TCodec> MakeCodec(TCodec::TMode Mode, const std::int32_t Params[2], TByteStream& Stream,
                                  std::int64_t Bytes)
{
    if constexpr (std::is_constructible_v<TCodec, TCodec::TMode, const std::int32_t*, TByteStream&, std::int64_t>)
        return std::make_unique<TCodec>(Mode, Params, Stream, Bytes);
    else
        return std::make_unique<TCodec>(Mode, Params, Stream);
}

} // namespace

int main(int argc, char** argv)
{
#ifdef VORKAL_CODER_RUN_PRESETS
    // The presets as the current tree defines them, one "NAME HASHBITS MAXORDER" line each,
    // so that the script measuring every tree takes them from the table.
    if (argc == 2 && std::string(argv[1]) == "--presets") {
        for (const TPreset& Preset : Presets) {
            const TSettingsByte Settings(Preset.SettingsByte);
            std::printf("%s %d %d\n", Preset.Name, Settings.HashBits(), Settings.Order());
        }
        return 0;
    }
#endif
    if (argc != 5) {
        std::fprintf(stderr, "usage: vorkal-coder-run FILE HASHBITS MAXORDER c|d\n");
        return 2;
    }
    std::ifstream In(argv[1], std::ios::binary);
    const std::vector<unsigned char> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const std::int32_t Params[2] = {std::atoi(argv[2]), std::atoi(argv[3])};
    const auto Bytes = static_cast<std::int64_t>(Data.size());

    char* Coded = nullptr;
    std::size_t CodedSize = 0;
    std::FILE* Out = open_memstream(&Coded, &CodedSize);
    {
#ifdef VORKAL_CODER_RUN_SINKS
        TStdioSink Sink(Out);
        TByteStream Stream(Sink);
#else
        TByteStream Stream(Out);
#endif
        const auto Encoder = MakeCodec(TCodec::Encode, Params, Stream, Bytes);
        if (argv[4][0] == 'c')
            CALLGRIND_TOGGLE_COLLECT;
        for (const unsigned char c : Data)
            Encoder->EncodeByte(c);
        if (argv[4][0] == 'c')
            CALLGRIND_TOGGLE_COLLECT;
#ifdef VORKAL_CODER_RUN_SINKS
        Encoder->Finish();
        Stream.Flush();
#endif
    }
    std::fclose(Out);
    int Status = 0;
    if (argv[4][0] == 'd') {
        std::FILE* Back = fmemopen(Coded, CodedSize, "rb");
#ifdef VORKAL_CODER_RUN_SINKS
        TStdioSource Source(Back);
        TByteStream Stream(Source);
#else
        TByteStream Stream(Back);
#endif
        const auto Decoder = MakeCodec(TCodec::Decode, Params, Stream, Bytes);
        CALLGRIND_TOGGLE_COLLECT;
        for (std::size_t k = 0; k < Data.size() && Status == 0; ++k)
            if (Decoder->DecodeByte() != Data[k]) {
                std::fprintf(stderr, "vorkal-coder-run: byte %zu differs\n", k);
                Status = 1;
            }
        CALLGRIND_TOGGLE_COLLECT;
        std::fclose(Back);
    }
    std::free(Coded);
    return Status;
}
