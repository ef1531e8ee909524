// Every entry point of the C API with each of its allocations failing in turn: a code comes
// back, never an exception. This program replaces operator new, which the shared library's
// calls then reach too (and those of the C++ runtime on its behalf).
#include "vorkal/vorkal.h"

#include "tests/support/AddressLimit.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace {

// Allocations left before one fails; negative: none fails. One thread allocates at a time while
// armed (a decoder's thread and its caller take turns, through the decoder's lock).
long Countdown = -1;
bool Refused = false;

void* Allocate(std::size_t Size, std::size_t Alignment)
{
    if (Countdown >= 0 && Countdown-- == 0) {
        Refused = true;
        throw std::bad_alloc();
    }
    void* Block = Alignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(Alignment, (Size + Alignment - 1) / Alignment * Alignment)
                      : std::malloc(Size ? Size : 1);
    if (!Block)
        throw std::bad_alloc();
    return Block;
}

} // namespace

// These operators pair malloc with free themselves; GCC, seeing a new expression's block reach
// free, takes them for the standard ones.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t Size) { return Allocate(Size, 0); }
void* operator new[](std::size_t Size) { return Allocate(Size, 0); }
void* operator new(std::size_t Size, std::align_val_t Alignment) { return Allocate(Size, std::size_t(Alignment)); }
void* operator new[](std::size_t Size, std::align_val_t Alignment) { return Allocate(Size, std::size_t(Alignment)); }
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete[](void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { std::free(Block); }

namespace {

using namespace vorkal;

// Callbacks over memory that allocate nothing themselves while a job runs.
struct TFixedStream {
    const TBytes* Input = nullptr;
    std::size_t Next = 0;
    TBytes Output;

    static size_t Read(void* User, void* Buffer, size_t Size)
    {
        auto& S = *static_cast<TFixedStream*>(User);
        const std::size_t n = std::min(Size, S.Input->size() - S.Next);
        std::copy_n(S.Input->begin() + long(S.Next), n, static_cast<std::uint8_t*>(Buffer));
        S.Next += n;
        return n;
    }
    static int Write(void* User, const void* Buffer, size_t Size)
    {
        auto& S = *static_cast<TFixedStream*>(User);
        if (S.Output.size() + Size > S.Output.capacity())
            return 1;
        const auto* b = static_cast<const std::uint8_t*>(Buffer);
        S.Output.insert(S.Output.end(), b, b + Size);
        return 0;
    }
    static int Rewind(void* User)
    {
        static_cast<TFixedStream*>(User)->Next = 0;
        return 0;
    }
    // Ready for a call: read from the start, the output's room (reserved before) empty.
    vorkal_stream Callbacks(const TBytes& From)
    {
        Input = &From;
        Next = 0;
        Output.clear();
        return {Read, Write, Rewind, nullptr, this};
    }
};

TEST(CApiAllocation, EveryEntryPointReturnsACodeWhenAnAllocationFails)
{
    const TBytes Input = Sample(20000, 7);
    // A name too long to be kept inside a string object: reading it allocates.
    vorkal_options O;
    ASSERT_EQ(vorkal_options_init(&O, 1), VORKAL_OK);
    O.name = "a-name-that-no-string-keeps-inline.txt";
    TBytes Packed(vorkal_compress_bound(Input.size()));
    std::size_t Size = 0;
    ASSERT_EQ(vorkal_compress(Input.data(), Input.size(), Packed.data(), Packed.size(), &Size, &O), VORKAL_OK);
    Packed.resize(Size);
    TBytes Out(Packed.size() + Input.size());
    TFixedStream Stream;
    Stream.Output.reserve(Out.size());
    vorkal_info Info;
    const TBytes Plain(Input.begin(), Input.begin() + 8);

    struct TCase {
        const char* What;
        std::function<std::int64_t()> Call;
        std::int64_t Success;
    } Cases[] = {
        {"vorkal_read_header", [&] { return vorkal_read_header(Packed.data(), Packed.size(), &Info); }, VORKAL_OK},
        {"vorkal_probe", [&] { return vorkal_probe(Plain.data(), Plain.size(), O.name); }, 0},
        {"vorkal_compress",
         [&] { return vorkal_compress(Input.data(), Input.size(), Out.data(), Out.size(), &Size, &O); }, VORKAL_OK},
        {"vorkal_compress_alloc",
         [&] {
             void* Container = nullptr;
             const int Status = vorkal_compress_alloc(Input.data(), Input.size(), &Container, &Size, &O);
             vorkal_free(Container);
             return Status;
         },
         VORKAL_OK},
        {"vorkal_decompressed_size", [&] { return vorkal_decompressed_size(Packed.data(), Packed.size()); },
         std::int64_t(Input.size())},
        {"vorkal_decompress",
         [&] { return vorkal_decompress(Packed.data(), Packed.size(), Out.data(), Out.size(), &Size); }, VORKAL_OK},
        {"vorkal_decompress_alloc",
         [&] {
             void* Restored = nullptr;
             const int Status = vorkal_decompress_alloc(Packed.data(), Packed.size(), &Restored, &Size);
             vorkal_free(Restored);
             return Status;
         },
         VORKAL_OK},
        {"vorkal_compress_stream",
         [&] {
             const vorkal_stream S = Stream.Callbacks(Input);
             return vorkal_compress_stream(&S, &O);
         },
         VORKAL_OK},
        // A failure on the decoder's thread comes back from the push or the finish that waits for it.
        {"vorkal_decoder_create, _push, _finish",
         [&] {
             vorkal_decoder* Decoder = nullptr;
             int Status = vorkal_decoder_create(&Decoder, 0);
             if (Status == VORKAL_OK)
                 Status = vorkal_decoder_push(Decoder, Packed.data(), Packed.size(), Out.data(), Out.size(), &Size);
             if (Status == VORKAL_OK)
                 Status = vorkal_decoder_finish(Decoder, Out.data(), Out.size(), &Size);
             vorkal_decoder_free(Decoder);
             return Status;
         },
         VORKAL_OK},
        {"vorkal_decompress_stream",
         [&] {
             const vorkal_stream S = Stream.Callbacks(Packed);
             return vorkal_decompress_stream(&S, &Info);
         },
         VORKAL_OK},
    };
    for (TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        long Failures = 0;
        for (long k = 0;; ++k) {
            // Armed for the call alone: the checks' messages allocate.
            Countdown = k;
            Refused = false;
            std::int64_t Status = 0;
            EXPECT_NO_THROW(Status = C.Call()) << "allocation " << k << " failed";
            Countdown = -1;
            if (!Refused) {
                EXPECT_EQ(Status, C.Success);
                break;
            }
            ++Failures;
            EXPECT_EQ(Status, VORKAL_E_MEMORY) << "allocation " << k << " failed";
        }
        EXPECT_GT(Failures, 0) << "the call allocated nothing: this test would not see a fault";
    }
}

// The coder's worst case is 64 bytes a byte; a one-shot compression by the library's own
// buffer needs about the input's size beside the job, in a child whose address space holds
// no more.
TEST(CApiAllocation, AOneShotCompressionNeedsNotTheWorstCase)
{
    const TBytes Input = Sample(std::size_t(4) << 20, 3);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // The fastest preset's job takes 16 MiB of table and about 25 MiB more.
        if (!LimitAddressSpaceToNowAnd(rlim_t(100 + 2 * 4) << 20))
            _exit(2);
        if (void* Bound = std::malloc(vorkal_compress_bound(Input.size()))) {
            std::free(Bound);
            _exit(3); // the limit leaves room for the worst case: nothing would be shown
        }
        vorkal_options O;
        vorkal_options_init(&O, 1);
        void* Container = nullptr;
        std::size_t Size = 0;
        const int Status = vorkal_compress_alloc(Input.data(), Input.size(), &Container, &Size, &O);
        _exit(Status == VORKAL_OK && Size > 0 ? 0 : 4);
    }
    int Result = 0;
    ASSERT_EQ(waitpid(Child, &Result, 0), Child);
    ASSERT_TRUE(WIFEXITED(Result));
    EXPECT_EQ(WEXITSTATUS(Result), 0) << "2: no limit, 3: the limit holds the worst case, 4: the compression failed";
}

TEST(CApiAllocation, AnExceptionOfACallbackStaysInTheLibrary)
{
    const auto Throw = [](void*, void*, size_t) -> size_t { throw std::runtime_error("the caller's"); };
    const vorkal_stream S{Throw, TFixedStream::Write, TFixedStream::Rewind, nullptr, nullptr};
    EXPECT_EQ(vorkal_compress_stream(&S, nullptr), VORKAL_E_INTERNAL);
    EXPECT_EQ(vorkal_decompress_stream(&S, nullptr), VORKAL_E_INTERNAL);
}

} // namespace
