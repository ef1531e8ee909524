#pragma once
#include "process/Header.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorkal {

// The container on binary stdio streams that the caller opens and closes (the header's bytes
// are process/Header.h's); the functions never print, they return results that the front
// ends turn into texts.

// Reads the first four bytes and rewinds In to 0. True for a container with the magic
// (OldFormat = false) and for a file without it whose name has the extension ".vkl" in any
// case: OldFormat = true when it holds four bytes or more, false when it is too short even
// for the magic (ReadHeader then finds it incomplete). Otherwise false, with OldFormat = false.
bool IsContainer(std::FILE* In, const std::string& Path, bool& OldFormat);

// For a file taken for a container of the old format: whether its first four bytes are the
// magic's letters behind another leading byte, as a container of another version of the format
// would begin. A file without even those is most likely a plain file that only has a
// container's name. In is rewound to 0.
bool HasOtherVersionMagic(std::FILE* In);

// Reads the header of a container found by IsContainer. Header is reset first and holds the
// file's values only when the result is Ok; then In stands at the first byte of the coded stream.
THeaderResult ReadHeader(std::FILE* In, bool OldFormat, THeader& Header);

// For a file to compress: its size and the block transform its first bytes call for.
// OriginalSize and TransformType are 0 unless found otherwise; In is rewound to 0.
TClassifyResult ClassifyInput(std::FILE* In, std::int32_t& OriginalSize, TTransform& TransformType);

// Writes the header at Out's position and leaves Out behind it. The stored name is the file
// name part of InputPath in the system's stored form (platform/StoredName.h), cut to 255
// bytes. Crc is 0 when it is not known yet (a seekable output patches it later), or the CRC-32
// of the input read beforehand (an output that cannot seek). Returns the offset of the CRC
// field for PatchCrc, or -1 if the position cannot be told. Write errors show in ferror(Out)
// or when Out is flushed or closed.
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

} // namespace vorkal
