#include "platform/TableMemory.h"

namespace vorkal {

// A page's memory is one array that only grows: nothing maps or unmaps pages, so the table
// comes from the C library's heap, as the engine's own allocator takes it.
const TTableMemory& SystemTableMemory() { return DefaultTableMemory(); }

} // namespace vorkal
