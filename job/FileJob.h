#pragma once
#include "job/Container.h"
#include "job/StdioStreams.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "process/Job.h"
#include "process/Process.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace vorkal {

// Why a file could not be opened, a job not started, or a job not finished.
enum class TFileStatus {
    Ok,
    CannotOpen, // the input cannot be opened for reading
    NotRegular, // the input is a folder, a device, a pipe or a socket, which is never opened
    OldFormat,  // header refusals, as the container reader reports them
    BadSettings,
    BadTransform,
    Truncated,
    TooLarge,     // a file to compress of 2 GiB or more
    Exists,       // the output name is taken and overwriting was not asked for
    NotAFile,     // the output name holds a device, a pipe or a socket, which is never replaced
    SameFile,     // the output would replace the input itself
    CannotCreate, // the output cannot be created
    Corrupt,      // the restored data failed its CRC, the coded stream ran out, or the header
                  // holds an impossible size
    TrailingData, // a whole container, which restores to its CRC, with bytes after it
    Cancelled,
    OutOfMemory,
    ReadError,
    WriteError,
    NoSpace,      // the output's file system has less free space than the restored size
    InputChanged, // the file to compress changed (size, time of change or the file under its
                  // name) between Open and the end of its job
    Replaced,     // a file found by a folder walk is no longer the one the walk saw
};

// A file as a folder walk saw it: the folder it was listed in, and the file itself.
struct TSeenFile {
    std::uint64_t FolderDevice = 0;
    std::uint64_t FolderInode = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// The system's text for a status ("I/O error", "Input data corrupt", ...); empty for Ok.
// TFileJob::Message gives the same with the job's particulars where a text has them.
const char* FileStatusMessage(TFileStatus Status);
// Whether the status is a failure of the system's file calls, with an errno behind it
// (TFileJob::ErrorCode) that a front end can show beside the message.
bool IsSystemError(TFileStatus Status);

// One file from opening to its finished output, shared by every front end:
//   Open -> (the caller looks at the file) -> Prepare or PrepareTest -> run Worker()
//   on a thread or in place -> Finish.
// Outputs are written through TOutputFile, so nothing appears under the output name before
// Finish has checked the result, and a failed or cancelled job leaves no trace.
class TFileJob {
public:
    // Recognises a container (and reads its header) or classifies a file to compress.
    // The input's folder is looked up once and held: the input is opened in it, and an output
    // beside the input is created in that same folder, whatever its path leads to later.
    // NameMarksContainer false takes a file without the magic for one to compress whatever its
    // name (a plain file named "*.vkl" that the user asks to compress).
    TFileStatus Open(const std::string& Path, bool NameMarksContainer = true);
    // Takes a container from a stream that cannot seek beyond its first bytes (a pipe, read
    // as it comes), under the name Name for messages: its header is read here, the rest by
    // the worker. The job owns Stream from now on. PackedSize stays 0: it is not known.
    // A stream without the magic leaves IsArchive false.
    TFileStatus OpenStream(std::FILE* Stream, const std::string& Name);
    // Where the output goes by default: a container's file under its stored name in the
    // container's folder, any other file beside itself with its extension changed to ".vkl".
    std::string DefaultOutputPath() const;

    // Creates the output and the worker. SettingsByte and ShortestMatch shape a compression
    // only; a restore takes its settings from the container. An output in the input's folder
    // goes to the folder held since Open; any other folder is looked up here, once.
    // A folder under the output's name is refused here, before any work is done.
    TFileStatus Prepare(const std::string& OutputPath, bool Overwrite, std::int32_t SettingsByte,
                        std::int32_t ShortestMatch);
    // Creates a worker that restores a container into nothing, to check its CRC.
    TFileStatus PrepareTest();
    // Creates the worker for an output that cannot seek and is not ours to remove (standard
    // output): a compression reads the input once first for the CRC, so the header goes out
    // complete; a restore writes as it decodes, and Finish reports a wrong CRC after the fact.
    TFileStatus PrepareStream(std::FILE* Out, std::int32_t SettingsByte, std::int32_t ShortestMatch);
    TProcess& Worker() { return *Process; }
    // After the worker has ended: checks the result and publishes or removes the output.
    TFileStatus Finish();
    // Closes everything; an unfinished output is removed.
    void Close();

    std::string Path;
    bool IsArchive = false;
    THeader Header;                                // a container's header
    TClassifyResult Warning = TClassifyResult::Ok; // a file to compress: a wave file left as it is
    // Open gave OldFormat for a file that begins as a container of another version does
    // (HasOtherVersionMagic); otherwise it has no trace of a container but its name.
    bool OtherVersion = false;
    std::string OutputPath;
    // The name a compression stores; empty: the input's file name. Kept across Open.
    std::string StoredName;
    // Whether the output takes the input's permission bits and modification time (a restore,
    // the container's). Kept across Open; an input that is a spool of a stream has none to give.
    bool KeepAttributes = true;
    // Kept across Open: when set, Open takes only this very file, in this very folder, and
    // never through a symbolic link; anything else there is Replaced.
    std::optional<TSeenFile> Seen;
    // Every output flushed to the disk, not only one that replaces a file (--sync).
    bool SyncAlways = false;
    TJobRecord Job;
    // The errno behind the last status for which IsSystemError holds.
    int ErrorCode() const { return Job.ErrorCode; }
    // The text for a status of this job: FileStatusMessage, but for NoSpace
    // "Not enough space to restore N bytes in FOLDER".
    std::string Message(TFileStatus Status) const;

private:
    TFileStatus Fail(TFileStatus Status, int Code);
    // Forgets the last input and starts one named Name.
    void Begin(const std::string& Name);
    // Takes the job's settings from Header, just read.
    void UseHeader();
    // Points the job at the input and at Out, and gives its table the system's memory.
    void Connect(std::FILE* Out);
    TFileStatus MakeWorker();
    bool InputUnchanged() const;
    std::string OutputFolder() const; // the output's folder, without a trailing '/'; "." for none

    struct TFileCloser {
        void operator()(std::FILE* F) const { std::fclose(F); }
    };
    std::unique_ptr<std::FILE, TFileCloser> InFile;
    std::unique_ptr<std::FILE, TFileCloser> NullOut;
    TFolder InFolder;   // the input's folder, held from Open
    std::string InName; // the input's name in it
    TOutputFile Output;
    TStdioSource InSource;
    TStdioSink OutSink;
    TFileInfo Opened; // the input as it was opened
    std::int32_t CrcPos = -1;
    bool Overwrite = false;
    bool Streamed = false;
    std::uint32_t StreamedCrc = 0; // the CRC a streamed compression put in its header
    std::unique_ptr<TProcess> Process;
};

} // namespace vorkal
