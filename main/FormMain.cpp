/*
 * Builds the window's menus, tool bar, list, progress strip and status bar, and carries out what
 * the controller asks of its view. Paths pass between QString and std::string through Bytes and
 * Name, while text for display comes in through Text. User actions, drops and timer ticks go
 * straight to the controller, and one set of QAction objects carries the enabled state to the
 * menus, the tool bar and the Stop button. Closing first asks the controller, then stores the
 * geometry that the next construction restores.
 */
#include "main/FormMain.h"
#include "main/FormAbout.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "platform/SafeRead.h"
#include "platform/XdgDirs.h"
#include "settings/FormSettings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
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
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace vorkal {

namespace {

// ChooseFile splits this at ";;" and picks an entry by its position, so the order of the two
// matters.
const char* const Filter = "VORKAL file (*.vkl);;All files (*)";

// File names are bytes on this platform: they travel as local 8-bit strings.
std::string Bytes(const QString& Path) { return QFile::encodeName(Path).toStdString(); }
// The inverse of Bytes, for names that will be used to reach a file.
QString Name(const std::string& Path) { return QFile::decodeName(QByteArray::fromStdString(Path)); }

// Decodes UTF-8 for display. Bytes that are not valid UTF-8 do not survive, so a path needed later
// goes through Name instead.
QString Text(const std::string& Utf8Text) { return QString::fromStdString(Utf8Text); }

// The desktop theme's icon where it has one, so the tool bar looks like the desktop's;
// the bundled pictures otherwise.
QIcon ToolIcon(const QStringList& ThemeNames, const QString& Name)
{
    // The first name the theme knows wins, so the list is in order of preference: "configure" is
    // tried before "preferences-system".
    for (const QString& ThemeName : ThemeNames)
        if (QIcon::hasThemeIcon(ThemeName))
            return QIcon::fromTheme(ThemeName);
    // The disabled picture is registered under its own mode, so Qt shows it for a disabled action
    // instead of greying the normal one.
    QIcon Icon;
    Icon.addFile(":/icons/" + Name + ".svg", QSize(24, 24), QIcon::Normal);
    Icon.addFile(":/icons/" + Name + "-disabled.svg", QSize(24, 24), QIcon::Disabled);
    return Icon;
}

// The window's size and place between runs, beside the settings file (whose three bytes stay
// as they are); empty when there is no configuration folder.
QString GeometryPath()
{
    // A settings file /a/b/settings gives /a/b/window. Callers test for the empty result before
    // they read or write.
    const std::string Config = TConfig::DefaultPath();
    return Config.empty() ? QString() : QFileInfo(Name(Config)).absolutePath() + "/window";
}
// Far more than the window ever writes there: a longer file is none of its own.
constexpr std::size_t MaxGeometryBytes = 4096;

// Opening a folder is never meant: a drop of one is refused before it can close the open file.
bool IsDroppableFile(const QMimeData* Data)
{
    // The emptiness test must come before front(), which has no meaning on an empty list. Only the
    // first address is examined, the same one dropEvent opens.
    if (!Data->hasUrls() || Data->urls().isEmpty() || !Data->urls().front().isLocalFile())
        return false;
    // A path that does not exist is not a folder either, so it passes here.
    return !QFileInfo(Data->urls().front().toLocalFile()).isDir();
}

// The icon the desktop shows for files of this name, or a generic one.
QIcon TypeIcon(const QString& FileName)
{
    // MatchExtension looks at the name alone: the file need not exist and its content is not read.
    const QMimeType Type = QMimeDatabase().mimeTypeForFile(FileName, QMimeDatabase::MatchExtension);
    QIcon Icon = QIcon::fromTheme(Type.iconName(), QIcon::fromTheme(Type.genericIconName()));
    // The theme may know neither the specific nor the generic icon; the widget style then supplies
    // a plain file icon.
    if (Icon.isNull())
        Icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return Icon;
}

} // namespace

// Controller receives the view while no widget exists yet, so its constructor must not call back
// into the window. The dialogs come before CreateActions, which connects to FormAbout; Load and
// Start come after both Create calls, so that a view call made by them finds its widgets.
TFormMain::TFormMain(const QStringList& Arguments, QWidget* Parent)
    : QMainWindow(Parent), Controller(static_cast<TWindowView&>(*this))
{
    setObjectName("FormMain");
    // Both hooks are filled before the controller loads or starts anything, since calling an empty
    // std::function throws.
    OpenWithDesktop = [](const QString& Path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Path)); };
    RunFileDialog = [](QFileDialog& Dialog) {
        // Cancelling and an empty selection both give an empty string; value(0) avoids indexing
        // into an empty list.
        return Dialog.exec() == QDialog::Accepted ? Dialog.selectedFiles().value(0) : QString();
    };
    FormSettings = new TFormSettings(this);
    FormAbout = new TFormAbout(this);
    CreateActions();
    CreateWidgets();
    Controller.Load();
    // Read as the settings are: a FIFO or a device put under its name would hold up the start.
    std::string Geometry;
    // With any status but Ok the window keeps the size CreateWidgets computed. restoreGeometry
    // itself turns down data it does not recognise.
    if (!GeometryPath().isEmpty() &&
        ReadRegularFile(Bytes(GeometryPath()), MaxGeometryBytes, Geometry) == TReadStatus::Ok)
        restoreGeometry(QByteArray::fromStdString(Geometry));
    std::vector<std::string> Given;
    for (const QString& Argument : Arguments)
        Given.push_back(Bytes(Argument));
    // Comes last, so that a file named on the command line is opened with settings, widgets and
    // window size in place.
    Controller.Start(Given);
}

// Nothing is deleted by hand: the actions, widgets and dialogs have the window as parent or
// ancestor, and Qt deletes them with it.
TFormMain::~TFormMain() = default;

bool TFormMain::OpenFile(const QString& Path) { return Controller.OpenFile(Bytes(Path)); }

// Each command is a single QAction that its menu, button and shortcut share, so EnableActions has
// one place to switch. Must run after FormAbout is created and before CreateWidgets, which places
// several of these actions.
void TFormMain::CreateActions()
{
    // The window becomes the action's parent and so its owner. An empty key sequence, written {}
    // below, leaves the action without a shortcut.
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
    // Escape works only while EnableActions has this action enabled, because the shortcut of a
    // disabled action does nothing.
    MenuItemStop =
        Make("MenuItemStop", "S&top", QKeySequence(Qt::Key_Escape), "Stop the job; its partial output is removed");
    // Only the three actions on the tool bar get an icon; the bar shows icons without text, so a
    // button without one would be blank.
    MenuItemOpen->setIcon(ToolIcon({"document-open"}, "open"));
    MenuItemSave->setIcon(ToolIcon({"document-save-as"}, "save"));
    MenuItemSettings->setIcon(ToolIcon({"configure", "preferences-system"}, "settings"));
    // Hidden until a row is selected. ListViewContextMenu reads this visibility as its condition,
    // so the two must stay in step.
    MenuItemView->setVisible(false);

    connect(MenuItemOpen, &QAction::triggered, this, [this] { Controller.ChooseAndOpen(); });
    connect(MenuItemClose, &QAction::triggered, this, [this] { Controller.CloseFile(); });
    connect(MenuItemSave, &QAction::triggered, this, [this] { Controller.ChooseAndSave(); });
    // Goes through close(), and thus closeEvent, so the controller can still refuse to let the
    // program end.
    connect(MenuItemExit, &QAction::triggered, this, &QWidget::close);
    connect(MenuItemSettings, &QAction::triggered, this, &TFormMain::MenuItemSettingsClick);
    connect(MenuItemAbout, &QAction::triggered, FormAbout, &QDialog::exec);
    connect(MenuItemView, &QAction::triggered, this, [this] { Controller.ViewFile(); });
    connect(MenuItemStop, &QAction::triggered, this, [this] { Controller.Stop(); });

    QMenu* MenuFile = menuBar()->addMenu("&File");
    MenuFile->setObjectName("MenuItemFile");
    MenuFile->addAction(MenuItemOpen);
    MenuFile->addAction(MenuItemClose);
    // Empty for now; ShowRecent fills it and replaces its content on each call.
    MenuRecent = MenuFile->addMenu("&Recent");
    MenuRecent->setObjectName("MenuItemRecent");
    MenuFile->addSeparator();
    MenuFile->addAction(MenuItemSave);
    MenuFile->addAction(MenuItemStop);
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

// Needs the actions from CreateActions. The initial size is added up from the finished list, menu
// bar, tool bar and status bar, so resize has to stay at the end.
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
            // A 24 pixel icon in a button of at least 32 leaves 4 pixels on each side. The tip
            // stays for 8000 ms, or 8 seconds.
            Button->setMinimumSize(32, 32);
            Button->setToolTipDuration(8000);
        }

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    // Five columns are assumed by the loops here and in ShowRow, by the header labels and by
    // Widest; a change must reach all of them.
    ListView->setColumnCount(5);
    ListView->setHeaderLabels({"Name", "Size", "Packed", "Ratio", "CRC32"});
    // Rows have no children, so no space is kept for expansion arrows.
    ListView->setRootIsDecorated(false);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes Qt emit customContextMenuRequested, connected below, instead of handling the menu
    // itself.
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView->setIconSize(QSize(16, 16));
    // A long name keeps both ends, where names differ most; the row's tip shows it whole.
    ListView->setTextElideMode(Qt::ElideMiddle);
    // The figures fit the largest the format allows in the font in use; Name takes the rest.
    const QLocale Locale = QLocale::system();
    // One sample text for each column, measured below. Name has none because it stretches.
    // INT32_MAX is 2147483647, written with the locale's separators as NumberText writes numbers,
    // and the last entry stands for eight hexadecimal digits.
    const QString Widest[5] = {{},
                               Locale.toString(qint64(INT32_MAX)),
                               Locale.toString(qint64(INT32_MAX)),
                               Locale.toString(9999.99, 'f', 2) + "%",
                               "DDDDDDDD"};
    // Otherwise the last column would also grow with the window and take space meant for Name.
    ListView->header()->setStretchLastSection(false);
    ListView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int Column = 1; Column < 5; ++Column) {
        const int Text =
            std::max(ListView->fontMetrics().horizontalAdvance(Widest[Column]),
                     ListView->header()->fontMetrics().horizontalAdvance(ListView->headerItem()->text(Column)));
        // The wider of sample and heading counts, each measured in its own font, plus 20 pixels of
        // margin. A text of 60 pixels gives 80 in the Ratio column, but 88 in Size and Packed,
        // which have that minimum.
        ListView->setColumnWidth(Column, std::max(Column <= 2 ? 88 : 0, Text + 20));
        ListView->headerItem()->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Decides whether View is visible, and with it whether the context menu opens.
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, &TFormMain::ListViewSelectItem);
    connect(ListView, &QTreeWidget::itemActivated, this, [this] { Controller.ViewFile(); }); // double click and Enter
    connect(ListView, &QTreeWidget::customContextMenuRequested, this, &TFormMain::ListViewContextMenu);
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    PopupMenu->addAction(MenuItemView);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setFixedHeight(17);
    ProgressBar->setTextVisible(false);
    // Holds the bar and the Stop button together, so that ShowProgress shows or hides both with
    // one call.
    ProgressStrip = new QWidget(this);
    auto* Strip = new QHBoxLayout(ProgressStrip);
    Strip->setContentsMargins(0, 0, 0, 0);
    Strip->addWidget(ProgressBar);
    auto* StopButton = new QToolButton(ProgressStrip);
    StopButton->setObjectName("ButtonStop");
    // The button takes its text, enabled state and effect from the menu's action and needs no
    // connection of its own.
    StopButton->setDefaultAction(MenuItemStop);
    StopButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Strip->addWidget(StopButton);
    // A hidden widget takes no room in the layout, so the list fills the whole centre until
    // progress is shown.
    ProgressStrip->hide();

    auto* Central = new QWidget(this);
    auto* Layout = new QVBoxLayout(Central);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    Layout->addWidget(ListView);
    Layout->addWidget(ProgressStrip);
    setCentralWidget(Central);

    // The first width is only a start: resizeEvent adapts it to the window, while the other two
    // stay at 88.
    const int Widths[3] = {300, 88, 88};
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(this);
        StatusPanel[i]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanel[i]->setFixedWidth(Widths[i]);
        // A label left to itself guesses whether its text is markup, and a status could then be
        // shown altered.
        StatusPanel[i]->setTextFormat(Qt::PlainText);
        statusBar()->addWidget(StatusPanel[i]);
    }

    // Created stopped; RunTimer starts it, and Tick then runs once a second.
    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { Controller.Tick(); });

    setWindowIcon(QIcon(":/icons/vorkal.svg"));
    setAcceptDrops(true);
    // Wide enough at first for a name of 30 characters beside every figure; later runs take
    // the size the user left.
    int Columns = ListView->fontMetrics().horizontalAdvance(QString(30, 'n')) + 16 + 24;
    // Adds the four figure columns to the room reserved for the name, using the widths set above.
    for (int Column = 1; Column < 5; ++Column)
        Columns += ListView->columnWidth(Column);
    // With 700 pixels of columns and a frame of 1, the width is 700 + 2 + 24 = 726; narrower sums
    // are raised to 480. The height gives 340 pixels to the centre, with the three bars added on
    // top.
    resize(std::max(480, Columns + 2 * ListView->frameWidth() + 24),
           340 + menuBar()->sizeHint().height() + ToolBar->sizeHint().height() + statusBar()->sizeHint().height());
}

void TFormMain::SetCaption(const std::string& Caption)
{
    setWindowTitle(Text(Caption)); // the task bar shows the window's title
}

// Appends without clearing, so an earlier row stays until ClearRow is called. The list takes
// ownership of the new item.
void TFormMain::ShowRow(const TRow& Given)
{
    auto* Row = new QTreeWidgetItem;
    for (int Column = 0; Column < 5; ++Column)
        Row->setText(Column, Text(Given.Cells[Column]));
    // The list may shorten a long name in the middle, so the tip repeats the cell's full text.
    Row->setToolTip(0, Row->text(0));
    Row->setIcon(0, TypeIcon(Name(Given.IconName)));
    // Starts at 1: the figures line up on the right under their headings, while the name keeps the
    // default alignment.
    for (int Column = 1; Column < 5; ++Column)
        Row->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    ListView->addTopLevelItem(Row);
}

// Hides View directly instead of counting on clear() to announce a changed selection.
void TFormMain::ClearRow()
{
    ListView->clear();
    MenuItemView->setVisible(false);
}

// After a job or a check the list was disabled and lost the focus: the keys act on the row again.
void TFormMain::FocusRow()
{
    // Making the row current also selects it, which brings View back through ListViewSelectItem.
    // An empty list only receives the focus.
    if (QTreeWidgetItem* Row = ListView->topLevelItem(0))
        ListView->setCurrentItem(Row);
    ListView->setFocus();
}

// Panel must be 0, 1 or 2, the indexes CreateWidgets filled.
void TFormMain::SetStatus(int Panel, const std::string& Status) { StatusPanel[Panel]->setText(Text(Status)); }

void TFormMain::ShowProgress(bool Shown) { ProgressStrip->setVisible(Shown); }

// The maximum goes first because QProgressBar ignores a value outside its range: moving from a
// maximum of 100 to 150 of 200 would lose the 150 in the other order. Both numbers must fit in an
// int. A maximum of 0 turns the bar into a busy indicator.
void TFormMain::SetProgress(std::int64_t Value, std::int64_t Maximum)
{
    ProgressBar->setMaximum(int(Maximum));
    ProgressBar->setValue(int(Value));
}

// The tool bar and the Stop button follow, since they share these actions. List also governs
// drops, so the window takes files only while its list is enabled. Exit, About and View are not
// switched here.
void TFormMain::EnableActions(const TActions& A)
{
    MenuItemOpen->setEnabled(A.Open);
    MenuItemClose->setEnabled(A.Close);
    MenuItemSave->setEnabled(A.Save);
    MenuItemSettings->setEnabled(A.Settings);
    MenuRecent->setEnabled(A.Recent);
    MenuItemStop->setEnabled(A.Stop);
    ListView->setEnabled(A.List);
    setAcceptDrops(A.List);
}

void TFormMain::ShowRecent(const std::vector<std::string>& Items)
{
    // Clearing deletes the old entries, which belong to the menu, and their connections with them.
    // Each new entry captures its index by value, so the order shown must match the controller's
    // list until the next call.
    MenuRecent->clear();
    for (std::size_t i = 0; i < Items.size(); ++i)
        connect(MenuRecent->addAction(Text(Items[i])), &QAction::triggered, this,
                [this, i] { Controller.OpenRecent(i); });
}

// Its texts are plain whatever they hold: a file name may look like markup.
TAnswer TFormMain::Ask(const TMessage& Message)
{
    // Indexed by Message.Kind, so the order must follow that enumeration's values.
    const QMessageBox::Icon Icons[] = {QMessageBox::Critical, QMessageBox::Warning, QMessageBox::Question};
    QMessageBox Box(Icons[Message.Kind], Text(Message.Title), Text(Message.Text), QMessageBox::NoButton, this);
    // Remembers which answer each button stands for. The box owns the buttons, so the pointers
    // hold only as long as Box does.
    std::vector<std::pair<QAbstractButton*, TAnswer>> Buttons;
    for (TAnswer Answer : Message.Buttons) {
        QAbstractButton* Button = nullptr;
        switch (Answer) {
        case TAnswer::Ok:
            Button = Box.addButton(QMessageBox::Ok);
            break;
        case TAnswer::Cancel:
            Button = Box.addButton(QMessageBox::Cancel);
            break;
        case TAnswer::Yes:
            Button = Box.addButton(QMessageBox::Yes);
            break;
        case TAnswer::No:
            Button = Box.addButton(QMessageBox::No);
            break;
        case TAnswer::Compress:
            // A button with its own text has no standard identifier, so it gets an object name to
            // be found by.
            Button = Box.addButton("&Compress", QMessageBox::AcceptRole);
            Button->setObjectName("ButtonCompress");
            break;
        case TAnswer::OpenFolder:
            Button = Box.addButton("Open &folder", QMessageBox::ActionRole);
            Button->setObjectName("ButtonOpenFolder");
            break;
        // Skips the rest of the loop: there is no button to record or to make the default.
        case TAnswer::None:
            continue;
        }
        // For Yes, No, Cancel the escape button is No, as Cancel then finds one already set. For
        // Cancel, No it is Cancel at first, and No replaces it.
        Buttons.emplace_back(Button, Answer);
        if (Answer == Message.Default)
            Box.setDefaultButton(qobject_cast<QPushButton*>(Button));
        // Escape declines: No, else Cancel, else the only answer there is.
        if (Answer == TAnswer::No || (Answer == TAnswer::Cancel && !Box.escapeButton()) || Answer == TAnswer::Ok)
            Box.setEscapeButton(Button);
    }
    // Each text as wide as its widest line, as far as the screen has room: a file's path is
    // not broken mid-word.
    const int Room = Box.screen()->availableGeometry().width() * 2 / 3;
    // Sets the text first and the labels' format and width after, on every call, because the text
    // changes with the countdown. On a screen 1920 pixels wide Room is 1280, so a line of 1500
    // gets a label of at least 1280. A label without text, such as the icon's, keeps its width.
    const auto Show = [&Box, &Message, Room](const QString& More) {
        Box.setInformativeText(Text(Message.Detail) + More);
        for (QLabel* Label : Box.findChildren<QLabel*>()) {
            Label->setTextFormat(Qt::PlainText);
            int Widest = 0;
            for (const QString& Line : Label->text().split('\n'))
                Widest = std::max(Widest, Label->fontMetrics().horizontalAdvance(Line));
            if (Widest > 0)
                Label->setMinimumWidth(std::min(Widest, Room));
        }
    };
    Show({});
    // Zero or less means no countdown: the box then waits for an answer without a time limit.
    int Left = Message.Seconds;
    QTimer Countdown;
    const auto Count = [&] {
        Show(QString(Message.Detail.empty() ? "" : "\n\n") + QString("This message closes in %1 s.").arg(Left));
    };
    if (Left > 0) {
        Count();
        // With 3 seconds the box shows 3 at once, then 2 and 1, and closes on the third tick. The
        // captured locals outlive every tick, since exec() returns before they go out of scope.
        connect(&Countdown, &QTimer::timeout, &Box, [&] {
            if (--Left > 0)
                Count();
            else
                Box.done(0);
        });
        Countdown.start(1000);
    }
    Box.exec();
    // A box closed by the countdown has no clicked button, so the loop finds no match and the
    // result is None.
    for (const auto& [Button, Answer] : Buttons)
        if (Box.clickedButton() == Button)
            return Answer;
    return TAnswer::None;
}

std::string TFormMain::ChooseFile(const TFileChoice& Choice)
{
    QFileDialog Dialog(this, Choice.Save ? "Save as" : "Open");
    Dialog.setObjectName(Choice.Save ? "SaveDialog" : "OpenDialog");
    Dialog.setNameFilter(Filter);
    Dialog.setFileMode(Choice.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    Dialog.setAcceptMode(Choice.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // FilterIndex counts from 1: 1 selects the VORKAL entry and 2 all files. An index out of range
    // yields an empty string instead of a failure.
    Dialog.selectNameFilter(QString(Filter).split(";;").value(Choice.FilterIndex - 1));
    // Qt appends this to a typed name that has no suffix; an empty string turns that off.
    Dialog.setDefaultSuffix(Choice.Suffix ? QString("vkl") : QString());
    // The folder is set before the name, so that a bare name is taken as lying in it.
    if (!Choice.Folder.empty())
        Dialog.setDirectory(Name(Choice.Folder));
    if (!Choice.Name.empty())
        Dialog.selectFile(Name(Choice.Name));
    // Nothing chosen comes back as an empty string.
    return Bytes(RunFileDialog(Dialog));
}

bool TFormMain::OpenWithProgram(const std::string& Path) { return OpenWithDesktop(Name(Path)); }

// Starting a timer that already runs begins its second anew, which delays the next Tick.
void TFormMain::RunTimer(bool Running)
{
    if (Running)
        Timer->start();
    else
        Timer->stop();
}

void TFormMain::ShowBusy(bool Busy)
{
    if (Busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Queued, so the caller finishes first: a direct close() would ask Controller.CloseQuery in the
// middle of the controller's own call.
void TFormMain::CloseLater() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

// Drain runs later in the window's thread, whichever thread calls this, and not inside the caller.
// Each call queues its own Drain, so a later one may find the work already done.
void TFormMain::Wake()
{
    QMetaObject::invokeMethod(
        this, [this] { Controller.Drain(); }, Qt::QueuedConnection);
}

std::string TFormMain::NumberText(std::int64_t Value)
{
    return QLocale::system().toString(qint64(Value)).toStdString();
}

std::string TFormMain::DecimalPoint() { return QLocale::system().decimalPoint().toStdString(); }

// A relative path is completed from the current folder. Links are not resolved and the file need
// not exist.
std::string TFormMain::AbsolutePath(const std::string& Path) { return Bytes(QFileInfo(Name(Path)).absoluteFilePath()); }

std::string TFormMain::CacheHome() { return TXdgDirs::FromEnvironment().CacheHome; }

// Config refers to the controller's own settings, so the dialog is handed the very object the
// controller uses, not a copy.
void TFormMain::MenuItemSettingsClick()
{
    // The dialog saves a change on its OK, where the headless tool sees it at once.
    FormSettings->Execute(Config, Controller.ContainerOpen(), Controller.ContainerSettingsByte());
}

void TFormMain::ListViewSelectItem() { MenuItemView->setVisible(!ListView->selectedItems().isEmpty()); }

// Without a visible View the menu would be empty, so none opens. The position is relative to the
// list's viewport and must be converted to screen coordinates.
void TFormMain::ListViewContextMenu(const QPoint& Position)
{
    if (MenuItemView->isVisible())
        PopupMenu->popup(ListView->viewport()->mapToGlobal(Position));
}

void TFormMain::closeEvent(QCloseEvent* Event)
{
    // An ignored event keeps the window open, and the geometry is not written either.
    if (!Controller.CloseQuery()) {
        Event->ignore();
        return;
    }
    Event->accept();
    // Written as the settings are: whatever stands under the name is replaced, never followed.
    const std::string Path = Bytes(GeometryPath());
    // Closing is already accepted: a missing path, a folder that cannot be made or a failed write
    // costs only the remembered geometry, and no message appears.
    std::string Ignored;
    if (Path.empty() || !MakeFolders(FolderPart(Path), 0700, Ignored))
        return;
    const QByteArray Place = saveGeometry();
    TOutputFile Out;
    // Commit is reached only when every byte was written, so a short write does not become the new
    // geometry.
    if (Out.Create(Path) &&
        std::fwrite(Place.data(), 1, std::size_t(Place.size()), Out.Handle()) == std::size_t(Place.size()))
        Out.Commit(true);
}

// The two other panels take 2 * 88 = 176 pixels, and 180 leaves 4 to spare. A window of 480 gives
// the first panel 300, its initial width; at 268 or less it keeps the width it had.
void TFormMain::resizeEvent(QResizeEvent* Event)
{
    QMainWindow::resizeEvent(Event);
    const int w = width() - 180;
    if (w > 88)
        StatusPanel[0]->setFixedWidth(w);
}

// The event also comes for maximising and restoring, so the current state is passed on instead of
// assuming the window was minimised.
void TFormMain::changeEvent(QEvent* Event)
{
    QMainWindow::changeEvent(Event);
    if (Event->type() == QEvent::WindowStateChange)
        Controller.Minimised(isMinimized());
}

// A drop is taken as a copy, whatever the source proposes: a move would let the source
// delete the file the window has just opened.
void TFormMain::dragEnterEvent(QDragEnterEvent* Event)
{
    // A drag not accepted here leads to no drop. The drop repeats the tests, since a job may have
    // begun while the file hovered over the window.
    if (!Controller.Busy() && IsDroppableFile(Event->mimeData()) && (Event->possibleActions() & Qt::CopyAction)) {
        Event->setDropAction(Qt::CopyAction);
        Event->accept();
    }
}

void TFormMain::dropEvent(QDropEvent* Event)
{
    // Only the first file of a drop is opened; nothing is taken while a job runs.
    if (Controller.Busy() || !IsDroppableFile(Event->mimeData()) || !(Event->possibleActions() & Qt::CopyAction))
        return;
    // The source gets its answer, copy, before the file is opened.
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
    OpenFile(Event->mimeData()->urls().front().toLocalFile());
}

} // namespace vorkal
