/*
 * Tells containers from files to compress, reads and writes the header that precedes the coded
 * stream, and turns results into texts. IsContainer comes first: its OldFormat answer is an input
 * of ReadHeader, which checks the fields in file order and stops at the first that fails. For a
 * file that is no container, ClassifyInput finds the size and transform that WriteHeader takes.
 * The offset WriteHeader returns is what PatchCrc needs once the CRC is known. Between calls,
 * nothing is kept here but the position of the caller's stream.
 */
#include "main/Container.h"

#include <climits>
#include <cstring>
#include <sys/types.h>

namespace {

const unsigned char Magic[4] = {0x01, 'V', 'K', 'L'};
constexpr std::size_t MaxNameLength = 255;

// Without a '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string FileNamePart(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ReadLe32(std::FILE* In, std::uint32_t& Value)
{
    unsigned char b[4];
    if (std::fread(b, 1, 4, In) != 4)
        return false;
    // The casts come before the shifts because a byte of 128 or more shifted by 24 would not fit a
    // signed int. Bytes 10 27 00 00 (hex) give 16 + 39 * 256 = 10000 on a host of either byte
    // order.
    Value = b[0] | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
    return true;
}

void WriteLe32(std::FILE* Out, std::uint32_t Value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(Value), static_cast<unsigned char>(Value >> 8),
                                static_cast<unsigned char>(Value >> 16), static_cast<unsigned char>(Value >> 24)};
    std::fwrite(b, 1, 4, Out);
}

unsigned Le16(const unsigned char* p) { return p[0] | (unsigned(p[1]) << 8); }

} // namespace

bool IsContainer(std::FILE* In, const std::string& Path, bool& OldFormat)
{
    unsigned char Head[4];
    const std::size_t Got = std::fread(Head, 1, 4, In);
    // Both ReadHeader's caller and ClassifyInput's can go on from the start of the file; the seek
    // also clears the end-of-file mark a short read leaves.
    fseeko(In, 0, SEEK_SET);
    OldFormat = false;
    if (Got == 4 && std::memcmp(Head, Magic, 4) == 0)
        return true;
    const std::string Name = FileNamePart(Path);
    const std::size_t Dot = Name.find_last_of('.');
    // Recognised only to be refused: a file of the old format must never be compressed again.
    // One too short to hold a magic at all is a container cut short, whatever its format.
    if (Dot != std::string::npos && LowerAscii(Name.substr(Dot)) == ".vkl") {
        OldFormat = Got == 4;
        return true;
    }
    return false;
}

THeaderResult ReadHeader(std::FILE* In, bool OldFormat, THeader& Header)
{
    // Fill a local record so that a refused header leaves nothing behind, not even the
    // fields read before the failure.
    Header = THeader{};
    // The stream is not touched here, and Header stays in its reset state.
    if (OldFormat)
        return THeaderResult::OldFormat;

    THeader H;
    unsigned char Head[4];
    // The four bytes are only skipped, not compared again: the magic was IsContainer's to check,
    // so call that first.
    if (fseeko(In, 0, SEEK_SET) != 0 || std::fread(Head, 1, 4, In) != 4)
        return THeaderResult::Truncated;
    int c = std::getc(In);
    if (c == EOF || !TSettingsByte(c).Valid())
        return THeaderResult::BadSettings;
    H.SettingsByte = c;

    c = std::getc(In);
    if (c == EOF)
        return THeaderResult::Truncated;
    // Checked before the cast, so that TransformType never takes a code outside the valid ones.
    if (!ValidTransformCode(c))
        return THeaderResult::BadTransform;
    H.TransformType = static_cast<TTransform>(c);

    c = std::getc(In);
    if (c == EOF)
        return THeaderResult::Truncated;
    // One byte bounds the length at 255, so a damaged value cannot ask for a large buffer. Length
    // 0 is valid: fread then returns 0, which equals the size.
    H.Name.resize(static_cast<std::size_t>(c));
    if (std::fread(H.Name.data(), 1, H.Name.size(), In) != H.Name.size())
        return THeaderResult::Truncated;

    std::uint32_t Size = 0;
    if (!ReadLe32(In, Size) || !ReadLe32(In, H.StoredCrc))
        return THeaderResult::Truncated;
    // Sizes are taken as stored: a damaged value shows when the restored data fails its CRC.
    H.OriginalSize = static_cast<std::int32_t>(Size);

    // The end is measured by seeking, so the stream start must be noted first and restored
    // afterwards. With a 5-byte name it is 15 + 5 = 20.
    const off_t StreamStart = ftello(In);
    if (StreamStart < 0 || fseeko(In, 0, SEEK_END) != 0)
        return THeaderResult::Truncated;
    const off_t End = ftello(In);
    if (End < 0 || fseeko(In, StreamStart, SEEK_SET) != 0)
        return THeaderResult::Truncated;
    H.PackedSize = End;

    Header = std::move(H);
    return THeaderResult::Ok;
}

TClassifyResult ClassifyInput(std::FILE* In, std::int32_t& OriginalSize, TTransform& TransformType)
{
    OriginalSize = 0;
    TransformType = TTransform::None;
    // A stream that cannot seek ends up as -1 and is refused as TooLarge too, since its size
    // cannot be stored. The largest size accepted is 2^31 - 1 bytes.
    const off_t Length = fseeko(In, 0, SEEK_END) == 0 ? ftello(In) : -1;
    if (Length < 0 || Length > INT32_MAX) {
        fseeko(In, 0, SEEK_SET);
        return TClassifyResult::TooLarge;
    }
    OriginalSize = static_cast<std::int32_t>(Length);

    // Everything the decision needs lies in the first 38 bytes: the RIFF and WAVE tags, the
    // "fmt " chunk right behind them and its format tag, channels and bits per sample.
    unsigned char Head[38];
    const std::size_t Got = fseeko(In, 0, SEEK_SET) == 0 ? std::fread(Head, 1, sizeof Head, In) : 0;
    TClassifyResult Result = TClassifyResult::Ok;
    if (Got >= 4 && std::memcmp(Head, "RIFF", 4) == 0) {
        // The test of Got stands first so that only bytes really read are compared: the last tag
        // ends at 12 + 4 = 16.
        if (Got < 16 || std::memcmp(Head + 8, "WAVE", 4) != 0 || std::memcmp(Head + 12, "fmt ", 4) != 0) {
            Result = TClassifyResult::UnknownWave;
        } else if (Got < sizeof Head) {
            // A wave file that ends inside its format fields: nothing to go by, so no transform.
            Result = TClassifyResult::UnsupportedWave;
        } else {
            const unsigned Tag = Le16(Head + 20), Channels = Le16(Head + 22), Bits = Le16(Head + 34);
            // The choice follows the bytes per sample frame, Bits / 8 * Channels: 8-bit mono gives
            // 1, 8-bit stereo and 16-bit mono give 2, 16-bit stereo gives 4. Other depths, channel
            // counts or format tags get no transform.
            if (Tag == 1 && Bits == 8 && Channels == 1)
                TransformType = TTransform::Delta;
            else if (Tag == 1 && ((Bits == 8 && Channels == 2) || (Bits == 16 && Channels == 1)))
                TransformType = TTransform::DeltaTwoLanes;
            else if (Tag == 1 && Bits == 16 && Channels == 2)
                TransformType = TTransform::DeltaFourLanes;
            else
                Result = TClassifyResult::UnsupportedWave;
        }
    } else if (Got >= 2 && Head[0] == 'M' && Head[1] == 'Z') {
        TransformType = TTransform::CallFilter;
    }
    fseeko(In, 0, SEEK_SET);
    return Result;
}

std::int32_t WriteHeader(std::FILE* Out, std::int32_t SettingsByte, TTransform TransformType,
                         const std::string& InputPath, std::int32_t OriginalSize, std::uint32_t Crc)
{
    std::string Name = FileNamePart(InputPath);
    // The length must fit its single byte: 256 would be stored as 0, and a reader would then take
    // name bytes for the size and CRC.
    if (Name.size() > MaxNameLength)
        Name.resize(MaxNameLength);
    const unsigned char Head[7] = {Magic[0],
                                   Magic[1],
                                   Magic[2],
                                   Magic[3],
                                   static_cast<unsigned char>(SettingsByte),
                                   static_cast<unsigned char>(TransformType),
                                   static_cast<unsigned char>(Name.size())};
    std::fwrite(Head, 1, sizeof Head, Out);
    std::fwrite(Name.data(), 1, Name.size(), Out);
    WriteLe32(Out, static_cast<std::uint32_t>(OriginalSize));
    // Taken between the two fields, because PatchCrc needs the CRC's own offset: 11 + 5 = 16 for a
    // 5-byte name in a header at offset 0. If the position cannot be told, the header is still
    // written in full.
    const off_t CrcPos = ftello(Out);
    WriteLe32(Out, Crc);
    return CrcPos < 0 || CrcPos > INT32_MAX ? -1 : static_cast<std::int32_t>(CrcPos);
}

bool PatchCrc(std::FILE* Out, std::int32_t CrcPos, std::uint32_t Crc)
{
    // A -1 from WriteHeader is refused here. After a successful patch Out stands at the first byte
    // of the coded stream, so writing on without a seek would overwrite it.
    if (CrcPos < 0 || fseeko(Out, CrcPos, SEEK_SET) != 0)
        return false;
    WriteLe32(Out, Crc);
    // Flushing here makes a full disk show now, not only when the stream is closed.
    return !std::ferror(Out) && std::fflush(Out) == 0;
}

std::string ContainerNameFor(const std::string& Path)
{
    const std::size_t NameStart = Path.find_last_of('/') + 1;
    const std::size_t Dot = Path.find_last_of('.');
    // A dot before NameStart belongs to a directory, and one at NameStart is a leading dot.
    // "a.d/file" has Dot 1 and NameStart 4 and becomes "a.d/file.vkl"; "x/b.tar.gz" loses only its
    // last extension and becomes "x/b.tar.vkl".
    if (Dot == std::string::npos || Dot <= NameStart)
        return Path + ".vkl";
    return Path.substr(0, Dot) + ".vkl";
}

const char* HeaderMessage(THeaderResult Result)
{
    // There is no default case, so compilers that check enum switches can report a result added
    // without a text.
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
