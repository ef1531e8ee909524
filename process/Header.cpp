#include "process/Header.h"

#include <climits>
#include <cstring>

namespace vorkal {

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

unsigned Le16(const std::uint8_t* p) { return p[0] | (unsigned(p[1]) << 8); }

} // namespace

void StoreLe32(std::uint8_t* Out, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        Out[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

bool NamedAsContainer(const std::string& Path)
{
    const std::string Name = Path.substr(Path.find_last_of('/') + 1);
    const std::size_t Dot = Name.find_last_of('.');
    // A leading dot starts no extension: ".vkl" is a name, as ".profile" is.
    if (Dot == std::string::npos || Dot == 0 || Name.size() - Dot != 4)
        return false;
    std::string Extension = Name.substr(Dot);
    for (char& c : Extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Extension == ".vkl";
}

bool HasContainerMagic(const std::uint8_t* Data, std::size_t Size)
{
    return Size >= 4 && std::memcmp(Data, ContainerMagic, 4) == 0;
}

THeaderResult ParseHeader(const std::uint8_t* Data, std::size_t Size, THeader& Header, std::size_t& Length)
{
    // Fill a local record so that a refused header leaves nothing behind, not even the
    // fields read before the failure.
    Header = THeader{};
    Length = 0;
    if (Size < 4)
        return THeaderResult::Truncated;
    THeader H;
    if (Size < 5 || !TSettingsByte(Data[4]).Valid())
        return THeaderResult::BadSettings;
    H.SettingsByte = Data[4];
    if (Size < 6)
        return THeaderResult::Truncated;
    if (!ValidTransformCode(Data[5]))
        return THeaderResult::BadTransform;
    H.TransformType = static_cast<TTransform>(Data[5]);
    if (Size < 7)
        return THeaderResult::Truncated;
    const std::size_t NameLength = Data[6];
    if (Size < FixedHeaderLength + NameLength)
        return THeaderResult::Truncated;
    H.Name.assign(reinterpret_cast<const char*>(Data + 7), NameLength);
    // Sizes are taken as stored: a damaged value shows when the restored data fails its CRC.
    H.OriginalSize = static_cast<std::int32_t>(Le32(Data + 7 + NameLength));
    H.StoredCrc = Le32(Data + 11 + NameLength);
    Header = std::move(H);
    Length = FixedHeaderLength + NameLength;
    return THeaderResult::Ok;
}

std::string StoredNameOf(std::string Name)
{
    if (Name.size() > MaxStoredNameLength)
        Name.resize(MaxStoredNameLength);
    return Name;
}

std::size_t CrcOffset(const std::string& Name) { return 11 + StoredNameOf(Name).size(); }

std::vector<std::uint8_t> EncodeHeader(std::int32_t SettingsByte, TTransform TransformType, std::string Name,
                                       std::int32_t OriginalSize, std::uint32_t Crc)
{
    Name = StoredNameOf(std::move(Name));
    std::vector<std::uint8_t> Head(ContainerMagic, ContainerMagic + 4);
    Head.push_back(static_cast<std::uint8_t>(SettingsByte));
    Head.push_back(static_cast<std::uint8_t>(TransformType));
    Head.push_back(static_cast<std::uint8_t>(Name.size()));
    Head.insert(Head.end(), Name.begin(), Name.end());
    Head.resize(Head.size() + 8);
    StoreLe32(Head.data() + 7 + Name.size(), static_cast<std::uint32_t>(OriginalSize));
    StoreLe32(Head.data() + 11 + Name.size(), Crc);
    return Head;
}

TClassifyResult ClassifyHead(const std::uint8_t* Head, std::size_t Got, std::int64_t Length, std::int32_t& OriginalSize,
                             TTransform& TransformType)
{
    OriginalSize = 0;
    TransformType = TTransform::None;
    if (Length < 0 || Length > INT32_MAX)
        return TClassifyResult::TooLarge;
    OriginalSize = static_cast<std::int32_t>(Length);
    // Everything the decision needs lies in the first 38 bytes: the RIFF and WAVE tags, the
    // "fmt " chunk right behind them and its format tag, channels and bits per sample.
    if (Got >= 4 && std::memcmp(Head, "RIFF", 4) == 0) {
        if (Got < 16 || std::memcmp(Head + 8, "WAVE", 4) != 0 || std::memcmp(Head + 12, "fmt ", 4) != 0)
            return TClassifyResult::UnknownWave;
        // A wave file that ends inside its format fields: nothing to go by, so no transform.
        if (Got < ClassifyHeadLength)
            return TClassifyResult::UnsupportedWave;
        const unsigned Tag = Le16(Head + 20), Channels = Le16(Head + 22), Bits = Le16(Head + 34);
        if (Tag == 1 && Bits == 8 && Channels == 1)
            TransformType = TTransform::Delta;
        else if (Tag == 1 && ((Bits == 8 && Channels == 2) || (Bits == 16 && Channels == 1)))
            TransformType = TTransform::DeltaTwoLanes;
        else if (Tag == 1 && Bits == 16 && Channels == 2)
            TransformType = TTransform::DeltaFourLanes;
        else
            return TClassifyResult::UnsupportedWave;
    } else if (Got >= 2 && Head[0] == 'M' && Head[1] == 'Z') {
        TransformType = TTransform::CallFilter;
    }
    return TClassifyResult::Ok;
}

} // namespace vorkal
