#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vorkal {

// What the system says of a file, in the terms the jobs use. Times are nanoseconds since the
// epoch.
struct TFileInfo {
    enum class TKind { Regular, Folder, Link, Pipe, Other };
    TKind Kind = TKind::Other;
    std::int64_t Size = 0;
    std::uint64_t Device = 0, Inode = 0, Links = 0;
    unsigned Mode = 0; // the permission bits, 07777
    std::uint32_t Owner = 0, Group = 0;
    std::int64_t Accessed = 0, Modified = 0, Changed = 0;

    bool IsRegular() const { return Kind == TKind::Regular; }
    bool IsFolder() const { return Kind == TKind::Folder; }
    bool IsLink() const { return Kind == TKind::Link; }
    bool IsPipe() const { return Kind == TKind::Pipe; }
    bool SameFileAs(const TFileInfo& Other) const { return Device == Other.Device && Inode == Other.Inode; }
};

// What Path names, a link in its last component followed unless FollowLink is false; nothing
// (with errno) when that cannot be had.
std::optional<TFileInfo> InfoOf(const std::string& Path, bool FollowLink = true);
// The status of an open stream's file.
std::optional<TFileInfo> InfoOf(std::FILE* Stream);
// Whether A and B name one file, by name or through a link.
bool SameFile(const std::string& A, const std::string& B);

// Whether Path lies in the system's folders of devices and processes (/dev, /proc), where no
// output may go beside it: /dev/stdin, /proc/self/fd/0 and their like are streams under a
// borrowed name.
bool InSystemFolder(const std::string& Path);

// Creates Folder and each missing folder above it with Mode; folders that exist are kept as
// they are. False, with Error saying which folder and why, when one cannot be made.
bool MakeFolders(const std::string& Folder, unsigned Mode, std::string& Error);
// Whether a file that exists at Path may be written by this user; true when there is none.
bool WritableOrMissing(const std::string& Path);

// A stream that takes every byte written and keeps none (a test that writes nothing).
std::FILE* OpenNullOutput();

// A stream's position beyond 2 GiB on every system; -1 or false on failure.
std::int64_t StreamOffset(std::FILE* Stream);
bool SeekStream(std::FILE* Stream, std::int64_t Offset, int Whence = SEEK_SET);

// Runs Tool (looked up in PATH) with one argument, no shell, its output discarded, and waits;
// a tool that is not installed is skipped.
void RunQuietly(const char* Tool, const std::string& Argument);

} // namespace vorkal
