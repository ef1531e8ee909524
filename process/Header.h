#pragma once
#include "process/Format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorkal {

// The container's header as bytes, with no file behind it. Little-endian fields:
//   0  4  magic 01 'V' 'K' 'L'
//   4  1  settings byte (memory and order), 5  1  transform type 0..5
//   6  1  name length n (0..255), 7  n  name bytes, no directory, no terminator
//   7+n  4  original size, 11+n  4  CRC-32 of the original bytes; 15+n the coded stream

inline constexpr std::uint8_t ContainerMagic[4] = {0x01, 'V', 'K', 'L'};
inline constexpr std::size_t MaxStoredNameLength = 255;
// The header without its name; with the longest name, the most a header can take.
inline constexpr std::size_t FixedHeaderLength = 15;
inline constexpr std::size_t MaxHeaderLength = FixedHeaderLength + MaxStoredNameLength;

// What a container's header holds.
struct THeader {
    std::int32_t SettingsByte = 0;
    TTransform TransformType = TTransform::None;
    // Not checked on open (written from a signed value, so 0..2^31 - 1 in any container
    // this system wrote); a damaged or foreign file can hold a negative value here.
    std::int32_t OriginalSize = 0;
    std::uint32_t StoredCrc = 0;
    std::string Name;            // stored name bytes, unsanitised: see job/Names.h
    std::int64_t PackedSize = 0; // length of the whole container file, header included
};

enum class THeaderResult {
    Ok,
    OldFormat,    // ".vkl" name without the magic
    BadSettings,  // settings byte out of range, or the file ends before it
    BadTransform, // transform type 6 or more
    Truncated,    // the file ends inside the magic, or inside the header after the settings byte
};

// Only TooLarge refuses the file; the two wave results are warnings, with TransformType 0.
enum class TClassifyResult { Ok, TooLarge, UnknownWave, UnsupportedWave };

// Whether a file's name (its part after the last '/') has the extension ".vkl" in any case;
// a leading dot starts no extension, so ".vkl" itself is a plain name. Every rule of the
// programs on container names is this one.
bool NamedAsContainer(const std::string& Path);

// Whether the first Size bytes of a file begin with the magic.
bool HasContainerMagic(const std::uint8_t* Data, std::size_t Size);

// Reads a header from the first Size bytes of a container (all of it, or at least the
// header). Header is reset first and holds the values only when the result is Ok; Length is
// then where the coded stream starts. PackedSize is left 0: only the caller knows the file.
THeaderResult ParseHeader(const std::uint8_t* Data, std::size_t Size, THeader& Header, std::size_t& Length);

// The header's bytes; the stored name is cut to 255 bytes. Crc is 0 when it is not known yet
// (an output that seeks patches it at CrcOffset(Name) later).
std::vector<std::uint8_t> EncodeHeader(std::int32_t SettingsByte, TTransform TransformType, std::string Name,
                                       std::int32_t OriginalSize, std::uint32_t Crc);
// Where the CRC field of a header lies.
std::size_t CrcOffset(const std::string& Name);
// Name's bytes as a header stores them: cut to 255 bytes.
std::string StoredNameOf(std::string Name);
void StoreLe32(std::uint8_t* Out, std::uint32_t Value);

// For a file to compress of Length bytes whose first bytes are Head (Got of them, up to
// ClassifyHeadLength): OriginalSize and the block transform they call for.
inline constexpr std::size_t ClassifyHeadLength = 38;
TClassifyResult ClassifyHead(const std::uint8_t* Head, std::size_t Got, std::int64_t Length, std::int32_t& OriginalSize,
                             TTransform& TransformType);

} // namespace vorkal
