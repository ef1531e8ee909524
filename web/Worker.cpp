// The page's worker: the C API on the file the page hands over, a job at a time on the
// worker's only thread. worker.js reads the file in slices, gathers what is written for the
// download and tells the page how far the job has got; these calls are all the page needs.
#include "vorkal/vorkal.h"

#include "job/Names.h"
#include "platform/StoredName.h"
#include "process/Format.h"
#include "process/Header.h"

#include <emscripten.h>

#include <string>

namespace {

// worker.js's side of a stream (see worker.js): sizes are 32-bit here, the bytes done of a
// file up to 2 GiB go as doubles.
EM_JS(size_t, ReadInput, (void* Buffer, size_t Size), { return Module.readInput(Buffer, Size); });
EM_JS(int, WriteOutput, (const void* Buffer, size_t Size), { return Module.writeOutput(Buffer, Size); });
EM_JS(int, RewindInput, (void), { return Module.rewindInput(); });
EM_JS(int, ReportProgress, (double Done, double Total), { return Module.reportProgress(Done, Total); });
EM_JS(void, TellPreset, (const char* Name, int MemoryMb, int Order, int MinMatch),
      { Module.presets.push({name : UTF8ToString(Name), memory : MemoryMb, order : Order, minMatch : MinMatch}); });
EM_JS(void, TellListed,
      (const char* Shown, const char* Restored, const char* Ratio, double Size, unsigned Crc, int MemoryMb, int Order,
       const char* Transform),
      {
          Module.listed = {
              shownName : UTF8ToString(Shown),
              restoredName : UTF8ToString(Restored),
              ratio : UTF8ToString(Ratio),
              size : Size,
              crc : Crc >>> 0,
              memory : MemoryMb,
              order : Order,
              transform : UTF8ToString(Transform)
          };
      });

size_t Read(void*, void* Buffer, size_t Size) { return ReadInput(Buffer, Size); }
int Write(void*, const void* Buffer, size_t Size) { return WriteOutput(Buffer, Size); }
int Rewind(void*) { return RewindInput(); }
int Progress(void*, uint64_t Done, uint64_t Total) { return ReportProgress(double(Done), double(Total)); }

} // namespace

extern "C" {

// The presets, in the programs' order, to Module.presets.
EMSCRIPTEN_KEEPALIVE void web_presets()
{
    for (const vorkal::TPreset& P : vorkal::Presets) {
        const vorkal::TSettingsByte Byte(P.SettingsByte);
        TellPreset(P.Name, Byte.MemoryMb(), Byte.Order(), P.ShortestMatch);
    }
}

EMSCRIPTEN_KEEPALIVE const char* web_message(int Code) { return vorkal_strerror(Code); }

// A file's first bytes (up to the longest header), its name and size: 1 and Module.listed for
// a container, 0 for any other file, or the code of a container that cannot be read.
EMSCRIPTEN_KEEPALIVE int web_list(const void* Head, size_t N, const char* FileName, double FileSize)
{
    const int Probe = vorkal_probe(Head, N, FileName);
    if (Probe != 1)
        return Probe;
    vorkal_info Info;
    if (const int Status = vorkal_read_header(Head, N, &Info); Status != VORKAL_OK)
        return Status;
    vorkal::THeader Header;
    Header.Name.assign(Info.name, Info.name_length);
    const std::string Restored = vorkal::RestoredName(Header, FileName);
    // As the window's row: the stored name, escaped, unless the restore cannot use it.
    const std::string Stored = Header.Name.substr(Header.Name.find_last_of("/\\") + 1);
    const std::string Shown = Stored.find_first_not_of(". ") != std::string::npos
                                  ? vorkal::PrintableName(vorkal::NameFromStored(Stored))
                                  : Restored;
    const std::string Ratio = Info.original_size > 0
                                  ? vorkal::RatioPercent(std::int64_t(FileSize), std::int64_t(Info.original_size))
                                  : std::string();
    TellListed(Shown.c_str(), Restored.c_str(), Ratio.c_str(), double(Info.original_size), Info.crc, Info.memory_mb,
               Info.order, vorkal::TransformName(static_cast<vorkal::TTransform>(Info.transform)));
    return 1;
}

EMSCRIPTEN_KEEPALIVE int web_compress(int MemoryMb, int Order, int MinMatch, const char* Name)
{
    const vorkal_options Options{MemoryMb, Order, MinMatch, Name, VORKAL_TRANSFORM_AUTO};
    const vorkal_stream Stream{Read, Write, Rewind, Progress, nullptr};
    return vorkal_compress_stream(&Stream, &Options);
}

EMSCRIPTEN_KEEPALIVE int web_restore()
{
    const vorkal_stream Stream{Read, Write, nullptr, Progress, nullptr};
    return vorkal_decompress_stream(&Stream, nullptr);
}

} // extern "C"
