#pragma once
// For the platform layer's own sources: the system's view of a file in the layer's terms.
#include "platform/Files.h"

#include <sys/stat.h>

namespace vorkal {

TFileInfo FromStat(const struct stat& St);

} // namespace vorkal
