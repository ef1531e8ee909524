#pragma once
#include "engine/HashTable.h"

namespace vorkal {

// The model's table in anonymous mappings of the system: zeroed pages on first touch, aligned
// to 2 MiB and in 2 MiB pages when the coder asks for them.
const TTableMemory& SystemTableMemory();

} // namespace vorkal
