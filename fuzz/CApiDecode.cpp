// The C API's decoder on arbitrary bytes: whatever they hold, a call ends with a code, the
// one-shot and the streaming call agree, and success means exactly the promised bytes.
#include "vorkal/vorkal.h"

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace vorkal;

namespace {

constexpr std::uint64_t MaxRestored = 1 << 16;

struct TPieces {
    const std::uint8_t* Data;
    std::size_t Size, Next = 0, Written = 0;
};

size_t ReadPiece(void* User, void* Buffer, size_t Size)
{
    auto& P = *static_cast<TPieces*>(User);
    // Pieces of odd sizes, as a pipe gives them.
    const std::size_t n = std::min({Size, P.Size - P.Next, std::size_t(777)});
    std::memcpy(Buffer, P.Data + P.Next, n);
    P.Next += n;
    return n;
}

int RewindPieces(void* User)
{
    static_cast<TPieces*>(User)->Next = 0;
    return 0;
}

int Count(void* User, const void*, size_t Size)
{
    static_cast<TPieces*>(User)->Written += Size;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    vorkal_info Info;
    const int HeaderStatus = vorkal_read_header(Data, Size, &Info);
    FUZZ_CHECK(HeaderStatus <= 0 && vorkal_strerror(HeaderStatus)[0] != '\0');
    if (HeaderStatus != VORKAL_OK) {
        std::size_t Written = 1;
        FUZZ_CHECK(vorkal_decompress(Data, Size, nullptr, 0, &Written) == HeaderStatus && Written == 0);
        return 0;
    }
    FUZZ_CHECK(Info.name_length < 256 && Info.name[Info.name_length] == '\0');
    FUZZ_CHECK(Info.header_size == 15 + Info.name_length && Info.header_size <= Size);
    if (Info.original_size > MaxRestored)
        return 0;
    // The smallest table with the stored order: the decoder's paths do not depend on its size.
    std::vector<std::uint8_t> Container(Data, Data + Size);
    Container[4] = std::uint8_t(0x40 | Info.order);
    std::vector<std::uint8_t> Out(Info.original_size);
    std::size_t Written = 0;
    const int Status = vorkal_decompress(Container.data(), Container.size(), Out.data(), Out.size(), &Written);
    FUZZ_CHECK(Status == VORKAL_OK || Status == VORKAL_E_DAMAGED || Status == VORKAL_E_TRUNCATED ||
               Status == VORKAL_E_TRAILING);
    FUZZ_CHECK(Status == VORKAL_OK ? Written == Info.original_size : Written == 0);

    // With a rewind, the streaming call tells trailing bytes from damage as the one-shot does.
    TPieces Pieces{Container.data(), Container.size()};
    const vorkal_stream Stream{ReadPiece, Count, RewindPieces, nullptr, &Pieces};
    FUZZ_CHECK(vorkal_decompress_stream(&Stream, nullptr) == Status);
    if (Status == VORKAL_OK)
        FUZZ_CHECK(Pieces.Written == Info.original_size);
    return 0;
}
