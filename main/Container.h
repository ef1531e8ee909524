#pragma once
#include "process/Format.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The container: one file per container, a header followed by the coded stream up to the
// end of the file. Little-endian fields:
//   0  4  magic 01 'V' 'K' 'L'
//   4  1  settings byte (memory and order), 5  1  transform type 0..5
//   6  1  name length n (0..255), 7  n  name bytes, no directory, no terminator
//   7+n  4  original size, 11+n  4  CRC-32 of the original bytes; 15+n the coded stream
// The functions work on binary stdio streams that the caller opens and closes; they never
// print, they return results that the front ends turn into texts.

// What a container's header holds.
struct THeader {
    std::int32_t SettingsByte = 0;
    TTransform TransformType = TTransform::None;
    // Not checked on open (written from a signed value, so 0..2^31 - 1 in any container
    // this system wrote); a damaged or foreign file can hold a negative value here.
    std::int32_t OriginalSize = 0;
    std::uint32_t StoredCrc = 0;
    std::string Name;            // stored name bytes, unsanitised: see main/Names.h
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

// Reads the first four bytes and rewinds In to 0. True for a container with the magic
// (OldFormat = false) and for a file without it whose name has the extension ".vkl" in any
// case: OldFormat = true when it holds four bytes or more, false when it is too short even
// for the magic (ReadHeader then finds it incomplete). Otherwise false, with OldFormat = false.
bool IsContainer(std::FILE* In, const std::string& Path, bool& OldFormat);

// Reads the header of a container found by IsContainer. Header is reset first and holds the
// file's values only when the result is Ok; then In stands at the first byte of the coded stream.
THeaderResult ReadHeader(std::FILE* In, bool OldFormat, THeader& Header);

// For a file to compress: its size and the block transform its first bytes call for.
// OriginalSize and TransformType are 0 unless found otherwise; In is rewound to 0.
TClassifyResult ClassifyInput(std::FILE* In, std::int32_t& OriginalSize, TTransform& TransformType);

// Writes the header at Out's position and leaves Out behind it. The stored name is the part
// of InputPath after its last '/', cut to 255 bytes. Crc is 0 when it is not known yet (a
// seekable output patches it later), or the CRC-32 of the input read beforehand (an output
// that cannot seek). Returns the offset of the CRC field for PatchCrc, or -1 if the position
// cannot be told. Write errors show in ferror(Out) or when Out is flushed or closed.
std::int32_t WriteHeader(std::FILE* Out, std::int32_t SettingsByte, TTransform TransformType,
                         const std::string& InputPath, std::int32_t OriginalSize, std::uint32_t Crc = 0);

// Stores Crc at CrcPos and flushes. False if the seek, the write or the flush fails.
bool PatchCrc(std::FILE* Out, std::int32_t CrcPos, std::uint32_t Crc);

// The container name for a file to compress: the path with the extension of its file-name
// part changed to ".vkl", or ".vkl" added when it has none (a leading dot starts no extension).
std::string ContainerNameFor(const std::string& Path);

// The texts the front ends show; empty for Ok.
const char* HeaderMessage(THeaderResult Result);
const char* ClassifyMessage(TClassifyResult Result);
