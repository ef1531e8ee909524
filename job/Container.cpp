/*
 * Moves a container's header between stdio streams and memory, leaving the byte layout to
 * ParseHeader and EncodeHeader. For input, IsContainer decides and rewinds; ReadHeader then leaves
 * the stream at the coded data, or ClassifyInput picks a transform for a plain file. For output,
 * WriteHeader gives the position of the CRC field, which PatchCrc fills once the checksum is
 * known. The functions share no state but the stream and its position, so the order of seeks
 * matters.
 */
#include "job/Container.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/StoredName.h"

#include <climits>
#include <cstring>
#include <vector>

namespace vorkal {

bool IsContainer(std::FILE* In, const std::string& Path, bool& OldFormat)
{
    std::uint8_t Head[4];
    const std::size_t Got = std::fread(Head, 1, 4, In);
    SeekStream(In, 0);
    OldFormat = false;
    if (HasContainerMagic(Head, Got))
        return true;
    // Recognised only to be refused: a file of the old format must never be compressed again.
    // One too short to hold a magic at all is a container cut short, whatever its format.
    if (NamedAsContainer(Path)) {
        OldFormat = Got == 4;
        return true;
    }
    return false;
}

bool HasOtherVersionMagic(std::FILE* In)
{
    std::uint8_t Head[4];
    const bool Got = SeekStream(In, 0) && std::fread(Head, 1, 4, In) == 4;
    SeekStream(In, 0);
    // The first byte must differ, as all four matching would be the current magic.
    return Got && std::memcmp(Head + 1, ContainerMagic + 1, 3) == 0 && Head[0] != ContainerMagic[0];
}

THeaderResult ReadHeader(std::FILE* In, bool OldFormat, THeader& Header)
{
    Header = THeader{};
    if (OldFormat)
        return THeaderResult::OldFormat;
    std::uint8_t Head[MaxHeaderLength];
    const std::size_t Got = SeekStream(In, 0) ? std::fread(Head, 1, sizeof Head, In) : 0;
    // Filled apart from Header, so a seek that fails after a good parse still leaves Header reset.
    THeader H;
    std::size_t Length = 0;
    if (const THeaderResult Result = ParseHeader(Head, Got, H, Length); Result != THeaderResult::Ok)
        return Result;
    if (!SeekStream(In, 0, SEEK_END))
        return THeaderResult::Truncated;
    const std::int64_t End = StreamOffset(In);
    // The read above asks for the longest possible header and may have taken coded bytes too;
    // Length is where the parsed header really ends.
    if (End < 0 || !SeekStream(In, std::int64_t(Length)))
        return THeaderResult::Truncated;
    // The whole file's size, header included.
    H.PackedSize = End;
    Header = std::move(H);
    return THeaderResult::Ok;
}

TClassifyResult ClassifyInput(std::FILE* In, std::int32_t& OriginalSize, TTransform& TransformType)
{
    // A size that cannot be told is passed on as -1.
    const std::int64_t Length = SeekStream(In, 0, SEEK_END) ? StreamOffset(In) : -1;
    std::uint8_t Head[ClassifyHeadLength];
    const std::size_t Got = SeekStream(In, 0) ? std::fread(Head, 1, sizeof Head, In) : 0;
    SeekStream(In, 0);
    return ClassifyHead(Head, Got, Length, OriginalSize, TransformType);
}

std::int32_t WriteHeader(std::FILE* Out, std::int32_t SettingsByte, TTransform TransformType,
                         const std::string& InputPath, std::int32_t OriginalSize, std::uint32_t Crc)
{
    bool Lossy = false;
    const std::string Name = StoredNameOf(NamePart(InputPath), Lossy);
    const std::vector<std::uint8_t> Head = EncodeHeader(SettingsByte, TransformType, Name, OriginalSize, Crc);
    // Taken before the write moves the position, because CrcOffset counts from the header's first
    // byte.
    const std::int64_t Start = StreamOffset(Out);
    std::fwrite(Head.data(), 1, Head.size(), Out);
    // The offset depends on the name as stored, which may differ in length from the one in
    // InputPath.
    const std::int64_t CrcPos = Start < 0 ? -1 : Start + std::int64_t(CrcOffset(Name));
    return CrcPos < 0 || CrcPos > INT32_MAX ? -1 : static_cast<std::int32_t>(CrcPos);
}

bool PatchCrc(std::FILE* Out, std::int32_t CrcPos, std::uint32_t Crc)
{
    // The -1 that WriteHeader returns for an unknown position ends here as a failure.
    if (CrcPos < 0 || !SeekStream(Out, CrcPos))
        return false;
    std::uint8_t Field[4];
    StoreLe32(Field, Crc);
    std::fwrite(Field, 1, 4, Out);
    // Flushing here makes a full disk show now, not only when the stream is closed.
    return !std::ferror(Out) && std::fflush(Out) == 0;
}

std::string ContainerNameFor(const std::string& Path)
{
    const std::size_t NameStart = Path.size() - NamePart(Path).size();
    const std::size_t Dot = Path.find_last_of('.');
    // Only a dot behind the name's first character starts an extension. "a.b/c" has NameStart 4
    // and Dot 1, giving "a.b/c.vkl"; "dir/.rc" has both at 4, giving "dir/.rc.vkl"; "x.tar.gz"
    // loses only its last part and becomes "x.tar.vkl".
    if (Dot == std::string::npos || Dot <= NameStart)
        return Path + ".vkl";
    return Path.substr(0, Dot) + ".vkl";
}

const char* HeaderMessage(THeaderResult Result)
{
    // Without a default, compilers can warn when a new enumerator has no text.
    switch (Result) {
    case THeaderResult::Ok:
        return "";
    case THeaderResult::OldFormat:
        return "To unpack this file you need a VORKAL 1.20 or earlier";
    case THeaderResult::BadSettings:
        return "Unknown settings";
    case THeaderResult::BadTransform:
        return "Unknown transform type";
    case THeaderResult::Truncated:
        return "Container header incomplete";
    }
    return "";
}

const char* ClassifyMessage(TClassifyResult Result)
{
    switch (Result) {
    case TClassifyResult::Ok:
        return "";
    case TClassifyResult::TooLarge:
        return "File too large";
    case TClassifyResult::UnknownWave:
        return "Unknown wave file";
    case TClassifyResult::UnsupportedWave:
        return "Unsupported wave format";
    }
    return "";
}

} // namespace vorkal
