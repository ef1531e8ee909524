#pragma once
// For tests only; no program includes this.
#include <functional>
#include <string>

namespace vorkal {

// Called with the path after each successful TFolder::Open, so that a test can swap a folder of
// that path between the lookup and the uses that follow it.
extern std::function<void(const std::string& Path)> AfterFolderOpenForTests;

// Output files look for the leftovers of gone writers once per folder and run; a test whose
// folder may have the inode of an earlier test's makes them look again.
void ForgetSearchedFoldersForTests();

} // namespace vorkal
