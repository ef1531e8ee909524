/*
 * Carries the state of one output from creation to its end: the held folder, the temporary name
 * and the open stream. Opening by path splits it into folder and name, then hands the held folder
 * to the other overload. Discard unwinds that state.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace vorkal {

// What a temporary output does alike on every system; the rest is in each system's half.

bool TOutputFile::Fail(int Code)
{
    ErrorCode = Code;
    return false;
}

bool TOutputFile::Create(const std::string& FinalPath)
{
    Discard();
    ErrorCode = 0;
    if (FinalPath.empty() || NamePart(FinalPath).empty())
        return Fail(EISDIR);
    TFolder Held;
    if (!Held.Open(FolderPart(FinalPath)))
        return Fail(errno);
    return Create(std::move(Held), NamePart(FinalPath));
}

void TOutputFile::KeepAttributes(const TFileInfo& Source)
{
    AttributesKept = true;
    Kept = Source;
}

void TOutputFile::Discard()
{
    if (File) {
        std::fclose(File);
        File = nullptr;
    }
    // Unlinking goes through the held folder, so it must come before Folder.Close(). ErrorCode
    // stays readable afterwards.
    if (!TempName.empty()) {
        Folder.Unlink(TempName);
        TempName.clear();
    }
    Folder.Close();
    FinalName.clear();
    AttributesKept = false;
}

std::string TOutputFile::ErrorText() const
{
    return ErrorCode ? std::generic_category().message(ErrorCode) : std::string();
}

} // namespace vorkal
