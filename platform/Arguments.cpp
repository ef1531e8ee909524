#include "platform/Arguments.h"

namespace vorkal {

// The shell has expanded the patterns already, and names are the file system's bytes.
std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

} // namespace vorkal
