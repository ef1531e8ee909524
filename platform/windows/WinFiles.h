#pragma once
// For the Windows half of the platform layer only: a file's handle in the layer's terms.
#include "platform/Files.h"

#include <string>

namespace vorkal {

// What the open handle File is; nothing (with errno) when the system does not say.
std::optional<TFileInfo> InfoOfHandle(void* File);
// The handle of a C runtime descriptor; null when it has none.
void* HandleOf(int Fd);
// The file Path opened for its attributes only, never for its data, so that opening it has no
// effect on a device; the last component's reparse point (a link) is followed only when
// FollowLink. Null, with errno, on failure.
void* OpenForInfo(const std::wstring& Path, bool FollowLink);

} // namespace vorkal
