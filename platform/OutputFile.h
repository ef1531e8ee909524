#pragma once
#include "platform/Folder.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace vorkal {

enum class TCommitResult {
    Ok,         // the final name now holds exactly the bytes written
    Exists,     // Commit(false) found the final name taken; that file is untouched
    WriteError, // writing, flushing, syncing or renaming failed; see Error()
};

// Every output of the program (container, restored file, configuration) goes through one of
// these: the bytes go to a hidden temporary file ".<name>.<pid>-<boot>.XXXXXX.vkltmp" in the
// destination folder, and only Commit renames it onto the final name, so a cancelled, failed
// or crashed job never leaves a partial file under that name nor harms an earlier one.
// The folder is looked up once, by Create, and held: the temporary file, the check of the
// final name and the rename all happen in that very folder, whatever its path leads to by
// then, and never through a symbolic link in the final name. The temporary file is private
// (0600) until Commit gives it its final permission bits just before the rename.
// The pid and the first digits of the boot id name the writer: Create first removes the
// temporary files of its folder whose writer is gone (killed before it could remove its own),
// never one that a live process is writing.
// Commit and Discard each end the use begun by Create; after Commit the temporary file is
// gone whatever the result. The destructor discards a file neither committed nor discarded.
class TOutputFile {
public:
    TOutputFile() = default;
    ~TOutputFile() { Discard(); }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Creates the temporary file beside FinalPath; at Commit it gets 0666 less the umask like
    // a plain fopen. False when it cannot be created (folder missing or read-only, ...); see
    // Error(). A file still open from an earlier Create is discarded first.
    bool Create(const std::string& FinalPath);
    // The same for the final name Name (one path component) in a folder already held.
    bool Create(TFolder InFolder, const std::string& Name);
    // The temporary file, open for binary writing; null before Create and after Commit or Discard.
    std::FILE* Handle() const { return File; }
    // Overwrite false never replaces a file, even one that appeared after Create.
    // Overwrite true replaces it and gives the new file the replaced file's permission bits.
    TCommitResult Commit(bool Overwrite);
    // Gives the file Source's permission bits, access and modification times, and owner and
    // group where the system allows it (as root, or a group of one's own), at Commit, in place
    // of the defaults and of the replaced file's bits (an output that mirrors its input).
    void KeepAttributes(const TFileInfo& Source);
    // Commit flushes the file and its folder to the disk only when it replaces an existing
    // file, whose old bytes a crash must not take with it; a new file can only lose itself.
    // Set, every Commit flushes them (--sync). Kept across Create and Commit.
    void SyncAlways(bool Always) { AlwaysSync = Always; }
    void Discard();

    // errno of the last failure (0 when none), and its text for a message "I/O error: ...".
    int Error() const { return ErrorCode; }
    std::string ErrorText() const;

    // Whether anything, even a dangling symbolic link, already has this name.
    static bool Exists(const std::string& Path);

private:
    bool Fail(int Code);

    TFolder Folder;
    std::string FinalName; // in Folder
    std::string TempName;  // in Folder
    std::FILE* File = nullptr;
    int ErrorCode = 0;
    unsigned CreatedMode = 0644; // what a plain fopen would have given at Create
    bool AttributesKept = false;
    bool AlwaysSync = false;
    TFileInfo Kept;
};

} // namespace vorkal
