#pragma once
#include "job/ContentCheck.h"
#include "job/FileJob.h"
#include "settings/Config.h"
#include "settings/RecentFiles.h"
#include "window/JobMeter.h"
#include "window/WindowView.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorkal {

// The main window's state and decisions, for either toolkit: one file at a time, listed as one
// row; Save as compresses it into a container or restores the file a container holds, on the
// worker's thread, with progress, speed and running time; closing the window during a job asks
// before cancelling it. It runs on the window's thread; the worker and View's check only post
// their end to a queue, which the window drains when woken.
class TWindowController {
public:
    // Unattended messages close by themselves after this many seconds; tests shorten it.
    static inline int UnattendedMessageSeconds = 60;
    // Tests set it to refuse every thread, as a system without one to give does.
    static inline bool RefuseThreadsForTesting = false;
    // Folders View restored into are removed at a start once they are this old.
    static constexpr std::int64_t ViewFolderAgeSeconds = 86400;

    explicit TWindowController(TWindowView& View);
    ~TWindowController();
    TWindowController(const TWindowController&) = delete;
    TWindowController& operator=(const TWindowController&) = delete;

    // Reads the settings and the recent files, clears View's old folders, shows the empty window.
    void Load();
    // Arguments: the command line without the program name, as ReadCommandLine takes it.
    // "-process" [preset switch] FILE processes FILE unattended and closes the window; any
    // failure there, or a cancel, closes the window too, and a restore there never replaces a
    // file. Nobody may be there to read a message: each also goes to standard error (a cancel
    // too), and its box closes by itself.
    void Start(const std::vector<std::string>& Arguments);

    bool OpenFile(const std::string& Path); // true = failed, as every operation here; refused during a job
    void ChooseAndOpen();                   // File > Open
    void OpenRecent(std::size_t Index);
    void ChooseAndSave(); // File > Save as
    void CloseFile();
    // Opens the listed file with its program. A container's file is taken from beside the
    // container only when it holds the container's content (checked on a thread, with
    // progress; closing the window stops it); otherwise it is restored into a private folder
    // under the cache home first.
    void ViewFile();
    // Whether the window may close now; asks first during a job, whose output then goes. When it
    // may, the file is closed.
    bool CloseQuery();
    // Stops the job or View's check at once, without a question: a job's partial output is
    // removed and the file stays listed; an unattended run so stopped has failed.
    void Stop();
    // Stops a running job at its next token and removes its partial output, even when the job
    // has just ended; no question. The file is closed.
    void CancelJob();
    // The session ends or a signal came: nobody can answer, and a partial output must not stay.
    void EndNow();
    void Tick();                    // the one-second timer
    void Drain();                   // on the window's thread, after Wake
    void Minimised(bool Minimised); // only the display rests; the worker goes on

    bool Busy() const { return JobRunning || Checking; }
    bool IsChecking() const { return Checking; }
    bool ContainerOpen() const { return FileOpen && File.IsArchive; }
    std::int32_t ContainerSettingsByte() const { return File.Header.SettingsByte; }
    // The program's exit status once the window has closed: 1 when an unattended run failed
    // or was cancelled.
    int ExitStatus() const { return UnattendedFailed ? 1 : 0; }
    TActions Actions() const;

    TConfig Config;
    // The monotonic clock in ms; tests turn it by hand.
    std::function<std::int64_t()> Clock;

private:
    enum class TEvent { JobDone, CheckDone };
    void Post(TEvent Event);
    void JobDone();
    void CheckDone();
    void StopCheck();
    void UpdateActions();
    void UpdateRecent();
    TAnswer Say(TMessage Message, const std::string& Line);
    static void ToStandardError(std::string Line); // as "vorkal: Line", on one line
    void CancelUnattended();
    void ShowError(const std::string& Text, const std::string& Detail = {}, const std::string& Line = {});
    std::string StatusText(TFileStatus Status) const;
    void ShowStatus(TFileStatus Status, const std::string& Path);
    bool OfferCompression(const std::string& Path);
    void OpenWith(const std::string& Path);
    // Replace: whether a file under OutputPath may be replaced.
    bool StartJobTo(const std::string& OutputPath, bool Replace);
    // Runs Start, which starts a thread. When the system has none to give (std::thread throws),
    // runs Undo and says so: an unattended run then ends as failed. True = failed.
    bool StartThread(const std::function<void()>& Start, const std::function<void()>& Undo);
    TRow RowOf(const std::string& Path);

    TWindowView& View;
    // Before the threads that post to it: it outlives them.
    std::mutex QueueLock;
    std::deque<TEvent> Queue;
    TFileJob File; // the open file and, during a job, its worker
    TRecentFiles Recent;
    TContentCheck Check;
    TJobMeter Meter;
    bool FileOpen = false;
    bool JobRunning = false, ViewAfter = false, ProcessMode = false, UnattendedFailed = false;
    bool Asking = false; // the close question is open: the end of the job waits for it
    bool DoneWhileAsking = false;
    bool Checking = false; // View is checking the file beside the container
    bool Resting = false;  // minimised: the timer rests
    std::int64_t ProgressMax = 1;
    std::string JobOutput;    // where the running job writes
    std::string ViewCopy;     // the last file restored into a private folder for View
    std::string OpenFileName; // the open file, as the open dialog remembers it
    std::string SaveFileName; // the proposed output, as the save dialog will offer it
    // A file named like a container that the user chose to compress: opened as one to compress
    // again, after a Stop, without asking once more.
    std::string TakenAsPlain;
    int SaveFilterIndex = 2; // 1 the container filter, 2 all files
};

} // namespace vorkal
