#include "window/WindowController.h"
#include "job/Names.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/StoredName.h"
#include "platform/ViewFolder.h"
#include "settings/JobTexts.h"
#include "window/CommandLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace vorkal {

namespace {

#ifdef _WIN32
constexpr char Separator = '\\';
#else
constexpr char Separator = '/';
#endif
const std::string Program = "VORKAL";

// A name from outside as it may be shown: control and bidirectional-control characters escaped.
std::string Shown(const std::string& Name) { return PrintableName(Name); }

// The folder a path is in, without its last separator, as a folder is shown and opened.
std::string FolderOf(const std::string& Path)
{
    std::string Folder = FolderPart(Path);
    if (Folder.size() > 1 && (Folder.back() == '/' || Folder.back() == Separator))
        Folder.pop_back();
    return Folder;
}

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TWindowController::TWindowController(TWindowView& View) : Clock(SteadyMs), View(View) {}

TWindowController::~TWindowController()
{
    // A worker still running here (the window destroyed without closing) must not outlive it.
    File.Close();
}

void TWindowController::Load()
{
    // Written back only when this window changes the settings: another window may have
    // saved its own since this one read them.
    Config.Load(TConfig::DefaultPath());
    Recent.Load(TRecentFiles::DefaultPath());
    UpdateRecent();
    RemoveViewFolders(View.CacheHome(), std::time(nullptr) - ViewFolderAgeSeconds);
    View.SetCaption(Program);
    UpdateActions();
}

void TWindowController::Start(const std::vector<std::string>& Arguments)
{
    // Help, the version and a refused command line were answered before a window was made.
    const TCommandLine Line = ReadCommandLine(Arguments);
    if (Line.Action == TCommandLine::Process) {
        if (Config.ApplyPresetSwitch(Line.Preset))
            Config.Save(); // a preset chosen so is kept, as the dialog's would be
        ProcessMode = true;
        // A compression's output is named after the user's own file and replaced as asked; a
        // restore's is named by whoever made the container, and is never put over a file.
        if (!OpenFile(Line.File))
            StartJobTo(SaveFileName, !File.IsArchive);
    } else if (Line.Action == TCommandLine::Window && !Line.File.empty()) {
        OpenFile(Line.File);
    }
}

// The one place that decides what can be used, from the window's state.
TActions TWindowController::Actions() const
{
    const bool Idle = !Busy();
    TActions A;
    A.Open = A.Settings = A.List = Idle;
    A.Close = A.Save = Idle && FileOpen;
    A.Recent = Idle && !Recent.Files.empty();
    A.Stop = !Idle;
    return A;
}

void TWindowController::UpdateActions() { View.EnableActions(Actions()); }

void TWindowController::UpdateRecent()
{
    std::vector<std::string> Items;
    for (const std::string& Path : Recent.Files) {
        std::string Item = "&";
        Item += std::to_string(Items.size() + 1) + ' ';
        for (char c : Shown(Path))
            Item += c == '&' ? std::string("&&") : std::string(1, c);
        Items.push_back(Item);
    }
    View.ShowRecent(Items);
    UpdateActions();
}

// Every message box comes here. Unattended, nobody may be there to answer: the message also
// goes to standard error as "vorkal: Line", and the box closes by itself after a countdown.
TAnswer TWindowController::Say(TMessage Message, const std::string& Line)
{
    if (ProcessMode) {
        ToStandardError(Line);
        Message.Seconds = std::max(UnattendedMessageSeconds, 1);
    }
    return View.Ask(Message);
}

void TWindowController::ToStandardError(std::string Line)
{
    std::replace(Line.begin(), Line.end(), '\n', ' ');
    std::fprintf(stderr, "vorkal: %s\n", Line.c_str());
    std::fflush(stderr);
}

// An unattended job stopped before its end has failed; a script reads why where it reads
// every other failure. The window closes without a box: stopping was asked for.
void TWindowController::CancelUnattended()
{
    UnattendedFailed = true;
    ToStandardError(Shown(OpenFileName) + ": " + FileStatusMessage(TFileStatus::Cancelled));
}

// Every failure comes here. An unattended run then ends with status 1, once the message has
// been seen or has closed by itself.
void TWindowController::ShowError(const std::string& Text, const std::string& Detail, const std::string& Line)
{
    TMessage Message;
    Message.Title = "Error";
    Message.Text = Text;
    Message.Detail = Detail;
    Say(Message, Line.empty() ? (Detail.empty() ? Text : Text + ": " + Detail) : Line);
    if (ProcessMode) {
        UnattendedFailed = true;
        View.CloseLater();
    }
}

// The headline for a file's failure: the job's own text, which names the size and the folder
// where a status has them.
std::string TWindowController::StatusText(TFileStatus Status) const
{
    if (Status == TFileStatus::SameFile)
        return "The output cannot replace the file being read.\nChoose another name.";
    // Only a container of another version needs an older VORKAL; a file without a trace of
    // one only has a container's name.
    if (Status == TFileStatus::OldFormat && !File.OtherVersion)
        return "This file is not a VORKAL container";
    return PrintableName(File.Message(Status));
}

// A file's failure: the headline, and below it the file's name with the system's reason where
// there is one.
void TWindowController::ShowStatus(TFileStatus Status, const std::string& Path)
{
    const std::string Text = StatusText(Status);
    std::string Detail = Shown(Path), Line = Shown(Path) + ": " + Text;
    if (IsSystemError(Status) && File.ErrorCode() != 0) {
        const std::string Reason = std::strerror(File.ErrorCode());
        Detail = std::string(FailureVerb(Status)) + " " + Shown(Path) + ": " + Reason;
        Line += ": " + Reason;
    }
    ShowError(Text, Detail, Line);
}

bool TWindowController::StartThread(const std::function<void()>& Start, const std::function<void()>& Undo)
{
    try {
        if (RefuseThreadsForTesting)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        Start();
        return false;
    } catch (const std::system_error& Refused) {
        Undo();
        ShowError("Cannot start a thread", Refused.code().message());
        return true;
    }
}

// A file named like a container without a trace of one may be a file the user wants
// compressed: the refusal offers that, as the headless tool's -z does. True when the user
// takes the offer.
bool TWindowController::OfferCompression(const std::string& Path)
{
    TMessage Message;
    Message.Title = "Error";
    Message.Text = StatusText(TFileStatus::OldFormat) + "\n\nIt can be compressed into a new container.";
    Message.Detail = Shown(Path);
    Message.Buttons = {TAnswer::Cancel, TAnswer::Compress};
    Message.Default = TAnswer::Cancel;
    return Say(Message, Message.Detail + ": " + Message.Text) == TAnswer::Compress;
}

// Opens Path with its program; when there is none, says so and where the file is.
void TWindowController::OpenWith(const std::string& Path)
{
    if (View.OpenWithProgram(Path))
        return;
    TMessage Message;
    Message.Title = "Error";
    Message.Text = "Cannot view file\nNo program is set to open files of this type. The file is here:";
    Message.Detail = Shown(Path);
    Message.Buttons = {TAnswer::Ok, TAnswer::OpenFolder};
    Message.Default = TAnswer::Ok;
    if (Say(Message, Message.Detail + ": no program is set to open files of this type") == TAnswer::OpenFolder)
        View.OpenWithProgram(FolderOf(Path));
}

TRow TWindowController::RowOf(const std::string& Path)
{
    TRow Row;
    std::string Name = NamePart(Path);
    if (File.IsArchive) {
        const THeader& H = File.Header;
        Row.Cells[2] = View.NumberText(H.PackedSize);
        if (H.OriginalSize > 0) {
            std::string Ratio = RatioPercent(H.PackedSize, H.OriginalSize);
            Ratio.replace(Ratio.find('.'), 1, View.DecimalPoint());
            Row.Cells[3] = Ratio + "%";
        }
        char Crc[16];
        std::snprintf(Crc, sizeof Crc, "%08X", unsigned(H.StoredCrc));
        Row.Cells[4] = Crc;
        // The stored name as it is, escaped; when the restore cannot use it (only dots and
        // spaces), the name the file is restored under.
        const std::string Stored = H.Name.substr(H.Name.find_last_of("/\\") + 1);
        Name = Stored.find_first_not_of(". ") != std::string::npos ? NameFromStored(Stored) : NamePart(SaveFileName);
    }
    Row.Cells[0] = Shown(Name);
    Row.Cells[1] = View.NumberText(File.Job.OriginalSize);
    Row.IconName = NamePart(File.IsArchive ? SaveFileName : Path);
    return Row;
}

bool TWindowController::OpenFile(const std::string& GivenPath)
{
    // The open file belongs to the worker until the job ends.
    if (Busy())
        return true;
    // Absolute, as the desktop's viewer must get it.
    const std::string Path = View.AbsolutePath(GivenPath);
    CloseFile();
    TFileStatus Status = File.Open(Path, Path != TakenAsPlain);
    if (Status == TFileStatus::OldFormat && !File.OtherVersion && !ProcessMode) {
        if (!OfferCompression(Path)) {
            CloseFile();
            return true;
        }
        TakenAsPlain = Path;
        Status = File.Open(Path, false);
    }
    if (Status != TFileStatus::Ok) {
        CloseFile();
        ShowStatus(Status, Path);
        // A file that can no longer be opened leaves the recent list once that has been said.
        if (Status == TFileStatus::CannotOpen || Status == TFileStatus::NotRegular) {
            Recent.Remove(Path);
            UpdateRecent();
        }
        return true;
    }
    OpenFileName = Path;
    Recent.Add(Path);
    UpdateRecent();
    SaveFileName = File.DefaultOutputPath();
    if (!File.IsArchive) // as a restore names its file: nothing in the name can hide its end
        SaveFileName = FolderPart(SaveFileName) + WithoutControls(NamePart(SaveFileName));
    // Never the input itself: a container that holds its own name, a plain file named "*.vkl".
    if (SameFile(SaveFileName, Path))
        SaveFileName = File.IsArchive ? RestoredVariant(SaveFileName) : Path + ".vkl";
    if (File.IsArchive) {
        SaveFilterIndex = 2;
        View.SetCaption(Shown(NamePart(Path)) + " - " + Program);
    } else {
        if (File.Warning != TClassifyResult::Ok) {
            TMessage Message;
            Message.Kind = TMessage::Warning;
            Message.Title = "Warning";
            Message.Text = ClassifyMessage(File.Warning);
            Message.Detail = Shown(Path);
            Say(Message, Shown(Path) + ": " + Message.Text);
        }
        SaveFilterIndex = 1;
        View.SetCaption(Shown(NamePart(SaveFileName)) + "* - " + Program);
    }
    View.ShowRow(RowOf(Path));
    ProgressMax = std::max<std::int64_t>(File.Job.OriginalSize, 1);
    FileOpen = true;
    UpdateActions();
    return false;
}

void TWindowController::ChooseAndOpen()
{
    if (Busy())
        return;
    TFileChoice Choice;
    if (!OpenFileName.empty()) {
        Choice.Folder = FolderOf(OpenFileName);
        Choice.Name = NamePart(OpenFileName);
    } else {
        Choice.Folder = Recent.LastFolder(); // where the last run opened its file
    }
    const std::string Chosen = View.ChooseFile(Choice);
    if (!Chosen.empty())
        OpenFile(Chosen);
}

void TWindowController::OpenRecent(std::size_t Index)
{
    if (Index < Recent.Files.size())
        OpenFile(std::string(Recent.Files[Index])); // a copy: opening reorders the list
}

void TWindowController::ChooseAndSave()
{
    if (Busy() || !FileOpen)
        return;
    TFileChoice Choice;
    Choice.Save = true;
    Choice.Folder = FolderOf(SaveFileName);
    Choice.Name = NamePart(SaveFileName);
    Choice.FilterIndex = SaveFilterIndex;
    Choice.Suffix = !File.IsArchive;
    const std::string Chosen = View.ChooseFile(Choice);
    if (Chosen.empty())
        return;
    SaveFileName = Chosen;
    StartJobTo(SaveFileName, true); // the dialog has asked before replacing a file
}

void TWindowController::Post(TEvent Event)
{
    {
        const std::lock_guard<std::mutex> Lock(QueueLock);
        Queue.push_back(Event);
    }
    View.Wake();
}

void TWindowController::Drain()
{
    for (;;) {
        TEvent Event;
        {
            const std::lock_guard<std::mutex> Lock(QueueLock);
            if (Queue.empty())
                return;
            Event = Queue.front();
            Queue.pop_front();
        }
        if (Event == TEvent::JobDone)
            JobDone();
        else
            CheckDone();
    }
}

bool TWindowController::StartJobTo(const std::string& OutputPath, bool Replace)
{
    // The output appears only once it is complete.
    const TFileStatus Status = File.Prepare(OutputPath, Replace, Config.SettingsByte, Config.ShortestMatch);
    if (Status != TFileStatus::Ok) {
        ShowStatus(Status, OutputPath); // the open file stays open, untouched
        return true;
    }
    File.Job.Progress = 0;
    // Without its worker the job is as failed: the file is closed, its output removed.
    if (StartThread([this] { File.Worker().Start([this] { Post(TEvent::JobDone); }); }, [this] { CloseFile(); }))
        return true;
    JobOutput = OutputPath;
    JobRunning = true;
    UpdateActions();
    View.SetProgress(0, ProgressMax);
    View.ShowProgress(true);
    if (!File.IsArchive)
        View.SetCaption(Shown(NamePart(OutputPath)) + "* - " + Program);
    // Until the first bytes are through, the worker is still preparing its model, which
    // takes seconds for the largest: no speed until then.
    View.SetStatus(0, "Preparing the model (" + std::to_string(TSettingsByte(File.Job.SettingsByte).MemoryMb()) +
                          " MB)...");
    View.SetStatus(1, "");
    View.SetStatus(2, DurationText(0));
    Meter.Begin(Clock(), ProgressMax);
    View.RunTimer(true);
    return false;
}

void TWindowController::Tick()
{
    if (Checking) {
        View.SetProgress(std::min<std::int64_t>(Check.Progress.load(), ProgressMax), ProgressMax);
        return;
    }
    if (!JobRunning)
        return;
    const std::int64_t Now = Clock();
    // Taken and reset in one step: nothing the worker adds in between is lost.
    const TJobMeter::TTick T = Meter.Tick(Now, File.Job.Progress.exchange(0));
    View.SetStatus(2, DurationText(Meter.JobMs(Now)));
    View.SetProgress(std::min(Meter.Handled(), ProgressMax), ProgressMax);
    const std::string Verb = File.IsArchive ? "Decompressing..." : "Compressing...";
    if (T.Phase == TJobMeter::TPhase::Preparing)
        return;
    if (T.Phase == TJobMeter::TPhase::Began) {
        View.SetStatus(0, Verb);
        return;
    }
    if (T.PerSecond == 0)
        View.SetStatus(1, "0 KB/sec");
    else if (T.PerSecond < 1024)
        View.SetStatus(1, "< 1 KB/sec");
    else
        View.SetStatus(1, View.NumberText(T.PerSecond / 1024) + " KB/sec");
    if (T.LeftMs)
        View.SetStatus(0, Verb + "  " + DurationText(*T.LeftMs) + " left");
}

void TWindowController::Minimised(bool Now)
{
    if (std::exchange(Resting, Now) == Now || !Busy())
        return;
    View.RunTimer(!Now);
    if (!Now)
        Meter.Resume(Clock());
}

void TWindowController::JobDone()
{
    if (Asking) {
        DoneWhileAsking = true; // the answer decides: No finishes the job, Yes discards it
        return;
    }
    View.RunTimer(false);
    if (!JobRunning)
        return; // cancelled: the close query finishes the job
    JobRunning = false;
    File.Worker().Wait();
    const TFileStatus Status = File.Finish();
    UpdateActions();
    View.ShowProgress(false);
    View.SetProgress(0, ProgressMax);
    const std::string Elapsed = "Elapsed time: " + DurationText(Meter.JobMs(Clock()));
    View.SetStatus(1, "");
    View.SetStatus(2, "");
    if (Status != TFileStatus::Ok) {
        // Handled like corrupt data: no output, no file open; the window stays unless an
        // unattended run ends here (ShowStatus). A job that decoded all it could took its time.
        ViewAfter = false;
        CloseFile();
        const bool Decoded = Status == TFileStatus::Corrupt || Status == TFileStatus::TrailingData;
        View.SetStatus(0, Decoded ? Elapsed : std::string());
        const bool InOutput =
            Status == TFileStatus::WriteError || Status == TFileStatus::CannotCreate || Status == TFileStatus::Exists;
        ShowStatus(Status, InOutput ? JobOutput : File.Path);
        return;
    }
    const std::string Reopen = File.IsArchive ? OpenFileName : JobOutput;
    if (ProcessMode) {
        View.SetStatus(0, Elapsed);
        View.CloseLater();
        return;
    }
    const bool Viewing = std::exchange(ViewAfter, false);
    OpenFile(Reopen);
    if (Viewing)
        ViewCopy = JobOutput; // for this container only: opening any file forgets it
    View.SetStatus(0, Elapsed);
    View.FocusRow();
    if (Viewing)
        OpenWith(JobOutput);
}

void TWindowController::ViewFile()
{
    if (!FileOpen || Busy())
        return;
    ViewAfter = false;
    if (!File.IsArchive) {
        OpenWith(OpenFileName);
        return;
    }
    // A container's file is shown from beside it only when that file holds what the container
    // does; anything else under the stored name is not what the user asked to see. A copy
    // restored for an earlier View serves again while it is intact. Reading a large file for
    // its CRC takes a while: on a thread, with the bar, and stopped by closing the window.
    std::vector<std::string> Candidates{SaveFileName};
    if (!ViewCopy.empty())
        Candidates.push_back(ViewCopy);
    if (StartThread(
            [&] {
                Check.Start(std::move(Candidates), File.Header.OriginalSize, File.Header.StoredCrc,
                            [this] { Post(TEvent::CheckDone); });
            },
            [] {}))
        return;
    Checking = true;
    UpdateActions();
    View.ShowBusy(true);
    View.SetStatus(0, "Looking for the file...");
    View.SetProgress(0, ProgressMax);
    View.ShowProgress(true);
    View.RunTimer(true);
}

void TWindowController::StopCheck()
{
    if (!Checking)
        return;
    Checking = false; // the queued CheckDone then does nothing
    Check.Stop();
    View.RunTimer(false);
    View.ShowProgress(false);
    View.SetStatus(0, "");
    View.ShowBusy(false);
    UpdateActions();
}

void TWindowController::CheckDone()
{
    if (!Checking)
        return;
    Check.Wait();
    const std::string Target = Check.Found;
    StopCheck();
    View.FocusRow();
    if (!Target.empty()) {
        OpenWith(Target);
        return;
    }
    const std::string CacheHome = View.CacheHome();
    int Error = 0;
    const std::string Folder = MakeViewFolder(CacheHome, Error);
    if (Folder.empty()) {
        ShowError("Cannot view file", "Cannot create a folder in " + Shown(CacheHome) + ": " + std::strerror(Error));
        return;
    }
    ViewAfter = true;
    if (StartJobTo(Folder + Separator + NamePart(SaveFileName), true))
        ViewAfter = false;
}

void TWindowController::CloseFile()
{
    StopCheck();
    File.Close();
    View.SetStatus(0, ""); // the last job's time belongs to the file it was about
    FileOpen = false;
    OpenFileName.clear();
    ViewCopy.clear();
    View.ClearRow();
    UpdateActions();
    View.SetCaption(Program);
}

bool TWindowController::CloseQuery()
{
    if (JobRunning) {
        View.RunTimer(false);
        File.Worker().SetPaused(true);
        // The bytes done so far go to the bar now: the first tick after a No counts from then.
        Meter.Take(File.Job.Progress.exchange(0));
        View.SetProgress(std::min(Meter.Handled(), ProgressMax), ProgressMax);
        // No is the default: a key pressed by chance must not throw a long job away.
        TMessage Question;
        Question.Kind = TMessage::Question;
        Question.Title = Program;
        Question.Text = "Are you sure?";
        Question.Detail = "A job is running. Stop it and discard the partial output?";
        Question.Buttons = {TAnswer::Yes, TAnswer::No};
        Question.Default = TAnswer::No;
        const std::int64_t Asked = Clock();
        Asking = true;
        const TAnswer Answer = View.Ask(Question);
        Asking = false;
        Meter.Hold(Clock() - Asked);
        if (JobRunning && Answer != TAnswer::Yes) {
            File.Worker().SetPaused(false);
            Meter.Resume(Clock());
            View.RunTimer(true);
            if (std::exchange(DoneWhileAsking, false))
                JobDone();
            return false;
        }
        DoneWhileAsking = false;
        // A script must not take a cancelled unattended job for one that was done.
        if (ProcessMode)
            CancelUnattended();
        CancelJob(); // nothing to do when a signal stopped the job while the question was open
    }
    CloseFile();
    return true;
}

void TWindowController::CancelJob()
{
    StopCheck();
    if (!JobRunning)
        return;
    JobRunning = false; // the queued JobDone then does nothing
    View.RunTimer(false);
    File.Worker().SetPaused(false);
    File.Worker().Terminate();
    File.Worker().Wait();
    View.ShowProgress(false);
    // Closing discards the output, even one the worker completed just before it was stopped.
    CloseFile();
}

void TWindowController::Stop()
{
    if (Checking) {
        StopCheck();
        View.FocusRow();
        return;
    }
    if (!JobRunning)
        return;
    if (ProcessMode) {
        CancelUnattended(); // what was asked was not done
        CancelJob();
        View.CloseLater();
        return;
    }
    // The job's output goes with the file's handles; the file is opened again as it was.
    const std::string Input = OpenFileName;
    ViewAfter = false;
    CancelJob();
    OpenFile(Input);
    View.SetStatus(0, "Stopped");
    View.FocusRow();
}

void TWindowController::EndNow()
{
    if (ProcessMode && JobRunning)
        CancelUnattended();
    CancelJob();
}

} // namespace vorkal
