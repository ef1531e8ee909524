#pragma once
#include <cstdint>
#include <string>

namespace vorkal {

struct THeader;

// Names that come from outside (a container's stored name, a path on the command line) reach
// the disk and the screen through these two functions only, so the window, the CLI and the
// restore agree on what a name is.

// The name a stored name is restored under, inside the container's own folder: its last
// component ('/' and '\' both separate, as containers may come from other systems), with each
// control character (C0, DEL, C1) and each bidirectional-control character (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) replaced by '_', so that a name cannot hide its end
// or reorder what is shown. If nothing usable is left (empty, or only dots and spaces), the
// container's own name stands in: without its ".vkl" extension in any case, or with ".out"
// added when it has none; failing that, "vorkal.out". On every system, as a container made
// on one is restored on another, the name is then made one that Windows takes for a plain
// file of that folder: ':' (a drive or a stream) becomes '_', trailing dots and spaces go, a
// device's name (CON, NUL, COM1, "lpt1.txt"...) gets a leading '_', and a name longer than
// NameMax is cut, keeping a short extension. The result never names a file outside the
// folder, nor the container itself by accident of an empty name.
std::string SafeOutputName(const std::string& StoredName, const std::string& ContainerPath);

// The name a container restores to in its own folder: its stored name made safe, or, for a
// container made from a stream without a name ("stdin" or nothing stored), the container's
// own name without ".vkl", so that two of them never collide on "stdin".
std::string RestoredName(const THeader& Header, const std::string& ContainerPath);

// Name (any bytes) as text that is safe to print on a terminal or in a window and shows what
// the bytes are: control characters as \t, \n, \r or \xNN, bidirectional controls as \uNNNN,
// bytes that are not UTF-8 as \xNN, and a backslash as \\ (where it is no separator: on
// Windows it stays as it is). Printable UTF-8 passes unchanged.
std::string PrintableName(const std::string& Name);

// Name with each control and bidirectional-control character replaced by '_', as
// SafeOutputName does, but nothing else changed: for a name this system made from a local file.
std::string WithoutControls(const std::string& Name);

// Part as a percentage of Whole, with two decimals and '.' as the decimal point ("3.03"; "0.00"
// when Whole is 0): every front end shows a ratio with this precision.
std::string RatioPercent(std::int64_t Part, std::int64_t Whole);

} // namespace vorkal
