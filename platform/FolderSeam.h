#pragma once
// For tests only; no program includes this.
#include <functional>
#include <string>

namespace vorkal {

// Called with the path after each successful TFolder::Open, so that a test can swap a folder of
// that path between the lookup and the uses that follow it.
extern std::function<void(const std::string& Path)> AfterFolderOpenForTests;

} // namespace vorkal
