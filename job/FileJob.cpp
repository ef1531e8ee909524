#include "job/FileJob.h"
#include "job/Names.h"
#include "platform/Files.h"
#include "platform/TableMemory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace vorkal {

namespace {

std::string FolderOf(const std::string& Path) { return FolderPart(Path); }

TFileStatus FromHeader(THeaderResult Result)
{
    switch (Result) {
    case THeaderResult::Ok:
        return TFileStatus::Ok;
    case THeaderResult::OldFormat:
        return TFileStatus::OldFormat;
    case THeaderResult::BadSettings:
        return TFileStatus::BadSettings;
    case THeaderResult::BadTransform:
        return TFileStatus::BadTransform;
    case THeaderResult::Truncated:
        break;
    }
    return TFileStatus::Truncated;
}

} // namespace

const char* FileStatusMessage(TFileStatus Status)
{
    switch (Status) {
    case TFileStatus::Ok:
        return "";
    case TFileStatus::OldFormat:
        return HeaderMessage(THeaderResult::OldFormat);
    case TFileStatus::BadSettings:
        return HeaderMessage(THeaderResult::BadSettings);
    case TFileStatus::BadTransform:
        return HeaderMessage(THeaderResult::BadTransform);
    case TFileStatus::Truncated:
        return HeaderMessage(THeaderResult::Truncated);
    case TFileStatus::TooLarge:
        return ClassifyMessage(TClassifyResult::TooLarge);
    case TFileStatus::Exists:
        return "File already exists";
    case TFileStatus::NotAFile:
        return "Output is not a regular file";
    case TFileStatus::SameFile:
        return "Output would replace the input file";
    case TFileStatus::Corrupt:
        return "Input data corrupt";
    case TFileStatus::TrailingData:
        return "Trailing data after the container";
    case TFileStatus::Cancelled:
        return "Cancelled";
    case TFileStatus::OutOfMemory:
        return "Not enough memory";
    case TFileStatus::InputChanged:
        return "File changed while it was compressed";
    case TFileStatus::NotRegular:
        return "Not a regular file";
    case TFileStatus::NoSpace:
        return "Not enough space to restore the file";
    case TFileStatus::Replaced:
        return "File was replaced after its folder was read";
    case TFileStatus::CannotOpen:
    case TFileStatus::CannotCreate:
    case TFileStatus::ReadError:
    case TFileStatus::WriteError:
        break;
    }
    return "I/O error";
}

bool IsSystemError(TFileStatus Status)
{
    return Status == TFileStatus::CannotOpen || Status == TFileStatus::CannotCreate ||
           Status == TFileStatus::ReadError || Status == TFileStatus::WriteError;
}

std::string TFileJob::OutputFolder() const
{
    const std::string Folder = FolderOf(OutputPath);
    return Folder.empty() ? "." : Folder.size() > 1 ? Folder.substr(0, Folder.size() - 1) : Folder;
}

std::string TFileJob::Message(TFileStatus Status) const
{
    if (Status == TFileStatus::NoSpace)
        return "Not enough space to restore " + std::to_string(Job.OriginalSize) + " bytes in " + OutputFolder();
    return FileStatusMessage(Status);
}

TFileStatus TFileJob::Fail(TFileStatus Status, int Code)
{
    Job.ErrorCode = Code;
    return Status;
}

void TFileJob::Begin(const std::string& Name)
{
    Close();
    Path = Name;
    IsArchive = false;
    Header = THeader{};
    OtherVersion = false;
    Warning = TClassifyResult::Ok;
    OutputPath.clear();
    Job.Reset();
}

void TFileJob::UseHeader()
{
    Job.OriginalSize = Header.OriginalSize;
    Job.TransformType = Header.TransformType;
    Job.SettingsByte = Header.SettingsByte;
    Job.StoredCrc = Header.StoredCrc;
}

TFileStatus TFileJob::Open(const std::string& InputPath, bool NameMarksContainer)
{
    Begin(InputPath);
    // "folder/" names the folder itself, which is refused below as not a regular file.
    InName = Path.ends_with('/') ? std::string(1, '.') : NamePart(Path);
    if (!InFolder.Open(FolderOf(Path)))
        return Fail(TFileStatus::CannotOpen, errno);
    // A walked file is taken only in the folder the walk listed, and never through a link.
    const bool Follow = !Seen;
    if (Seen) {
        const std::optional<TFileInfo> Folder = InFolder.InfoSelf();
        if (!Folder)
            return Fail(TFileStatus::CannotOpen, errno);
        if (Folder->Device != Seen->FolderDevice || Folder->Inode != Seen->FolderInode)
            return TFileStatus::Replaced;
    }
    // Opening a FIFO without a writer, or some devices, blocks for ever: only a regular file
    // is opened, and without blocking in case the name changed kind in between.
    const std::optional<TFileInfo> Named = InFolder.Info(InName, Follow);
    if (!Named)
        return Fail(TFileStatus::CannotOpen, errno);
    // A freed inode number is soon given again: a link in its place may well carry it.
    if (Seen && (Named->Device != Seen->Device || Named->Inode != Seen->Inode || !Named->IsRegular()))
        return TFileStatus::Replaced;
    if (!Named->IsRegular())
        return TFileStatus::NotRegular;
    bool NotRegular = false;
    std::FILE* Stream = InFolder.OpenRegular(InName, Follow, Opened, NotRegular);
    if (!Stream)
        return NotRegular ? TFileStatus::NotRegular : Fail(TFileStatus::CannotOpen, errno);
    InFile.reset(Stream);
    if (Seen && (Opened.Device != Seen->Device || Opened.Inode != Seen->Inode)) {
        InFile.reset();
        return TFileStatus::Replaced;
    }
    bool OldFormat = false;
    IsArchive = IsContainer(InFile.get(), NameMarksContainer ? Path : std::string(), OldFormat);
    if (IsArchive) {
        const TFileStatus Status = FromHeader(ReadHeader(InFile.get(), OldFormat, Header));
        // A size no writer can store: the header is damaged.
        const TFileStatus Checked =
            Status == TFileStatus::Ok && Header.OriginalSize < 0 ? TFileStatus::Corrupt : Status;
        if (Checked != TFileStatus::Ok) {
            OtherVersion = Checked == TFileStatus::OldFormat && HasOtherVersionMagic(InFile.get());
            InFile.reset();
            return Checked;
        }
        UseHeader();
        // A file can be read again, to tell bytes added behind a whole container from damage.
        const std::int64_t CodedStart = StreamOffset(InFile.get());
        Job.RewindIn = [this, CodedStart] {
            InSource = TStdioSource(InFile.get());
            return CodedStart >= 0 && SeekStream(InFile.get(), CodedStart);
        };
    } else {
        Warning = ClassifyInput(InFile.get(), Job.OriginalSize, Job.TransformType);
        if (Warning == TClassifyResult::TooLarge) {
            InFile.reset();
            return TFileStatus::TooLarge;
        }
    }
    Job.IsArchive = IsArchive;
    return TFileStatus::Ok;
}

TFileStatus TFileJob::OpenStream(std::FILE* Stream, const std::string& Name)
{
    Begin(Name);
    Opened = {};
    InFile.reset(Stream);
    bool OldFormat = false;
    if (!IsContainer(InFile.get(), std::string(), OldFormat))
        return std::ferror(InFile.get()) ? Fail(TFileStatus::ReadError, errno ? errno : EIO) : TFileStatus::Ok;
    // The header's bytes are read again from the start, then the stream stands behind it.
    std::uint8_t Head[MaxHeaderLength];
    const std::size_t Got = std::fread(Head, 1, sizeof Head, InFile.get());
    if (std::ferror(InFile.get()))
        return Fail(TFileStatus::ReadError, errno ? errno : EIO);
    std::size_t Length = 0;
    THeader H;
    if (const TFileStatus Status = FromHeader(ParseHeader(Head, Got, H, Length)); Status != TFileStatus::Ok)
        return Status;
    if (H.OriginalSize < 0)
        return TFileStatus::Corrupt;
    if (!SeekStream(InFile.get(), std::int64_t(Length)))
        return Fail(TFileStatus::ReadError, errno ? errno : EIO);
    IsArchive = true;
    Header = std::move(H);
    UseHeader();
    Job.IsArchive = true;
    return TFileStatus::Ok;
}

std::string TFileJob::DefaultOutputPath() const
{
    if (IsArchive)
        return FolderOf(Path) + RestoredName(Header, Path);
    return ContainerNameFor(Path);
}

TFileStatus TFileJob::Prepare(const std::string& Target, bool OverwriteOutput, std::int32_t SettingsByte,
                              std::int32_t ShortestMatch)
{
    OutputPath = Target;
    Overwrite = OverwriteOutput;
    if (Path == OutputPath)
        return TFileStatus::SameFile;
    const std::string Name = NamePart(OutputPath);
    if (Name.empty() || Name == "." || Name == "..")
        return Fail(TFileStatus::CannotCreate, EISDIR);
    TFolder Folder = FolderOf(OutputPath) == FolderOf(Path) ? InFolder.Duplicate() : TFolder();
    if (!Folder.IsOpen() && !Folder.Open(FolderOf(OutputPath)))
        return Fail(TFileStatus::CannotCreate, errno);
    if (const auto Target = Folder.Info(Name, true); Target && Target->SameFileAs(Opened))
        return TFileStatus::SameFile;
    const std::optional<TFileInfo> Existing = Folder.Info(Name);
    const bool Taken = Existing.has_value();
    // A folder of that name would fail the rename only once the whole job is done.
    if (Taken && Existing->IsFolder())
        return Fail(TFileStatus::CannotCreate, EISDIR);
    if (!Overwrite && Taken)
        return TFileStatus::Exists;
    // The output is renamed onto its name when done: that would replace a device node itself
    // (as root, "-f -o /dev/null" would leave a regular file where the device was).
    if (Taken && !Existing->IsRegular() && !Existing->IsLink())
        return TFileStatus::NotAFile;
    // A restore that cannot fit would fail only after decoding up to the whole disk's worth.
    if (IsArchive && Folder.FreeBytes() < Job.OriginalSize)
        return TFileStatus::NoSpace;
    if (!Output.Create(std::move(Folder), Name))
        return Fail(TFileStatus::CannotCreate, Output.Error());
    Connect(Output.Handle());
    if (!IsArchive) {
        Job.SettingsByte = SettingsByte;
        Job.ShortestMatch = ShortestMatch;
        CrcPos = WriteHeader(Output.Handle(), SettingsByte, Job.TransformType, StoredName.empty() ? Path : StoredName,
                             Job.OriginalSize);
    }
    return MakeWorker();
}

TFileStatus TFileJob::PrepareStream(std::FILE* Out, std::int32_t SettingsByte, std::int32_t ShortestMatch)
{
    Streamed = true;
    Connect(Out);
    // A reader on the other end gets the restored bytes as they come.
    Job.WriteAsDecoded = true;
    if (!IsArchive) {
        TCrc32 Crc;
        std::uint8_t Buffer[1 << 16];
        for (std::size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, InFile.get())) > 0;)
            Crc.Add(Buffer, Got);
        if (std::ferror(InFile.get()) || !SeekStream(InFile.get(), 0))
            return Fail(TFileStatus::ReadError, errno ? errno : EIO);
        StreamedCrc = Crc.Result();
        Job.SettingsByte = SettingsByte;
        Job.ShortestMatch = ShortestMatch;
        WriteHeader(Out, SettingsByte, Job.TransformType, StoredName.empty() ? Path : StoredName, Job.OriginalSize,
                    StreamedCrc);
    }
    return MakeWorker();
}

void TFileJob::Connect(std::FILE* Out)
{
    InSource = TStdioSource(InFile.get());
    OutSink = TStdioSink(Out);
    Job.In = &InSource;
    Job.Out = &OutSink;
    Job.Memory = &SystemTableMemory();
}

TFileStatus TFileJob::MakeWorker()
{
    try {
        Process = std::make_unique<TProcess>(Job);
    } catch (const std::invalid_argument&) {
        return TFileStatus::BadSettings;
    } catch (const std::bad_alloc&) {
        return TFileStatus::OutOfMemory;
    }
    return TFileStatus::Ok;
}

TFileStatus TFileJob::PrepareTest()
{
    NullOut.reset(OpenNullOutput());
    if (!NullOut)
        return Fail(TFileStatus::CannotCreate, errno);
    Connect(NullOut.get());
    return MakeWorker();
}

TFileStatus TFileJob::Finish()
{
    Process.reset();
    TFileStatus Status = TFileStatus::Ok;
    switch (Job.Outcome) {
    case TJobOutcome::Done:
        break;
    case TJobOutcome::Cancelled:
        Status = TFileStatus::Cancelled;
        break;
    case TJobOutcome::OutOfMemory:
        Status = TFileStatus::OutOfMemory;
        break;
    case TJobOutcome::ReadError: // the worker recorded the errno
        Status = TFileStatus::ReadError;
        break;
    case TJobOutcome::WriteError:
        Status = TFileStatus::WriteError;
        break;
    case TJobOutcome::Corrupt:
        Status = TFileStatus::Corrupt;
        break;
    case TJobOutcome::TrailingData:
        Status = TFileStatus::TrailingData;
        break;
    case TJobOutcome::InputChanged:
        Status = TFileStatus::InputChanged;
        break;
    }
    if (Status == TFileStatus::Ok && IsArchive && Job.ResultCrc != Header.StoredCrc)
        Status = TFileStatus::Corrupt;
    if (Status == TFileStatus::Ok && !IsArchive && !InputUnchanged())
        Status = TFileStatus::InputChanged;
    if (Streamed) {
        // The header went out with the CRC of the first read: a second read that differs
        // means the input changed in between.
        if (Status == TFileStatus::Ok && !IsArchive && Job.ResultCrc != StreamedCrc)
            Status = TFileStatus::InputChanged;
        Streamed = false;
        return Status;
    }
    if (Status == TFileStatus::Ok && !IsArchive && !PatchCrc(Output.Handle(), CrcPos, Job.ResultCrc))
        Status = Fail(TFileStatus::WriteError, errno);
    if (NullOut) {
        NullOut.reset();
        return Status;
    }
    if (Status != TFileStatus::Ok) {
        Output.Discard();
        return Status;
    }
    if (KeepAttributes)
        Output.KeepAttributes(Opened);
    Output.SyncAlways(SyncAlways);
    switch (Output.Commit(Overwrite)) {
    case TCommitResult::Ok:
        return TFileStatus::Ok;
    case TCommitResult::Exists:
        return TFileStatus::Exists;
    case TCommitResult::WriteError:
        break;
    }
    return Fail(TFileStatus::WriteError, Output.Error());
}

bool TFileJob::InputUnchanged() const
{
    // Rewritten in place, the file keeps its size but not its time of change; replaced, the
    // name leads to another file. A name since removed still held these bytes when read.
    const std::optional<TFileInfo> Now = InfoOf(InFile.get());
    if (!Now || Now->Size != Opened.Size || Now->Modified != Opened.Modified)
        return false;
    // The time of change moves with any write, even one whose modification time was put back;
    // it also moves when the last name goes, which leaves the bytes read as they were.
    const bool LastNameRemoved = Now->Links == 0 && Opened.Links > 0;
    if (!LastNameRemoved && Now->Changed != Opened.Changed)
        return false;
    const std::optional<TFileInfo> Named = InFolder.Info(InName, !Seen);
    return !Named || Named->SameFileAs(Opened);
}

void TFileJob::Close()
{
    Process.reset();
    Output.Discard();
    NullOut.reset();
    InFile.reset();
    InFolder.Close();
    Job.In = nullptr;
    Job.Out = nullptr;
}

} // namespace vorkal
