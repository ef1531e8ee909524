#pragma once
#include "platform/Folder.h"

namespace vorkal {

// Whether Folder is searched for the leftovers of gone writers for the first time in this run:
// searching it for every output made a run over many files of one folder take time in the
// square of their number. What a writer killed meanwhile leaves is for the next run.
bool FirstSearchThisRun(const TFolder& Folder);

} // namespace vorkal
