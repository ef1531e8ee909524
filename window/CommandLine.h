#pragma once
#include <string>
#include <vector>

namespace vorkal {

// What the window program's command line asks for, read alike by both windows before a window
// exists:
//   vorkal [FILE]
//   vorkal -process [PRESET SWITCH] FILE
//   vorkal --help | --version
// "--" ends the switches: what follows is a file, whatever it starts with.
struct TCommandLine {
    enum TAction { Window, Process, Help, Version, Refused };
    TAction Action = Window;
    std::string Preset; // Process: the preset switch given, or empty for the saved settings
    std::string File;   // Window and Process: the file; empty for none
    std::string Error;  // Refused: what was wrong, for the line before the usage
};

// Arguments: the command line without the program name. --help or --version anywhere before
// "--" is answered whatever else is there.
TCommandLine ReadCommandLine(const std::vector<std::string>& Arguments);

// The usage, as --help prints it; every line ends with '\n'.
std::string UsageText();

// The exit status of a refused command line, as is usual.
constexpr int UsageStatus = 2;

// What the program answers without a window to Help, Version and Refused: for Refused the
// error and the usage, for standard error; otherwise the text for standard output.
std::string AnswerText(const TCommandLine& Line, const std::string& Version);
// Prints that answer where it belongs; the program's exit status.
int PrintAnswer(const TCommandLine& Line, const std::string& Version);

} // namespace vorkal
