#pragma once
#include <string>
#include <vector>

namespace vorkal {

// Working inside a folder through descriptors held open, so that a name swapped for a symbolic
// link or a mount while the work runs cannot lead it anywhere else.

// A descriptor, closed with its owner.
class TFd {
public:
    TFd() = default;
    explicit TFd(int Fd) : Fd(Fd) {}
    ~TFd();
    TFd(TFd&& Other) noexcept : Fd(Other.Release()) {}
    TFd& operator=(TFd&& Other) noexcept;
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return Fd; }
    explicit operator bool() const { return Fd >= 0; }
    int Release();

private:
    int Fd = -1;
};

// Opens the folder Name in the folder Parent for listing, never through a symbolic link, and
// only when it belongs to this user and no one else may write in it. Fails with errno ELOOP or
// ENOTDIR for a link or anything but a folder, EPERM for a folder another user could change.
TFd OpenPrivateFolderAt(int Parent, const char* Name);

// The names in the folder open as Folder (a path descriptor will do), without "." and "..";
// false, with errno, when it cannot be listed whole.
bool ListFolder(int Folder, std::vector<std::string>& Names);

// Whether both descriptors lie on the same mount; false when that cannot be told.
bool OnSameMount(int A, int B);

// Removes the folder Name in Parent with all it holds. Symbolic links are removed, never
// followed, and nothing on another mount is entered, so a folder holding a mount stays, with
// the folders above it. True when the folder is gone.
bool RemoveTreeAt(int Parent, const char* Name);

} // namespace vorkal
