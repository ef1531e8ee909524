#pragma once
#include "window/WindowController.h"

#include <QMainWindow>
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

// The main window in Qt: a view of TWindowController, which decides what it shows and does.
// Qt's events become the controller's calls; its calls become widgets' changes.
class TFormMain : public QMainWindow, private TWindowView {
    Q_OBJECT
public:
    // Arguments: the command line without the program name (file names as local 8-bit bytes),
    // as TWindowController::Start takes them.
    explicit TFormMain(const QStringList& Arguments, QWidget* Parent = nullptr);
    ~TFormMain() override;

    int ExitStatus() const { return Controller.ExitStatus(); }
    bool OpenFile(const QString& Path); // true = failed; refused during a job
    void ViewFile() { Controller.ViewFile(); }
    void CloseFile() { Controller.CloseFile(); }
    void CancelJob() { Controller.CancelJob(); }

    TWindowController Controller;
    TConfig& Config = Controller.Config;
    // Opens a file with the desktop's associated program; tests put a recorder here.
    std::function<bool(const QString&)> OpenWithDesktop;
    // Runs a prepared file dialog and gives the chosen file, or nothing; tests answer here.
    std::function<QString(QFileDialog&)> RunFileDialog;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    // TWindowView
    void SetCaption(const std::string& Text) override;
    void ShowRow(const TRow& Row) override;
    void ClearRow() override;
    void FocusRow() override;
    void SetStatus(int Panel, const std::string& Text) override;
    void ShowProgress(bool Shown) override;
    void SetProgress(std::int64_t Value, std::int64_t Maximum) override;
    void EnableActions(const TActions& Actions) override;
    void ShowRecent(const std::vector<std::string>& Items) override;
    TAnswer Ask(const TMessage& Message) override;
    std::string ChooseFile(const TFileChoice& Choice) override;
    bool OpenWithProgram(const std::string& Path) override;
    void RunTimer(bool Running) override;
    void ShowBusy(bool Busy) override;
    void CloseLater() override;
    void Wake() override;
    std::string NumberText(std::int64_t Value) override;
    std::string DecimalPoint() override;
    std::string AbsolutePath(const std::string& Path) override;
    std::string CacheHome() override;

    void CreateActions();
    void CreateWidgets();
    void MenuItemSettingsClick();
    void ListViewSelectItem();
    void ListViewContextMenu(const QPoint& Position);

    QAction *MenuItemOpen, *MenuItemClose, *MenuItemSave, *MenuItemExit, *MenuItemSettings, *MenuItemAbout,
        *MenuItemView, *MenuItemStop;
    QMenu* MenuRecent;
    QToolBar* ToolBar;
    QTreeWidget* ListView;
    QProgressBar* ProgressBar;
    QWidget* ProgressStrip; // the bar and the Stop button beside it
    QLabel* StatusPanel[3];
    QMenu* PopupMenu;
    QTimer* Timer;
    TFormSettings* FormSettings;
    TFormAbout* FormAbout;
};

} // namespace vorkal
