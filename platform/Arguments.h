#pragma once
#include <string>
#include <vector>

namespace vorkal {

// The program's arguments after its name, as UTF-8. On Windows they are read from the wide
// command line (argv holds the code page's bytes there), and an argument with an unquoted '*'
// or '?' is expanded to the names it matches, sorted, as the shell does elsewhere; a pattern
// that matches nothing stays as it is, like the shells.
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace vorkal
