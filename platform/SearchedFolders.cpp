/*
 * Keeps a process-wide set of folder identities under a mutex, so that two paths to one folder
 * count as the same.
 */
#include "platform/SearchedFolders.h"
#include "platform/FolderSeam.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace vorkal {

namespace {

std::mutex Lock;
std::set<std::pair<std::uint64_t, std::uint64_t>> Searched; // device and inode

} // namespace

bool FirstSearchThisRun(const TFolder& Folder)
{
    const std::optional<TFileInfo> Self = Folder.InfoSelf();
    // Without an identity nothing can be remembered, so such a folder is searched each time.
    if (!Self)
        return true;
    std::lock_guard Guard(Lock);
    return Searched.emplace(Self->Device, Self->Inode).second;
}

void ForgetSearchedFoldersForTests()
{
    std::lock_guard Guard(Lock);
    Searched.clear();
}

} // namespace vorkal
