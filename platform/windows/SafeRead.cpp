#include "platform/SafeRead.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WinFiles.h"

#include <algorithm>
#include <windows.h>

namespace vorkal {

TReadStatus ReadRegularFile(const std::string& Path, std::size_t Limit, std::string& Bytes)
{
    Bytes.clear();
    // Looked at before it is opened for reading: opening a device may act on it.
    const std::optional<TFileInfo> Named = InfoOf(Path);
    if (!Named)
        return TReadStatus::Unreadable;
    if (!Named->IsRegular())
        return TReadStatus::NotRegular;
    const HANDLE File =
        CreateFileW(SystemPath(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return TReadStatus::Unreadable;
    const std::optional<TFileInfo> Opened = InfoOfHandle(File);
    TReadStatus Status = Opened && Opened->IsRegular() ? TReadStatus::Ok : TReadStatus::NotRegular;
    if (Status == TReadStatus::Ok) {
        // One byte past the limit tells a longer file, even one that grows while it is read.
        Bytes.resize(Limit + 1);
        std::size_t Got = 0;
        while (Got < Bytes.size()) {
            DWORD Count = 0;
            const DWORD Want = DWORD(std::min<std::size_t>(Bytes.size() - Got, 1 << 20));
            if (!ReadFile(File, Bytes.data() + Got, Want, &Count, nullptr)) {
                Status = TReadStatus::Unreadable;
                break;
            }
            if (Count == 0)
                break;
            Got += Count;
        }
        if (Status == TReadStatus::Ok && Got > Limit)
            Status = TReadStatus::TooLarge;
        Bytes.resize(Status == TReadStatus::Unreadable ? 0 : std::min(Got, Limit));
    }
    CloseHandle(File);
    return Status;
}

} // namespace vorkal
