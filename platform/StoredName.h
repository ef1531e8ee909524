#pragma once
#include <string>

namespace vorkal {

// A container stores its file's name as bytes of the system that made it: on Windows the
// system's ANSI code page, as containers have always held them there, elsewhere the UTF-8 the
// file system gives. Names in the program are UTF-8.

// The bytes stored for the file name Name. Lossy tells that a character had no place in the
// code page and was stored as '_' (one per character); it never is where names are UTF-8.
std::string StoredNameOf(const std::string& Name, bool& Lossy);

// The file name for stored bytes: on Windows read in the ANSI code page; elsewhere valid UTF-8
// stays as it is, and anything else, a name made on Windows, is read as Windows-1252.
std::string NameFromStored(const std::string& Stored);

} // namespace vorkal
