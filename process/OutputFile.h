#pragma once
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/types.h>

enum class TCommitResult {
    Ok,         // the final name now holds exactly the bytes written
    Exists,     // Commit(false) found the final name taken; that file is untouched
    WriteError, // writing, flushing, syncing or renaming failed; see Error()
};

// Every output of the program (container, restored file, configuration) goes through one of
// these: the bytes go to a hidden temporary file ".<name>.<pid>-<boot>.XXXXXX.vkltmp" in the
// destination folder, and only Commit renames it onto the final name, so a cancelled, failed
// or crashed job never leaves a partial file under that name nor harms an earlier one.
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

    // Creates the temporary file beside FinalPath, mode 0666 less the umask like a plain fopen.
    // False when it cannot be created (folder missing or read-only, ...); see Error().
    // A file still open from an earlier Create is discarded first.
    bool Create(const std::string& FinalPath);
    // The temporary file, open for binary writing; null before Create and after Commit or Discard.
    std::FILE* Handle() const { return File; }
    // Overwrite false never replaces a file, even one that appeared after Create.
    // Overwrite true replaces it and gives the new file the replaced file's permission bits.
    TCommitResult Commit(bool Overwrite);
    // Gives the file these permission bits and this modification time at Commit, in place of
    // the defaults and of the replaced file's bits (an output that mirrors its input).
    void KeepAttributes(mode_t Mode, const timespec& ModTime);
    void Discard();

    // errno of the last failure (0 when none), and its text for a message "I/O error: ...".
    int Error() const { return ErrorCode; }
    std::string ErrorText() const;

    // Whether anything, even a dangling symbolic link, already has this name.
    static bool Exists(const std::string& Path);

private:
    bool Fail(int Code);

    std::string FinalName;
    std::string TempName;
    std::FILE* File = nullptr;
    int ErrorCode = 0;
    bool AttributesKept = false;
    mode_t KeptMode = 0;
    timespec KeptTime{};
};
