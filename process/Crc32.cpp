/*
 * Builds the table behind TCrc32's byte-at-a-time update and offers a one-call checksum.
 */
#include "process/Crc32.h"

namespace vorkal {

TCrc32::TCrc32()
{
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Index 128 reaches 1 after seven shifts, so Table[128] is 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        Table[i] = c;
    }
}

std::uint32_t Crc32Of(const void* Data, std::size_t Size)
{
    TCrc32 Crc;
    Crc.Add(static_cast<const std::uint8_t*>(Data), Size);
    return Crc.Result();
}

} // namespace vorkal
