#pragma once
#include <cstddef>
#include <string>

namespace vorkal {

// Reads a small file of the user's (settings, recent files) whose name anyone who can write its
// folder may have pointed elsewhere: opening a FIFO waits for a writer, and a device such as
// /dev/zero never ends. Only a regular file (symbolic links followed) is read, never more than
// Limit bytes of it, and nothing here blocks.
enum class TReadStatus {
    Ok,         // Bytes holds the whole file
    Unreadable, // missing, refused or failing: Bytes is empty
    NotRegular, // a folder, a FIFO, a device or a socket, never read: Bytes is empty
    TooLarge,   // longer than Limit: Bytes holds its first Limit bytes
};

TReadStatus ReadRegularFile(const std::string& Path, std::size_t Limit, std::string& Bytes);

} // namespace vorkal
