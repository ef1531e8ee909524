#pragma once
#include "job/ContentCheck.h"
#include "job/FileJob.h"
#include "settings/Config.h"
#include "settings/RecentFiles.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include <functional>

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QToolBar;
class QTreeWidget;

namespace vorkal {

class TFormAbout;
class TFormSettings;

// The main window: one file at a time, listed as one row; Save as compresses it into a
// container or restores the file a container holds, on the worker's thread, with progress,
// speed and running time; closing the window during a job asks before cancelling it.
// All of it runs on the GUI thread; the worker only adds to the job's Progress and posts
// JobDone when it ends.
class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    // Arguments: the command line without the program name (file names as local 8-bit bytes).
    // "-process" [preset switch] FILE processes FILE unattended and closes the window; any
    // failure there, or a cancel, closes the window too. A restore there never replaces a file. Nobody may be there to
    // read a message: each also goes to standard error, and its box closes by itself.
    explicit TFormMain(const QStringList& Arguments, QWidget* Parent = nullptr);
    ~TFormMain() override;

    // The program's exit status once the window has closed: 1 when an unattended run failed
    // or was cancelled.
    int ExitStatus() const { return UnattendedFailed ? 1 : 0; }
    // How long a message of an unattended run waits for a click; tests shorten it.
    static inline int UnattendedMessageSeconds = 60;
    // Tests set it to refuse every thread the window starts, as a system without one to give does.
    static inline bool RefuseThreadsForTesting = false;

    bool OpenFile(const QString& Path); // true = failed, as every operation here; refused during a job
    void JobDone();
    // Opens the listed file with the desktop's program. A container's file is taken from
    // beside the container only when it holds the container's content (checked on a thread,
    // with progress; closing the window stops it); otherwise it is restored into a private
    // folder under the cache home first.
    void ViewFile();
    void CloseFile();
    // Stops a running job at its next token and removes its partial output, even when the job
    // has just ended; no question. The file is closed.
    void CancelJob();

    TConfig Config;
    // Opens a file with the desktop's associated program; tests put a recorder here.
    std::function<bool(const QString&)> OpenWithDesktop;
    // Runs a prepared file dialog and gives the chosen file, or nothing; tests answer here.
    std::function<QString(QFileDialog&)> ChooseFile;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void CreateActions();
    void CreateWidgets();
    void UpdateActions();
    void SetCaption(const QString& Text);
    void TimerTimer();
    void MenuItemOpenClick();
    void MenuItemSaveClick();
    void MenuItemSettingsClick();
    void MenuItemAboutClick();
    void ListViewSelectItem();
    void ListViewContextMenu(const QPoint& Position);
    int RunBox(QMessageBox& Box, const QString& Line);
    void ShowError(const QString& Text, const QString& Detail = {}, const QString& Line = {});
    void ShowStatus(TFileStatus Status, const std::string& Path);
    bool OfferCompression(const QString& Path);
    void OpenWith(const QString& Path);
    void CheckDone();
    void StopCheck();
    void FocusRow();
    bool Busy() const { return JobRunning || Checking; }
    // Replace: whether a file under OutputPath may be replaced.
    bool StartJobTo(const QString& OutputPath, bool Replace);
    // Runs Start, which starts a thread. When the system has none to give (std::thread throws),
    // runs Undo and says so: an unattended run then ends as failed. True = failed.
    bool StartThread(const std::function<void()>& Start, const std::function<void()>& Undo);
    void UpdateRecentMenu();
    qint64 JobMs() const;

    QAction *MenuItemOpen, *MenuItemClose, *MenuItemSave, *MenuItemExit, *MenuItemSettings, *MenuItemAbout,
        *MenuItemView;
    QMenu* MenuRecent;
    QToolBar* ToolBar;
    QTreeWidget* ListView;
    QProgressBar* ProgressBar;
    QLabel* StatusPanel[3];
    QMenu* PopupMenu;
    QTimer* Timer;
    TFormSettings* FormSettings;
    TFormAbout* FormAbout;

    TFileJob File; // the open file and, during a job, its worker
    TRecentFiles Recent;
    bool FileOpen = false;
    bool JobRunning = false, ViewAfter = false, ProcessMode = false, UnattendedFailed = false;
    bool Asking = false; // the close question is open: the end of the job waits for it
    bool DoneWhileAsking = false;
    bool ProgressSeen = false; // the model is prepared: a second of the job brought 1 KiB or more
    bool Checking = false;     // View is checking the file beside the container
    TContentCheck Check;
    qint64 Done = 0;           // bytes the job has handled, as the timer has taken them
    qint64 SpeedFromMs = -1;   // job time of the first tick with bytes: the speed counts from it
    qint64 SpeedFromBytes = 0; // Done at that tick
    QElapsedTimer StartTime;   // monotonic: a job across midnight keeps its true length
    qint64 QuestionMs = 0;     // time the close question held the job, not part of its length
    QElapsedTimer LastTick;    // the speed is per second even after a pause of the timer
    QString JobOutput;         // where the running job writes
    QString ViewCopy;          // the last file restored into a private folder for View
    QString OpenFileName;      // the open file, as the open dialog remembers it
    QString SaveFileName;      // the proposed output, as the save dialog will offer it
    int SaveFilterIndex = 2;   // 1 the container filter, 2 all files
};

} // namespace vorkal
