#include "main/FormMain.h"
#include "main/FormAbout.h"
#include "settings/FormSettings.h"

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
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* const Filter = "VORKAL file (*.vkl);;All files (*)";

// File names are bytes on this platform: they travel as local 8-bit strings.
std::string Bytes(const QString& Path) { return QFile::encodeName(Path).toStdString(); }
QString Name(const std::string& Path) { return QFile::decodeName(QByteArray::fromStdString(Path)); }

QString FileNamePart(const QString& Path) { return Path.mid(Path.lastIndexOf('/') + 1); }

QIcon ToolIcon(const QString& Name)
{
    QIcon Icon;
    Icon.addFile(":/icons/" + Name + ".svg", QSize(24, 24), QIcon::Normal);
    Icon.addFile(":/icons/" + Name + "-disabled.svg", QSize(24, 24), QIcon::Disabled);
    return Icon;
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
    Config.Load(TConfig::DefaultPath());
    FormSettings = new TFormSettings(this);
    FormAbout = new TFormAbout(this);
    SetCaption("VORKAL");
    UpdateActions();

    // Arguments are compared exactly. "-process" alone names a file "-process", which fails.
    if (!Arguments.isEmpty() && Arguments.front() == "-process") {
        Config.ApplyPresetSwitch(Bytes(Arguments.value(1)));
        ProcessMode = true;
        if (!OpenFile(Arguments.back()))
            StartJob();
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
    MenuItemOpen = Make("MenuItemOpen", "Open...", QKeySequence("Ctrl+O"), "Open a file or a container");
    MenuItemClose = Make("MenuItemClose", "Close", {}, "Close the open file");
    MenuItemSave = Make("MenuItemSave", "Save as...", QKeySequence("Ctrl+X"), "Compress or restore the open file");
    MenuItemExit = Make("MenuItemExit", "Exit", {}, "Leave the program");
    MenuItemSettings = Make("MenuItemSettings", "Settings...", QKeySequence("Ctrl+S"), "Change the settings");
    MenuItemAbout = Make("MenuItemAbout", "About...", {}, "About the program");
    MenuItemView = Make("MenuItemView", "View", {}, "Open the file with its program");
    MenuItemOpen->setIcon(ToolIcon("open"));
    MenuItemSave->setIcon(ToolIcon("save"));
    MenuItemSettings->setIcon(ToolIcon("settings"));
    MenuItemView->setVisible(false);

    connect(MenuItemOpen, &QAction::triggered, this, &TFormMain::MenuItemOpenClick);
    connect(MenuItemClose, &QAction::triggered, this, &TFormMain::CloseFile);
    connect(MenuItemSave, &QAction::triggered, this, &TFormMain::MenuItemSaveClick);
    connect(MenuItemExit, &QAction::triggered, this, &QWidget::close);
    connect(MenuItemSettings, &QAction::triggered, this, &TFormMain::MenuItemSettingsClick);
    connect(MenuItemAbout, &QAction::triggered, this, &TFormMain::MenuItemAboutClick);
    connect(MenuItemView, &QAction::triggered, this, &TFormMain::ViewFile);

    QMenu* MenuFile = menuBar()->addMenu("File");
    MenuFile->setObjectName("MenuItemFile");
    MenuFile->addAction(MenuItemOpen);
    MenuFile->addAction(MenuItemClose);
    MenuFile->addSeparator();
    MenuFile->addAction(MenuItemSave);
    MenuFile->addSeparator();
    MenuFile->addAction(MenuItemExit);
    QMenu* MenuOptions = menuBar()->addMenu("Options");
    MenuOptions->setObjectName("MenuItemOptions");
    MenuOptions->addAction(MenuItemSettings);
    QMenu* MenuHelp = menuBar()->addMenu("Help");
    MenuHelp->setObjectName("MenuItemHelp");
    MenuHelp->addAction(MenuItemAbout);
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
    ListView->setColumnCount(4);
    ListView->setHeaderLabels({"Name", "Size", "Packed", "CRC32"});
    ListView->setRootIsDecorated(false);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView->setIconSize(QSize(16, 16));
    ListView->header()->setStretchLastSection(false);
    ListView->setColumnWidth(0, 212);
    for (int Column = 1; Column < 4; ++Column) {
        ListView->setColumnWidth(Column, 88);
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
        statusBar()->addWidget(StatusPanel[i]);
    }

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, &TFormMain::TimerTimer);

    setWindowIcon(QIcon(":/icons/vorkal.svg"));
    setAcceptDrops(true);
    resize(480, 340 + menuBar()->sizeHint().height() + ToolBar->sizeHint().height() +
                    statusBar()->sizeHint().height());
}

// The one place that decides what can be used, from the window's state.
void TFormMain::UpdateActions()
{
    const bool Idle = !JobRunning;
    MenuItemOpen->setEnabled(Idle);
    MenuItemClose->setEnabled(Idle && FileOpen);
    MenuItemSave->setEnabled(Idle && FileOpen);
    MenuItemSettings->setEnabled(Idle);
    ListView->setEnabled(Idle);
    setAcceptDrops(Idle);
}

void TFormMain::SetCaption(const QString& Text)
{
    setWindowTitle(Text); // the task bar shows the window's title
}

void TFormMain::ShowError(const QString& Text) { QMessageBox::critical(this, "Error", Text); }

void TFormMain::ShowStatus(TFileStatus Status)
{
    QString Text = FileStatusMessage(Status);
    if (Status == TFileStatus::SameFile)
        Text = "The output cannot replace the file being read.\nChoose another name.";
    ShowError(Text);
}

bool TFormMain::OpenFile(const QString& Path)
{
    CloseFile();
    const TFileStatus Status = File.Open(Bytes(Path));
    if (Status != TFileStatus::Ok) {
        CloseFile();
        ShowStatus(Status);
        return true;
    }
    OpenFileName = Path;
    const QLocale Locale = QLocale::system();
    auto* Row = new QTreeWidgetItem;
    SaveFileName = Name(File.DefaultOutputPath());
    if (File.IsArchive) {
        SaveFilterIndex = 2;
        SetCaption(FileNamePart(Path) + " - VORKAL");
        Row->setText(2, Locale.toString(qint64(File.Header.PackedSize)));
        Row->setText(3, QString("%1").arg(File.Header.StoredCrc, 8, 16, QChar('0')).toUpper());
    } else {
        if (File.Warning != TClassifyResult::Ok)
            QMessageBox::warning(this, "Warning", ClassifyMessage(File.Warning));
        SaveFilterIndex = 1;
        SetCaption(FileNamePart(SaveFileName) + "* - VORKAL");
    }
    const QString RowName = FileNamePart(File.IsArchive ? SaveFileName : Path);
    Row->setText(0, RowName);
    Row->setIcon(0, TypeIcon(RowName));
    Row->setText(1, Locale.toString(qint64(File.Job.OriginalSize)));
    for (int Column = 1; Column < 4; ++Column)
        Row->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    ListView->addTopLevelItem(Row);
    ProgressBar->setMaximum(std::max(File.Job.OriginalSize, 1));
    FileOpen = true;
    UpdateActions();
    return false;
}

bool TFormMain::StartJob()
{
    // The save dialog has already asked before replacing a file; an unattended run replaces
    // without asking. Either way the output appears only once it is complete.
    const TFileStatus Status = File.Prepare(Bytes(SaveFileName), true, Config.SettingsByte, Config.ShortestMatch);
    if (Status != TFileStatus::Ok) {
        ShowStatus(Status); // the open file stays open, untouched
        return true;
    }
    JobRunning = true;
    UpdateActions();
    ProgressBar->setValue(0);
    ProgressBar->show();
    if (File.IsArchive) {
        StatusPanel[0]->setText("Decompressing...");
    } else {
        SetCaption(FileNamePart(SaveFileName) + "* - VORKAL");
        StatusPanel[0]->setText("Compressing...");
    }
    File.Job.Progress = 0;
    StartTime.start();
    File.Worker().Start([this] { QMetaObject::invokeMethod(this, &TFormMain::JobDone, Qt::QueuedConnection); });
    Timer->start();
    return false;
}

QString TFormMain::ElapsedText() const
{
    // The locale's long time format, as for a time of day, without a time zone.
    QString Format = QLocale::system().timeFormat(QLocale::LongFormat);
    Format.remove(QRegularExpression("\\s*t+\\s*"));
    const qint64 Ms = StartTime.isValid() ? StartTime.elapsed() : 0;
    const qint64 Days = Ms / 86400000;
    const QString Time = QTime(0, 0).addMSecs(int(Ms % 86400000)).toString(Format);
    return Days > 0 ? QString("%1 d %2").arg(Days).arg(Time) : Time;
}

void TFormMain::TimerTimer()
{
    StatusPanel[2]->setText(ElapsedText());
    // Taken and reset in one step: nothing the worker adds in between is lost.
    const qint64 p = File.Job.Progress.exchange(0);
    if (p == 0)
        StatusPanel[1]->setText("0 KB/sec");
    else if (p < 1024)
        StatusPanel[1]->setText("< 1 KB/sec");
    else
        StatusPanel[1]->setText(QLocale::system().toString(p / 1024) + " KB/sec");
    ProgressBar->setValue(int(std::min<qint64>(ProgressBar->value() + p, ProgressBar->maximum())));
}

void TFormMain::JobDone()
{
    Timer->stop();
    if (!JobRunning)
        return; // cancelled: the close query finishes the job
    JobRunning = false;
    File.Worker().Wait();
    const TFileStatus Status = File.Finish();
    UpdateActions();
    ProgressBar->hide();
    ProgressBar->setValue(0);
    const bool Corrupt = Status == TFileStatus::Corrupt;
    StatusPanel[0]->setText(Status == TFileStatus::Ok || Corrupt ? "Elapsed time: " + ElapsedText() : QString());
    StatusPanel[1]->clear();
    StatusPanel[2]->clear();
    if (Status != TFileStatus::Ok) {
        // Handled like corrupt data: no output, no file open, and the window stays.
        ViewAfter = false;
        CloseFile();
        ShowStatus(Status);
        return;
    }
    const QString Reopen = File.IsArchive ? OpenFileName : SaveFileName;
    if (ProcessMode) {
        close();
        return;
    }
    if (ViewAfter)
        ViewFile();
    OpenFile(Reopen);
}

void TFormMain::ViewFile()
{
    if (!FileOpen || JobRunning)
        return;
    if (File.IsArchive && !QFileInfo::exists(SaveFileName)) {
        ViewAfter = true;
        StartJob();
        return;
    }
    const QString Target = File.IsArchive ? SaveFileName : OpenFileName;
    ViewAfter = false;
    if (!OpenWithDesktop(Target))
        ShowError("Cannot view file");
}

void TFormMain::CloseFile()
{
    File.Close();
    FileOpen = false;
    OpenFileName.clear();
    ListView->clear();
    MenuItemView->setVisible(false);
    UpdateActions();
    SetCaption("VORKAL");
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
    StartJob();
}

void TFormMain::MenuItemSettingsClick()
{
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
        const auto Answer = QMessageBox::question(this, "Question", "Are you sure?");
        if (Answer != QMessageBox::Yes) {
            Timer->start();
            File.Worker().SetPaused(false);
            Event->ignore();
            return;
        }
        CancelJob();
    }
    Event->accept();
    CloseFile();
}

void TFormMain::CancelJob()
{
    if (!JobRunning)
        return;
    JobRunning = false; // the queued JobDone then does nothing
    Timer->stop();
    File.Worker().SetPaused(false);
    File.Worker().Terminate();
    File.Worker().Wait();
    File.Finish(); // cancelled: the partial output is removed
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
    if (Event->type() == QEvent::WindowStateChange && JobRunning) {
        if (isMinimized())
            Timer->stop();
        else
            Timer->start();
    }
}

void TFormMain::dragEnterEvent(QDragEnterEvent* Event)
{
    if (!JobRunning && Event->mimeData()->hasUrls() && Event->mimeData()->urls().front().isLocalFile())
        Event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* Event)
{
    // Only the first file of a drop is opened; nothing is taken while a job runs.
    if (JobRunning || !Event->mimeData()->hasUrls())
        return;
    const QUrl First = Event->mimeData()->urls().front();
    if (!First.isLocalFile())
        return;
    Event->acceptProposedAction();
    OpenFile(First.toLocalFile());
}
