#include "main/FormMain.h"
#include "job/Names.h"
#include "main/FormAbout.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "platform/SafeRead.h"
#include "platform/ViewFolder.h"
#include "platform/XdgDirs.h"
#include "process/Format.h"
#include "settings/FormSettings.h"
#include "settings/JobTexts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace vorkal {

namespace {

const char* const Filter = "VORKAL file (*.vkl);;All files (*)";

// File names are bytes on this platform: they travel as local 8-bit strings.
std::string Bytes(const QString& Path) { return QFile::encodeName(Path).toStdString(); }
QString Name(const std::string& Path) { return QFile::decodeName(QByteArray::fromStdString(Path)); }

QString FileNamePart(const QString& Path) { return Path.mid(Path.lastIndexOf('/') + 1); }
// A name from outside as it may be shown: control and bidirectional-control characters escaped.
QString Shown(const QString& Text) { return QString::fromStdString(PrintableName(Bytes(Text))); }

// The desktop theme's icon where it has one, so the tool bar looks like the desktop's;
// the bundled pictures otherwise.
QIcon ToolIcon(const QStringList& ThemeNames, const QString& Name)
{
    for (const QString& ThemeName : ThemeNames)
        if (QIcon::hasThemeIcon(ThemeName))
            return QIcon::fromTheme(ThemeName);
    QIcon Icon;
    Icon.addFile(":/icons/" + Name + ".svg", QSize(24, 24), QIcon::Normal);
    Icon.addFile(":/icons/" + Name + "-disabled.svg", QSize(24, 24), QIcon::Disabled);
    return Icon;
}

// The window's size and place between runs, beside the settings file (whose three bytes stay
// as they are); empty when there is no configuration folder.
QString GeometryPath()
{
    const std::string Config = TConfig::DefaultPath();
    return Config.empty() ? QString() : QFileInfo(Name(Config)).absolutePath() + "/window";
}
// Far more than the window ever writes there: a longer file is none of its own.
constexpr std::size_t MaxGeometryBytes = 4096;

// Opening a folder is never meant: a drop of one is refused before it can close the open file.
bool IsDroppableFile(const QMimeData* Data)
{
    if (!Data->hasUrls() || Data->urls().isEmpty() || !Data->urls().front().isLocalFile())
        return false;
    return !QFileInfo(Data->urls().front().toLocalFile()).isDir();
}

// The icon the desktop shows for files of this name, or a generic one.
QIcon TypeIcon(const QString& FileName)
{
    const QMimeType Type = QMimeDatabase().mimeTypeForFile(FileName, QMimeDatabase::MatchExtension);
    QIcon Icon = QIcon::fromTheme(Type.iconName(), QIcon::fromTheme(Type.genericIconName()));
    if (Icon.isNull())
        Icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return Icon;
}

} // namespace

TFormMain::TFormMain(const QStringList& Arguments, QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName("FormMain");
    OpenWithDesktop = [](const QString& Path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Path)); };
    ChooseFile = [](QFileDialog& Dialog) {
        return Dialog.exec() == QDialog::Accepted ? Dialog.selectedFiles().value(0) : QString();
    };
    CreateActions();
    CreateWidgets();
    // Written back only when this window changes the settings: another window may have
    // saved its own since this one read them.
    Config.Load(TConfig::DefaultPath());
    Recent.Load(TRecentFiles::DefaultPath());
    UpdateRecentMenu();
    RemoveViewFolders(TXdgDirs::FromEnvironment().CacheHome, std::time(nullptr) - 86400);
    FormSettings = new TFormSettings(this);
    FormAbout = new TFormAbout(this);
    SetCaption("VORKAL");
    UpdateActions();
    // Read as the settings are: a FIFO or a device put under its name would hold up the start.
    std::string Geometry;
    if (!GeometryPath().isEmpty() &&
        ReadRegularFile(Bytes(GeometryPath()), MaxGeometryBytes, Geometry) == TReadStatus::Ok)
        restoreGeometry(QByteArray::fromStdString(Geometry));

    // Arguments are compared exactly. "-process" alone names a file "-process", which fails.
    if (!Arguments.isEmpty() && Arguments.front() == "-process") {
        if (Config.ApplyPresetSwitch(Bytes(Arguments.value(1))))
            Config.Save(); // a preset chosen so is kept, as the dialog's would be
        ProcessMode = true;
        // A compression's output is named after the user's own file and replaced as asked; a
        // restore's is named by whoever made the container, and is never put over a file.
        if (!OpenFile(Arguments.back()))
            StartJobTo(SaveFileName, !File.IsArchive);
    } else if (!Arguments.isEmpty()) {
        OpenFile(Arguments.front());
    }
}

TFormMain::~TFormMain()
{
    // A worker still running here (the window destroyed without closing) must not outlive it.
    File.Close();
}

void TFormMain::CreateActions()
{
    auto Make = [this](const char* Object, const QString& Text, const QKeySequence& Key, const QString& Tip) {
        auto* Action = new QAction(Text, this);
        Action->setObjectName(Object);
        Action->setShortcut(Key);
        Action->setStatusTip(Tip);
        return Action;
    };
    MenuItemOpen = Make("MenuItemOpen", "&Open...", QKeySequence("Ctrl+O"), "Open a file or a container");
    MenuItemClose = Make("MenuItemClose", "&Close", {}, "Close the open file");
    MenuItemSave = Make("MenuItemSave", "&Save as...", QKeySequence("Ctrl+X"), "Compress or restore the open file");
    MenuItemExit = Make("MenuItemExit", "E&xit", {}, "Leave the program");
    MenuItemSettings = Make("MenuItemSettings", "&Settings...", QKeySequence("Ctrl+S"), "Change the settings");
    MenuItemAbout = Make("MenuItemAbout", "&About...", {}, "About the program");
    MenuItemView = Make("MenuItemView", "&View", {}, "Open the file with its program");
    MenuItemOpen->setIcon(ToolIcon({"document-open"}, "open"));
    MenuItemSave->setIcon(ToolIcon({"document-save-as"}, "save"));
    MenuItemSettings->setIcon(ToolIcon({"configure", "preferences-system"}, "settings"));
    MenuItemView->setVisible(false);

    connect(MenuItemOpen, &QAction::triggered, this, &TFormMain::MenuItemOpenClick);
    connect(MenuItemClose, &QAction::triggered, this, &TFormMain::CloseFile);
    connect(MenuItemSave, &QAction::triggered, this, &TFormMain::MenuItemSaveClick);
    connect(MenuItemExit, &QAction::triggered, this, &QWidget::close);
    connect(MenuItemSettings, &QAction::triggered, this, &TFormMain::MenuItemSettingsClick);
    connect(MenuItemAbout, &QAction::triggered, this, &TFormMain::MenuItemAboutClick);
    connect(MenuItemView, &QAction::triggered, this, &TFormMain::ViewFile);

    QMenu* MenuFile = menuBar()->addMenu("&File");
    MenuFile->setObjectName("MenuItemFile");
    MenuFile->addAction(MenuItemOpen);
    MenuFile->addAction(MenuItemClose);
    MenuRecent = MenuFile->addMenu("&Recent");
    MenuRecent->setObjectName("MenuItemRecent");
    MenuFile->addSeparator();
    MenuFile->addAction(MenuItemSave);
    MenuFile->addSeparator();
    MenuFile->addAction(MenuItemExit);
    QMenu* MenuOptions = menuBar()->addMenu("&Options");
    MenuOptions->setObjectName("MenuItemOptions");
    MenuOptions->addAction(MenuItemSettings);
    QMenu* MenuHelp = menuBar()->addMenu("&Help");
    MenuHelp->setObjectName("MenuItemHelp");
    MenuHelp->addAction(MenuItemAbout);
    // F10 opens the first menu, as on other desktops; Alt and a menu's letter open that menu.
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(menuBar()->actions().front()); });
}

void TFormMain::CreateWidgets()
{
    // The tool bar shares the menu's actions: a button is disabled whenever its item is.
    ToolBar = addToolBar("Tools");
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setIconSize(QSize(24, 24));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->addAction(MenuItemOpen);
    ToolBar->addAction(MenuItemSave);
    ToolBar->addSeparator();
    ToolBar->addAction(MenuItemSettings);
    for (QAction* Action : ToolBar->actions())
        if (QWidget* Button = ToolBar->widgetForAction(Action)) {
            Button->setMinimumSize(32, 32);
            Button->setToolTipDuration(8000);
        }

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    ListView->setColumnCount(5);
    ListView->setHeaderLabels({"Name", "Size", "Packed", "Ratio", "CRC32"});
    ListView->setRootIsDecorated(false);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView->setIconSize(QSize(16, 16));
    // A long name keeps both ends, where names differ most; the row's tip shows it whole.
    ListView->setTextElideMode(Qt::ElideMiddle);
    // The figures fit the largest the format allows in the font in use; Name takes the rest.
    const QLocale Locale = QLocale::system();
    const QString Widest[5] = {{},
                               Locale.toString(qint64(INT32_MAX)),
                               Locale.toString(qint64(INT32_MAX)),
                               Locale.toString(9999.99, 'f', 2) + "%",
                               "DDDDDDDD"};
    ListView->header()->setStretchLastSection(false);
    ListView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int Column = 1; Column < 5; ++Column) {
        const int Text =
            std::max(ListView->fontMetrics().horizontalAdvance(Widest[Column]),
                     ListView->header()->fontMetrics().horizontalAdvance(ListView->headerItem()->text(Column)));
        ListView->setColumnWidth(Column, std::max(Column <= 2 ? 88 : 0, Text + 20));
        ListView->headerItem()->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    }
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, &TFormMain::ListViewSelectItem);
    connect(ListView, &QTreeWidget::itemActivated, this, [this] { ViewFile(); }); // double click and Enter
    connect(ListView, &QTreeWidget::customContextMenuRequested, this, &TFormMain::ListViewContextMenu);
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    PopupMenu->addAction(MenuItemView);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setFixedHeight(17);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();

    auto* Central = new QWidget(this);
    auto* Layout = new QVBoxLayout(Central);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    Layout->addWidget(ListView);
    Layout->addWidget(ProgressBar);
    setCentralWidget(Central);

    const int Widths[3] = {300, 88, 88};
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(this);
        StatusPanel[i]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanel[i]->setFixedWidth(Widths[i]);
        StatusPanel[i]->setTextFormat(Qt::PlainText);
        statusBar()->addWidget(StatusPanel[i]);
    }

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, &TFormMain::TimerTimer);

    setWindowIcon(QIcon(":/icons/vorkal.svg"));
    setAcceptDrops(true);
    // Wide enough at first for a name of 30 characters beside every figure; later runs take
    // the size the user left.
    int Columns = ListView->fontMetrics().horizontalAdvance(QString(30, 'n')) + 16 + 24;
    for (int Column = 1; Column < 5; ++Column)
        Columns += ListView->columnWidth(Column);
    resize(std::max(480, Columns + 2 * ListView->frameWidth() + 24),
           340 + menuBar()->sizeHint().height() + ToolBar->sizeHint().height() + statusBar()->sizeHint().height());
}

// The one place that decides what can be used, from the window's state.
void TFormMain::UpdateActions()
{
    const bool Idle = !Busy();
    MenuItemOpen->setEnabled(Idle);
    MenuItemClose->setEnabled(Idle && FileOpen);
    MenuItemSave->setEnabled(Idle && FileOpen);
    MenuItemSettings->setEnabled(Idle);
    MenuRecent->setEnabled(Idle && !Recent.Files.empty());
    ListView->setEnabled(Idle);
    setAcceptDrops(Idle);
}

void TFormMain::SetCaption(const QString& Text)
{
    setWindowTitle(Text); // the task bar shows the window's title
}

// Every message box of the window runs here. Its texts are plain whatever they hold: a file
// name may look like markup. Unattended, nobody may be there to answer: the message also goes
// to standard error as "vorkal: Line", and the box closes by itself after a countdown.
int TFormMain::RunBox(QMessageBox& Box, const QString& Line)
{
    const auto Plain = [&Box] {
        for (QLabel* Label : Box.findChildren<QLabel*>())
            Label->setTextFormat(Qt::PlainText);
    };
    Plain();
    if (!ProcessMode)
        return Box.exec();
    std::fprintf(stderr, "vorkal: %s\n", QString(Line).replace('\n', ' ').toLocal8Bit().constData());
    std::fflush(stderr);
    const QString Detail = Box.informativeText();
    int Left = std::max(UnattendedMessageSeconds, 1);
    const auto Count = [&] {
        Box.setInformativeText((Detail.isEmpty() ? QString() : Detail + "\n\n") +
                               QString("This message closes in %1 s.").arg(Left));
        Plain();
    };
    Count();
    QTimer Countdown;
    connect(&Countdown, &QTimer::timeout, &Box, [&] {
        if (--Left > 0)
            Count();
        else
            Box.done(0);
    });
    Countdown.start(1000);
    return Box.exec();
}

// Every failure comes here. An unattended run then ends with status 1, once the message has
// been seen or has closed by itself.
void TFormMain::ShowError(const QString& Text, const QString& Detail, const QString& Line)
{
    QMessageBox Box(QMessageBox::Critical, "Error", Text, QMessageBox::Ok, this);
    Box.setInformativeText(Detail);
    RunBox(Box, Line.isEmpty() ? (Detail.isEmpty() ? Text : Text + ": " + Detail) : Line);
    if (ProcessMode) {
        UnattendedFailed = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

bool TFormMain::StartThread(const std::function<void()>& Start, const std::function<void()>& Undo)
{
    try {
        if (RefuseThreadsForTesting)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        Start();
        return false;
    } catch (const std::system_error& Refused) {
        Undo();
        ShowError("Cannot start a thread", QString::fromLocal8Bit(Refused.code().message()));
        return true;
    }
}

// A file's failure, named as the job names it.
void TFormMain::ShowStatus(TFileStatus Status, const std::string& Path)
{
    // The job's own text: it names the size and the folder where a status has them.
    QString Text = QString::fromStdString(PrintableName(File.Message(Status)));
    if (Status == TFileStatus::SameFile)
        Text = "The output cannot replace the file being read.\nChoose another name.";
    QString Detail, Line = Shown(Name(Path)) + ": " + Text;
    if (IsSystemError(Status) && File.ErrorCode() != 0) {
        const QString Reason = QString::fromLocal8Bit(std::strerror(File.ErrorCode()));
        Detail = QString("%1 %2: %3").arg(FailureVerb(Status), Shown(Name(Path)), Reason);
        Line += ": " + Reason;
    }
    ShowError(Text, Detail, Line);
}

// A file named like a container that is none may be a file the user wants compressed: the
// refusal offers that. True when the user takes the offer.
bool TFormMain::OfferCompression(const QString& Path)
{
    QMessageBox Box(QMessageBox::Critical, "Error",
                    QString::fromStdString(File.Message(TFileStatus::OldFormat)) +
                        "\n\nIf this file is not a VORKAL container, it can be compressed.",
                    QMessageBox::Cancel, this);
    Box.setInformativeText(Shown(Path));
    QPushButton* Compress = Box.addButton("&Compress", QMessageBox::AcceptRole);
    Compress->setObjectName("ButtonCompress");
    Box.setDefaultButton(QMessageBox::Cancel);
    RunBox(Box, Shown(Path) + ": " + Box.text());
    return Box.clickedButton() == Compress;
}

// Opens Path with the desktop's program; when there is none, says so and where the file is.
void TFormMain::OpenWith(const QString& Path)
{
    if (OpenWithDesktop(Path))
        return;
    QMessageBox Box(
        QMessageBox::Critical, "Error",
        "Cannot view file\nNo program is set to open files of this type. The file is here:", QMessageBox::Ok, this);
    Box.setInformativeText(Shown(Path));
    QPushButton* Folder = Box.addButton("Open &folder", QMessageBox::ActionRole);
    Folder->setObjectName("ButtonOpenFolder");
    RunBox(Box, Shown(Path) + ": no program is set to open files of this type");
    if (Box.clickedButton() == Folder)
        OpenWithDesktop(QFileInfo(Path).absolutePath());
}

// After a job or a check the list was disabled and lost the focus: the keys act on the row again.
void TFormMain::FocusRow()
{
    if (QTreeWidgetItem* Row = ListView->topLevelItem(0))
        ListView->setCurrentItem(Row);
    ListView->setFocus();
}

bool TFormMain::OpenFile(const QString& GivenPath)
{
    // The open file belongs to the worker until the job ends.
    if (Busy())
        return true;
    // Absolute, as the desktop's viewer must get it: a relative path from the command line
    // would reach it as a URL it cannot open.
    const QString Path = QFileInfo(GivenPath).absoluteFilePath();
    CloseFile();
    TFileStatus Status = File.Open(Bytes(Path));
    if (Status == TFileStatus::OldFormat && !ProcessMode) {
        if (!OfferCompression(Path)) {
            CloseFile();
            return true;
        }
        Status = File.Open(Bytes(Path), false);
    }
    if (Status != TFileStatus::Ok) {
        CloseFile();
        ShowStatus(Status, Bytes(Path));
        return true;
    }
    OpenFileName = Path;
    Recent.Add(Bytes(Path));
    UpdateRecentMenu();
    const QLocale Locale = QLocale::system();
    auto* Row = new QTreeWidgetItem;
    SaveFileName = Name(File.DefaultOutputPath());
    if (!File.IsArchive) // as a restore names its file: nothing in the name can hide its end
        SaveFileName =
            QFileInfo(SaveFileName).absolutePath() + "/" + Name(WithoutControls(Bytes(FileNamePart(SaveFileName))));
    // Never the input itself: a container that holds its own name, a plain file named "*.vkl".
    if (SameFile(Bytes(SaveFileName), Bytes(Path)))
        SaveFileName = File.IsArchive ? Name(RestoredVariant(Bytes(SaveFileName))) : Path + ".vkl";
    QString RowName = FileNamePart(Path);
    if (File.IsArchive) {
        SaveFilterIndex = 2;
        SetCaption(Shown(FileNamePart(Path)) + " - VORKAL");
        const THeader& H = File.Header;
        Row->setText(2, Locale.toString(qint64(H.PackedSize)));
        if (H.OriginalSize > 0)
            Row->setText(
                3,
                QString::fromStdString(RatioPercent(H.PackedSize, H.OriginalSize)).replace('.', Locale.decimalPoint()) +
                    "%");
        Row->setText(4, QString("%1").arg(H.StoredCrc, 8, 16, QChar('0')).toUpper());
        // The stored name as it is, escaped; when the restore cannot use it (only dots and
        // spaces), the name the file is restored under.
        const std::string Stored = H.Name.substr(H.Name.find_last_of("/\\") + 1);
        RowName = Stored.find_first_not_of(". ") != std::string::npos ? Name(Stored) : FileNamePart(SaveFileName);
    } else {
        if (File.Warning != TClassifyResult::Ok) {
            QMessageBox Box(QMessageBox::Warning, "Warning", ClassifyMessage(File.Warning), QMessageBox::Ok, this);
            RunBox(Box, Shown(Path) + ": " + ClassifyMessage(File.Warning));
        }
        SaveFilterIndex = 1;
        SetCaption(Shown(FileNamePart(SaveFileName)) + "* - VORKAL");
    }
    Row->setText(0, Shown(RowName));
    Row->setToolTip(0, Shown(RowName));
    Row->setIcon(0, TypeIcon(FileNamePart(File.IsArchive ? SaveFileName : Path)));
    Row->setText(1, Locale.toString(qint64(File.Job.OriginalSize)));
    for (int Column = 1; Column < 5; ++Column)
        Row->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    ListView->addTopLevelItem(Row);
    ProgressBar->setMaximum(std::max(File.Job.OriginalSize, 1));
    FileOpen = true;
    UpdateActions();
    return false;
}

bool TFormMain::StartJobTo(const QString& OutputPath, bool Replace)
{
    // The output appears only once it is complete.
    const TFileStatus Status = File.Prepare(Bytes(OutputPath), Replace, Config.SettingsByte, Config.ShortestMatch);
    if (Status != TFileStatus::Ok) {
        ShowStatus(Status, Bytes(OutputPath)); // the open file stays open, untouched
        return true;
    }
    File.Job.Progress = 0;
    // Without its worker the job is as failed: the file is closed, its output removed.
    if (StartThread(
            [this] {
                File.Worker().Start(
                    [this] { QMetaObject::invokeMethod(this, &TFormMain::JobDone, Qt::QueuedConnection); });
            },
            [this] { CloseFile(); }))
        return true;
    JobOutput = OutputPath;
    JobRunning = true;
    UpdateActions();
    ProgressBar->setValue(0);
    ProgressBar->show();
    if (!File.IsArchive)
        SetCaption(Shown(FileNamePart(OutputPath)) + "* - VORKAL");
    // Until the first bytes are through, the worker is still preparing its model, which
    // takes seconds for the largest: no speed until then.
    StatusPanel[0]->setText(
        QString("Preparing the model (%1 MB)...").arg(TSettingsByte(File.Job.SettingsByte).MemoryMb()));
    StatusPanel[1]->clear();
    StatusPanel[2]->setText(QString::fromStdString(DurationText(0)));
    ProgressSeen = false;
    Done = 0;
    SpeedFromMs = -1;
    QuestionMs = 0;
    StartTime.start();
    LastTick.start();
    Timer->start();
    return false;
}

qint64 TFormMain::JobMs() const
{
    return StartTime.isValid() ? std::max<qint64>(StartTime.elapsed() - QuestionMs, 0) : 0;
}

void TFormMain::TimerTimer()
{
    if (Checking) {
        ProgressBar->setValue(int(std::min<qint64>(Check.Progress.load(), ProgressBar->maximum())));
        return;
    }
    const qint64 Now = JobMs();
    StatusPanel[2]->setText(QString::fromStdString(DurationText(Now)));
    // Taken and reset in one step: nothing the worker adds in between is lost.
    const qint64 p = File.Job.Progress.exchange(0);
    // Bytes per second over the time since the last tick: after the timer rested (minimised,
    // or the close question open) the bytes of the pause are not shown as one second's.
    const qint64 Ms = std::max<qint64>(LastTick.restart(), 1000);
    const qint64 PerSecond = p * 1000 / Ms;
    Done += p;
    ProgressBar->setValue(int(std::min<qint64>(Done, ProgressBar->maximum())));
    // The largest model's table is filled in as the first bytes are coded, which crawl for
    // seconds: the model counts as prepared once a second brings at least 1 KiB.
    if (!ProgressSeen && PerSecond < 1024)
        return;
    const QString Verb = File.IsArchive ? "Decompressing..." : "Compressing...";
    if (!std::exchange(ProgressSeen, true)) {
        // Part of this second went to the model: the speed counts from here on.
        SpeedFromMs = Now;
        SpeedFromBytes = Done;
        StatusPanel[0]->setText(Verb);
        return;
    }
    if (PerSecond == 0)
        StatusPanel[1]->setText("0 KB/sec");
    else if (PerSecond < 1024)
        StatusPanel[1]->setText("< 1 KB/sec");
    else
        StatusPanel[1]->setText(QLocale::system().toString(PerSecond / 1024) + " KB/sec");
    // The time left from the mean speed since the coding began, once a few seconds steady it.
    const qint64 CodingMs = Now - SpeedFromMs, Coded = Done - SpeedFromBytes;
    if (CodingMs >= 5000 && Coded > 0) {
        const qint64 Left = qint64(double(ProgressBar->maximum() - Done) * double(CodingMs) / double(Coded));
        StatusPanel[0]->setText(Verb + "  " + QString::fromStdString(DurationText(Left)) + " left");
    }
}

void TFormMain::JobDone()
{
    if (Asking) {
        DoneWhileAsking = true; // the answer decides: No finishes the job, Yes discards it
        return;
    }
    Timer->stop();
    if (!JobRunning)
        return; // cancelled: the close query finishes the job
    JobRunning = false;
    File.Worker().Wait();
    const TFileStatus Status = File.Finish();
    UpdateActions();
    ProgressBar->hide();
    ProgressBar->setValue(0);
    const QString Elapsed = "Elapsed time: " + QString::fromStdString(DurationText(JobMs()));
    StatusPanel[1]->clear();
    StatusPanel[2]->clear();
    if (Status != TFileStatus::Ok) {
        // Handled like corrupt data: no output, no file open; the window stays unless an
        // unattended run ends here (ShowStatus).
        ViewAfter = false;
        CloseFile();
        const bool Decoded = Status == TFileStatus::Corrupt || Status == TFileStatus::TrailingData;
        StatusPanel[0]->setText(Decoded ? Elapsed : QString());
        const bool InOutput =
            Status == TFileStatus::WriteError || Status == TFileStatus::CannotCreate || Status == TFileStatus::Exists;
        ShowStatus(Status, InOutput ? Bytes(JobOutput) : File.Path);
        return;
    }
    const QString Reopen = File.IsArchive ? OpenFileName : JobOutput;
    if (ProcessMode) {
        StatusPanel[0]->setText(Elapsed);
        close();
        return;
    }
    const bool Viewing = std::exchange(ViewAfter, false);
    OpenFile(Reopen);
    if (Viewing)
        ViewCopy = JobOutput; // for this container only: opening any file forgets it
    StatusPanel[0]->setText(Elapsed);
    FocusRow();
    if (Viewing)
        OpenWith(JobOutput);
}

void TFormMain::ViewFile()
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
    std::vector<std::string> Candidates{Bytes(SaveFileName)};
    if (!ViewCopy.isEmpty())
        Candidates.push_back(Bytes(ViewCopy));
    if (StartThread(
            [&] {
                Check.Start(std::move(Candidates), File.Header.OriginalSize, File.Header.StoredCrc,
                            [this] { QMetaObject::invokeMethod(this, &TFormMain::CheckDone, Qt::QueuedConnection); });
            },
            [] {}))
        return;
    Checking = true;
    UpdateActions();
    setCursor(Qt::BusyCursor);
    StatusPanel[0]->setText("Looking for the file...");
    ProgressBar->setValue(0);
    ProgressBar->show();
    Timer->start();
}

void TFormMain::StopCheck()
{
    if (!Checking)
        return;
    Checking = false; // the queued CheckDone then does nothing
    Check.Stop();
    Timer->stop();
    ProgressBar->hide();
    StatusPanel[0]->clear();
    unsetCursor();
    UpdateActions();
}

void TFormMain::CheckDone()
{
    if (!Checking)
        return;
    Check.Wait();
    const QString Target = Name(Check.Found);
    StopCheck();
    FocusRow();
    if (!Target.isEmpty()) {
        OpenWith(Target);
        return;
    }
    const std::string CacheHome = TXdgDirs::FromEnvironment().CacheHome;
    int Error = 0;
    const std::string Folder = MakeViewFolder(CacheHome, Error);
    if (Folder.empty()) {
        const QString Reason = QString::fromLocal8Bit(std::strerror(Error));
        ShowError("Cannot view file", QString("Cannot create a folder in %1: %2").arg(Shown(Name(CacheHome)), Reason));
        return;
    }
    ViewAfter = true;
    if (StartJobTo(Name(Folder) + "/" + FileNamePart(SaveFileName), true))
        ViewAfter = false;
}

void TFormMain::CloseFile()
{
    StopCheck();
    File.Close();
    StatusPanel[0]->clear(); // the last job's time belongs to the file it was about
    FileOpen = false;
    OpenFileName.clear();
    ViewCopy.clear();
    ListView->clear();
    MenuItemView->setVisible(false);
    UpdateActions();
    SetCaption("VORKAL");
}

void TFormMain::UpdateRecentMenu()
{
    MenuRecent->clear();
    for (const std::string& Path : Recent.Files) {
        QAction* Item = MenuRecent->addAction(
            QString("&%1 %2").arg(MenuRecent->actions().size() + 1).arg(Shown(Name(Path)).replace("&", "&&")));
        connect(Item, &QAction::triggered, this, [this, Path = Name(Path)] { OpenFile(Path); });
    }
    MenuRecent->setEnabled(!JobRunning && !Recent.Files.empty());
}

void TFormMain::MenuItemOpenClick()
{
    QFileDialog Dialog(this, "Open");
    Dialog.setObjectName("OpenDialog");
    Dialog.setNameFilter(Filter);
    Dialog.setFileMode(QFileDialog::ExistingFile);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.selectNameFilter("All files (*)");
    if (!OpenFileName.isEmpty()) {
        Dialog.setDirectory(QFileInfo(OpenFileName).absolutePath());
        Dialog.selectFile(OpenFileName);
    } else if (!Recent.LastFolder().empty()) {
        Dialog.setDirectory(Name(Recent.LastFolder())); // where the last run opened its file
    }
    const QString Chosen = ChooseFile(Dialog);
    if (!Chosen.isEmpty())
        OpenFile(Chosen);
}

void TFormMain::MenuItemSaveClick()
{
    QFileDialog Dialog(this, "Save as");
    Dialog.setObjectName("SaveDialog");
    Dialog.setNameFilter(Filter);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList Filters = QString(Filter).split(";;");
    Dialog.selectNameFilter(Filters.value(SaveFilterIndex - 1));
    Dialog.setDefaultSuffix(File.IsArchive ? QString() : QString("vkl"));
    Dialog.setDirectory(QFileInfo(SaveFileName).absolutePath());
    Dialog.selectFile(FileNamePart(SaveFileName));
    const QString Chosen = ChooseFile(Dialog);
    if (Chosen.isEmpty())
        return;
    SaveFileName = Chosen;
    StartJobTo(SaveFileName, true); // the dialog has asked before replacing a file
}

void TFormMain::MenuItemSettingsClick()
{
    // The dialog saves a change on its OK, where the headless tool sees it at once.
    FormSettings->Execute(Config, File.IsArchive && FileOpen, File.Header.SettingsByte);
}

void TFormMain::MenuItemAboutClick() { FormAbout->exec(); }

void TFormMain::ListViewSelectItem() { MenuItemView->setVisible(!ListView->selectedItems().isEmpty()); }

void TFormMain::ListViewContextMenu(const QPoint& Position)
{
    if (MenuItemView->isVisible())
        PopupMenu->popup(ListView->viewport()->mapToGlobal(Position));
}

void TFormMain::closeEvent(QCloseEvent* Event)
{
    if (JobRunning) {
        Timer->stop();
        File.Worker().SetPaused(true);
        // The bytes done so far go to the bar now: the first tick after a No counts from then.
        Done += File.Job.Progress.exchange(0);
        ProgressBar->setValue(int(std::min<qint64>(Done, ProgressBar->maximum())));
        // No is the default: a key pressed by chance must not throw a long job away.
        QMessageBox Box(QMessageBox::Question, "VORKAL",
                        "Are you sure?\nA job is running. Stop it and discard the partial output?",
                        QMessageBox::Yes | QMessageBox::No, this);
        Box.setDefaultButton(QMessageBox::No);
        Box.setEscapeButton(QMessageBox::No);
        QElapsedTimer Question;
        Question.start();
        Asking = true;
        const int Answer = Box.exec();
        Asking = false;
        QuestionMs += Question.elapsed();
        if (JobRunning && Answer != QMessageBox::Yes) {
            File.Worker().SetPaused(false);
            LastTick.restart();
            Timer->start();
            Event->ignore();
            if (std::exchange(DoneWhileAsking, false))
                JobDone();
            return;
        }
        DoneWhileAsking = false;
        // A script must not take a cancelled unattended job for one that was done.
        if (ProcessMode)
            UnattendedFailed = true;
        CancelJob(); // nothing to do when a signal stopped the job while the question was open
    }
    Event->accept();
    CloseFile();
    // Written as the settings are: whatever stands under the name is replaced, never followed.
    const std::string Path = Bytes(GeometryPath());
    std::string Ignored;
    if (Path.empty() || !MakeFolders(FolderPart(Path), 0700, Ignored))
        return;
    const QByteArray Place = saveGeometry();
    TOutputFile Out;
    if (Out.Create(Path) &&
        std::fwrite(Place.data(), 1, std::size_t(Place.size()), Out.Handle()) == std::size_t(Place.size()))
        Out.Commit(true);
}

void TFormMain::CancelJob()
{
    StopCheck();
    if (!JobRunning)
        return;
    JobRunning = false; // the queued JobDone then does nothing
    Timer->stop();
    File.Worker().SetPaused(false);
    File.Worker().Terminate();
    File.Worker().Wait();
    ProgressBar->hide();
    // Closing discards the output, even one the worker completed just before it was stopped.
    CloseFile();
}

void TFormMain::resizeEvent(QResizeEvent* Event)
{
    QMainWindow::resizeEvent(Event);
    const int w = width() - 180;
    if (w > 88)
        StatusPanel[0]->setFixedWidth(w);
}

void TFormMain::changeEvent(QEvent* Event)
{
    QMainWindow::changeEvent(Event);
    // Minimised, only the display rests; the worker goes on.
    if (Event->type() == QEvent::WindowStateChange && Busy()) {
        if (isMinimized())
            Timer->stop();
        else
            Timer->start();
    }
}

// A drop is taken as a copy, whatever the source proposes: a move would let the source
// delete the file the window has just opened.
void TFormMain::dragEnterEvent(QDragEnterEvent* Event)
{
    if (!Busy() && IsDroppableFile(Event->mimeData()) && (Event->possibleActions() & Qt::CopyAction)) {
        Event->setDropAction(Qt::CopyAction);
        Event->accept();
    }
}

void TFormMain::dropEvent(QDropEvent* Event)
{
    // Only the first file of a drop is opened; nothing is taken while a job runs.
    if (Busy() || !IsDroppableFile(Event->mimeData()) || !(Event->possibleActions() & Qt::CopyAction))
        return;
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
    OpenFile(Event->mimeData()->urls().front().toLocalFile());
}

} // namespace vorkal
