#pragma once
#include "platform/Files.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorkal {

// A folder held open from the moment it is looked up (O_PATH): every name below is taken
// relative to it, so renaming a folder of its path, or swapping one for a symbolic link,
// afterwards changes nothing. On Windows the held handle keeps the folder itself from being
// renamed or removed, and names are taken below its full path. Names are single path
// components, and a symbolic link (a reparse point) in that last component is never followed
// unless a call says so.
// Failures return false (or -1) and leave the system's errno.
class TFolder {
public:
    TFolder() = default;
    ~TFolder() { Close(); }
    TFolder(TFolder&& Other) noexcept { *this = std::move(Other); }
    TFolder& operator=(TFolder&& Other) noexcept;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    // Looks Path up once ("" is the working folder); links in it are followed this one time.
    bool Open(const std::string& Path);
    // The folder Name inside Parent, never through a symbolic link.
    bool OpenInside(const TFolder& Parent, const std::string& Name);
    // A second handle on the same folder; closed (errno set) when the system has none to give.
    TFolder Duplicate() const;
    bool IsOpen() const;
    void Close();

    // openat with Flags (on Windows the access and creation flags of <fcntl.h>, the file opened
    // in binary mode); O_NOFOLLOW is added unless FollowLink.
    int OpenFile(const std::string& Name, int Flags, bool FollowLink = false) const;
    // A new file open for writing, private to its owner (0600): never one that exists already,
    // nor anything a link leads to.
    int CreatePrivate(const std::string& Name) const;
    // A regular file Name opened for reading, and what it was when opened. Only a regular
    // file is opened, and without blocking on the way (a FIFO without a writer, some devices):
    // null with NotRegular set for anything else, null with errno when the open fails.
    std::FILE* OpenRegular(const std::string& Name, bool FollowLink, TFileInfo& Opened, bool& NotRegular) const;
    std::optional<TFileInfo> Info(const std::string& Name, bool FollowLink = false) const;
    std::optional<TFileInfo> InfoSelf() const;
    // Bytes that can still be written in the folder's file system (root may use the blocks
    // kept for it); INT64_MAX when that cannot be told.
    std::int64_t FreeBytes() const;
    // Replace false never replaces a name, and fails with EINVAL or ENOSYS where the file
    // system cannot promise that.
    bool Rename(const std::string& From, const std::string& To, bool Replace) const;
    bool Link(const std::string& From, const std::string& To) const;
    bool Unlink(const std::string& Name) const;
    // Makes renames in the folder survive a crash; best effort.
    void Sync() const;
    // The names in the folder, "." and ".." left out.
    bool List(std::vector<std::string>& Names) const;

private:
#ifdef _WIN32
    // Held without FILE_SHARE_DELETE: while it is open, the folder cannot be renamed or
    // removed, so its full path goes on naming this very folder.
    void* Handle = nullptr;
    std::string Where; // the full path, ending in a separator
#else
    int Fd = -1;
#endif
};

// Whether '\' separates the parts of a path here as '/' does (Windows), rather than being a
// character of a name.
#ifdef _WIN32
inline constexpr bool BackslashSeparates = true;
#else
inline constexpr bool BackslashSeparates = false;
#endif

// A name of one folder entry is at most NameMax units long: bytes here, UTF-16 units on
// Windows. NameLength measures a UTF-8 name in those units.
inline constexpr std::size_t NameMax = 255;
inline std::size_t NameLength(const std::string& Name)
{
#ifdef _WIN32
    std::size_t Units = 0;
    for (const char c : Name) {
        const auto Byte = static_cast<unsigned char>(c);
        Units += (Byte & 0xC0) != 0x80; // one per character...
        Units += Byte >= 0xF0;          // ...and a second for one beyond the first plane
    }
    return Units;
#else
    return Name.size();
#endif
}

// "a/b/c" -> "a/b/" and "c"; "c" -> "" and "c"; "a/" -> "a/" and "". On Windows '\' separates
// as well, and a drive ("C:name") belongs to the folder part.
std::string FolderPart(const std::string& Path);
std::string NamePart(const std::string& Path);

} // namespace vorkal
