#pragma once
#include <cstddef>
#include <cstdint>

namespace vorkal {

// CRC-32 of IEEE 802.3, reflected form (polynomial 0xEDB88320).
// The register starts at 0xFFFFFFFF; the result is its complement.
class TCrc32 {
public:
    TCrc32();
    void Reset() { Register = 0xFFFFFFFFu; }
    void Add(std::uint8_t Byte) { Register = (Register >> 8) ^ Table[(Register ^ Byte) & 0xFF]; }
    void Add(const std::uint8_t* Data, std::size_t Size)
    {
        for (std::size_t i = 0; i < Size; ++i)
            Add(Data[i]);
    }
    std::uint32_t Result() const { return ~Register; }

    std::uint32_t Table[256];
    std::uint32_t Register = 0xFFFFFFFFu;
};

// CRC-32 of a whole buffer, for callers that need no running register.
std::uint32_t Crc32Of(const void* Data, std::size_t Size);

} // namespace vorkal
