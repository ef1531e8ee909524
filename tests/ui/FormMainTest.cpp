#include "main/FormMain.h"
#include "cli/Cli.h"
#include "main/FormAbout.h"
#include "settings/Config.h"
#include "tests/support/Files.h"
#include "tests/support/Samples.h"
#include "tests/ui/Modal.h"

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>

#include <gtest/gtest.h>

using namespace vorkal;

namespace {

class FormMain : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        // Settings and Qt's own state go beside the folder of the files a test looks at.
        setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Folder + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (Folder + "/cache").c_str(), 1);
        Files = Folder + "/files";
        std::filesystem::create_directory(Files);
    }
    void TearDown() override
    {
        Window.reset();
        TTempFolderTest::TearDown();
    }

    TFormMain& Open(const QStringList& Arguments = {})
    {
        Window = std::make_unique<TFormMain>(Arguments);
        Window->OpenWithDesktop = [this](const QString& Path) {
            Viewed.push_back(Path.toStdString());
            return true;
        };
        Window->RunFileDialog = [this](QFileDialog& Dialog) {
            EXPECT_FALSE(FileAnswers.empty()) << "an unexpected file dialog";
            if (FileAnswers.empty())
                return QString();
            auto Answer = std::move(FileAnswers.front());
            FileAnswers.erase(FileAnswers.begin());
            return Answer(Dialog);
        };
        Window->show();
        return *Window;
    }
    QAction* Action(const char* Name) { return Window->findChild<QAction*>(Name); }
    QTreeWidget* ListView() { return Window->findChild<QTreeWidget*>("ListView"); }
    QString Panel(int i) { return Window->findChild<QLabel*>(QString("StatusPanel%1").arg(i))->text(); }
    std::vector<QString> Row()
    {
        std::vector<QString> Texts;
        if (QTreeWidgetItem* Item = ListView()->topLevelItem(0))
            for (int i = 0; i < ListView()->columnCount(); ++i)
                Texts.push_back(Item->text(i));
        return Texts;
    }
    std::string Path(const std::string& Name) const { return Files + "/" + Name; }
    QString QPath(const std::string& Name) const { return QString::fromStdString(Path(Name)); }
    bool Idle() { return Action("MenuItemOpen")->isEnabled(); }
    // Starts Save as and answers the save dialog with Name.
    void SaveAs(const std::string& Name)
    {
        FileAnswers.push_back([this, Name](QFileDialog&) { return QPath(Name); });
        Action("MenuItemSave")->trigger();
    }
    // The headless tool, run in-process, quietly.
    int Cli(std::vector<std::string> Args)
    {
        Args.insert(Args.begin(), {"vorkal-cli", "-q"});
        std::vector<const char*> Argv;
        for (const std::string& A : Args)
            Argv.push_back(A.c_str());
        return RunCli(int(Argv.size()), Argv.data(), TCliIo{stdout, stderr, false});
    }
    // The job's end is an event: no deadline that a slow machine could miss.
    void WaitForJob()
    {
        while (!Idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    std::string Files;
    std::unique_ptr<TFormMain> Window;
    TModalAnswers Answers;
    std::vector<std::string> Viewed;
    std::vector<std::function<QString(QFileDialog&)>> FileAnswers;
};

// Where a job's thread hands its end back to the window: ThreadSanitizer runs these.
using FormMainJobs = FormMain;

QString Grouped(qint64 n) { return QLocale::system().toString(n); }
// Two decimals, as the headless tool prints it.
QString Ratio(qint64 Packed, qint64 Size) { return QLocale::system().toString(100.0 * Packed / Size, 'f', 2) + "%"; }

TEST_F(FormMain, ListsAPlainFileAndAContainer)
{
    TFormMain& W = Open();
    EXPECT_EQ(W.windowTitle(), "VORKAL");
    EXPECT_FALSE(Action("MenuItemSave")->isEnabled());
    EXPECT_FALSE(Action("MenuItemClose")->isEnabled());

    WriteFile(Path("song.wav.txt"), TBytes(1234567, 'x'));
    ASSERT_FALSE(W.OpenFile(QPath("song.wav.txt")));
    EXPECT_EQ(W.windowTitle(), "song.wav.vkl* - VORKAL");
    const QChar Sep = QLocale::system().groupSeparator().front();
    EXPECT_EQ(Row(), (std::vector<QString>{"song.wav.txt", QStringList{"1", "234", "567"}.join(Sep), "", "", ""}));
    EXPECT_TRUE(Action("MenuItemSave")->isEnabled());
    EXPECT_TRUE(Action("MenuItemClose")->isEnabled());

    // The save dialog proposes the container beside the input, with the container filter.
    FileAnswers.push_back([&](QFileDialog& D) {
        EXPECT_EQ(D.directory().absolutePath(), QString::fromStdString(Files));
        EXPECT_EQ(D.selectedFiles().value(0), QPath("song.wav.vkl"));
        EXPECT_EQ(D.selectedNameFilter(), "VORKAL file (*.vkl)");
        EXPECT_EQ(D.defaultSuffix(), "vkl");
        return QString();
    });
    Action("MenuItemSave")->trigger();
    EXPECT_TRUE(FileAnswers.empty());

    const TBytes Hello = {'h', 'e', 'l', 'l', 'o'};
    WriteFile(Path("a.txt"), Hello);
    ASSERT_EQ(Cli({Path("a.txt")}), 0);
    ASSERT_FALSE(W.OpenFile(QPath("a.vkl")));
    EXPECT_EQ(W.windowTitle(), "a.vkl - VORKAL");
    const qint64 Packed = qint64(ReadFile(Path("a.vkl"))->size());
    EXPECT_EQ(Row(), (std::vector<QString>{"a.txt", "5", Grouped(Packed), Ratio(Packed, 5), "3610A686"}));
    FileAnswers.push_back([&](QFileDialog& D) {
        EXPECT_EQ(D.selectedFiles().value(0), QPath("a.txt"));
        EXPECT_EQ(D.selectedNameFilter(), "All files (*)");
        EXPECT_EQ(D.defaultSuffix(), "");
        return QString();
    });
    Action("MenuItemSave")->trigger();
    EXPECT_TRUE(FileAnswers.empty());

    Action("MenuItemClose")->trigger();
    EXPECT_EQ(W.windowTitle(), "VORKAL");
    EXPECT_TRUE(Row().empty());
    EXPECT_FALSE(Action("MenuItemSave")->isEnabled());
}

TEST_F(FormMainJobs, CompressReopenAndRestore)
{
    const TBytes Data = Sample(300000, 1);
    WriteFile(Path("data.bin"), Data);
    TFormMain& W = Open({QPath("data.bin")});
    W.Config.SettingsByte = 0x62;
    W.Config.ShortestMatch = 6;
    SaveAs("data.vkl");
    EXPECT_FALSE(Idle());
    EXPECT_FALSE(Action("MenuItemSettings")->isEnabled());
    EXPECT_EQ(Panel(0), "Preparing the model (16 MB)...");
    WaitForJob();
    EXPECT_TRUE(Panel(0).startsWith("Elapsed time: ")) << Panel(0).toStdString();
    EXPECT_EQ(W.windowTitle(), "data.vkl - VORKAL");
    // The list was disabled during the job: Enter and the arrows act on the row again.
    EXPECT_EQ(W.focusWidget(), ListView());
    EXPECT_EQ(ListView()->currentItem(), ListView()->topLevelItem(0));
    const TBytes Container = *ReadFile(Path("data.vkl"));
    EXPECT_EQ(Row()[0], "data.bin");
    EXPECT_EQ(Row()[2], Grouped(qint64(Container.size())));
    EXPECT_EQ(Row()[4], QString("%1").arg(Crc32Of(Data.data(), Data.size()), 8, 16, QChar('0')).toUpper());

    // The same bytes as the headless tool with the same settings.
    ASSERT_EQ(Cli({"-1", "-o", Path("cli.vkl"), Path("data.bin")}), 0);
    EXPECT_TRUE(ReadFile(Path("cli.vkl")) == Container);

    SaveAs("restored.bin");
    EXPECT_EQ(Panel(0), "Preparing the model (16 MB)...");
    WaitForJob();
    EXPECT_TRUE(ReadFile(Path("restored.bin")) == Data);
    EXPECT_EQ(W.windowTitle(), "data.vkl - VORKAL"); // the container is open again
}

TEST_F(FormMainJobs, DamagedContainerLeavesNothing)
{
    WriteFile(Path("data.bin"), Sample(50000, 2));
    ASSERT_EQ(Cli({Path("data.bin")}), 0);
    std::filesystem::remove(Path("data.bin"));
    TBytes Container = *ReadFile(Path("data.vkl"));
    Container[Container.size() / 2] ^= 0x20;
    WriteFile(Path("data.vkl"), Container);

    TFormMain& W = Open({QPath("data.vkl")});
    SaveAs("data.bin");
    Answers.Press(QMessageBox::Ok);
    WaitForJob();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Answers.AllAnswered(); }));
    EXPECT_EQ(Answers.Seen.back(), "Error: Input data corrupt");
    EXPECT_EQ(W.windowTitle(), "VORKAL");
    EXPECT_TRUE(Row().empty());
    EXPECT_EQ(List(Files), std::vector<std::string>{"data.vkl"});
}

TEST_F(FormMainJobs, CloseDuringAJobAsksFirst)
{
    // Small and with the smallest model, so that even a sanitizer build on a busy machine is
    // done in seconds; the question holds the worker wherever it is.
    const TBytes Data = Sample(64 << 10, 3);
    WriteFile(Path("big.bin"), Data);
    TFormMain& W = Open({QPath("big.bin")});
    W.Config.SettingsByte = 0x62;
    W.Config.ShortestMatch = 6;
    const std::string Question = "VORKAL: Are you sure?";
    const std::string Why = "A job is running. Stop it and discard the partial output?";

    // Enter and Escape answer No, as No does: the job goes on and completes.
    const struct {
        const char* Name;
        std::function<void(QMessageBox*)> Answer;
    } Declines[] = {
        {"Enter", [](QMessageBox* Box) { QTest::keyClick(Box, Qt::Key_Return); }},
        {"Escape", [](QMessageBox* Box) { QTest::keyClick(Box, Qt::Key_Escape); }},
        {"No", [](QMessageBox* Box) { Box->button(QMessageBox::No)->click(); }},
    };
    for (const auto& C : Declines) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Path("big.vkl"));
        ASSERT_FALSE(W.OpenFile(QPath("big.bin")));
        SaveAs("big.vkl");
        // The open file belongs to the job: opening another is refused, and the job goes on.
        EXPECT_TRUE(W.OpenFile(QPath("big.bin")));
        Answers.Then([&C](QWidget* Box) { C.Answer(qobject_cast<QMessageBox*>(Box)); });
        EXPECT_FALSE(W.close());
        EXPECT_EQ(Answers.Seen.back(), Question);
        EXPECT_EQ(Answers.Details.back(), Why);
        WaitForJob();
        EXPECT_TRUE(W.isVisible());
        EXPECT_EQ(W.windowTitle(), "big.vkl - VORKAL");
        EXPECT_EQ(Row()[0], "big.bin");
    }
    const TBytes Complete = *ReadFile(Path("big.vkl"));
    ASSERT_EQ(Cli({"-t", Path("big.vkl")}), 0);

    // Yes: the partial output is removed and the window closes.
    ASSERT_FALSE(W.OpenFile(QPath("big.bin")));
    SaveAs("again.vkl");
    Answers.Press(QMessageBox::Yes);
    EXPECT_TRUE(W.close());
    EXPECT_FALSE(W.isVisible());
    EXPECT_EQ(List(Files), (std::vector<std::string>{"big.bin", "big.vkl"}));
    EXPECT_TRUE(ReadFile(Path("big.vkl")) == Complete);
}

// Esc, File > Stop and the button beside the bar are one action: the job stops, the file stays.
TEST_F(FormMain, EscStopsAJobAndTheFileStaysListed)
{
    WriteFile(Path("big.bin"), Sample(64 << 10, 3));
    TFormMain& W = Open({QPath("big.bin")});
    W.Config.SettingsByte = 0x62;
    auto* Button = W.findChild<QToolButton*>("ButtonStop");
    EXPECT_EQ(Button->defaultAction(), Action("MenuItemStop"));
    EXPECT_FALSE(Button->isVisible());
    EXPECT_FALSE(Action("MenuItemStop")->isEnabled());
    SaveAs("big.vkl");
    EXPECT_TRUE(Button->isVisible());
    QApplication::setActiveWindow(&W);
    QTest::keyClick(&W, Qt::Key_Escape);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Button->isVisible());
    ASSERT_FALSE(Row().empty());
    EXPECT_EQ(Row()[0], "big.bin");
    EXPECT_EQ(Panel(0), "Stopped");
    EXPECT_EQ(List(Files), std::vector<std::string>{"big.bin"});
}

TEST_F(FormMain, DropsOpenTheFirstFileAndNoneDuringAJob)
{
    WriteFile(Path("one.txt"), Sample(2 << 20, 4));
    WriteFile(Path("two.txt"), {'2'});
    TFormMain& W = Open();
    // Delivered straight to the window, as the platform's drag and drop would after entering it.
    auto Drop = [&](const std::vector<std::string>& Names) {
        QMimeData Data;
        QList<QUrl> Urls;
        for (const std::string& Name : Names)
            Urls << QUrl::fromLocalFile(QPath(Name));
        Data.setUrls(Urls);
        // Shift proposes a move; the window takes a copy all the same.
        const Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent Enter(QPoint(10, 10), Actions, &Data, Qt::LeftButton, Qt::ShiftModifier);
        static_cast<QObject&>(W).event(&Enter);
        QDropEvent Event(QPointF(10, 10), Actions, &Data, Qt::LeftButton, Qt::ShiftModifier);
        static_cast<QObject&>(W).event(&Event);
        if (Enter.isAccepted()) {
            EXPECT_EQ(Enter.dropAction(), Qt::CopyAction);
            EXPECT_EQ(Event.dropAction(), Qt::CopyAction);
        }
        return Enter.isAccepted();
    };
    EXPECT_TRUE(Drop({"one.txt", "two.txt"}));
    ASSERT_FALSE(Row().empty());
    EXPECT_EQ(Row()[0], "one.txt");
    // A folder is refused before it can close the open file.
    std::filesystem::create_directory(Path("folder"));
    EXPECT_FALSE(Drop({"folder"}));
    EXPECT_EQ(Row()[0], "one.txt");
    SaveAs("one.vkl");
    EXPECT_FALSE(Drop({"two.txt"}));
    EXPECT_FALSE(W.acceptDrops());
    WaitForJob();
    EXPECT_EQ(W.windowTitle(), "one.vkl - VORKAL");
    EXPECT_TRUE(W.acceptDrops());
}

TEST_F(FormMain, RefusalsShowTheSystemsTexts)
{
    TFormMain& W = Open();
    const struct {
        const char* Name;
        std::string Content;
        const char* Shown;
    } Cases[] = {
        {"old.vkl", "no magic",
         "Error: This file is not a VORKAL container\n\nIt can be compressed into a new container."},
        {"next.vkl", std::string("\x02VKL\x62", 5), "Error: To unpack this file you need a VORKAL 1.20 or earlier"},
        {"bad.bin", std::string("\x01VKL\x41", 5), "Error: Unknown settings"},
        {"type.bin", std::string("\x01VKL\x74\x07", 6), "Error: Unknown transform type"},
        {"cut.bin",
         std::string("\x01VKL\x74\x00\x03"
                     "ab",
                     9),
         "Error: Container header incomplete"},
        {"missing.bin", "", "Error: I/O error"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (std::string(C.Name) != "missing.bin")
            WriteFile(Path(C.Name), TBytes(C.Content.begin(), C.Content.end()));
        Answers.Press(QMessageBox::Ok);
        EXPECT_TRUE(W.OpenFile(QPath(C.Name)));
        EXPECT_EQ(Answers.Seen.back(), C.Shown);
        EXPECT_EQ(W.windowTitle(), "VORKAL");
        EXPECT_FALSE(Action("MenuItemSave")->isEnabled());
    }
    // A wave file without a usable format is opened after a warning.
    TBytes Wave(64, 0);
    const std::string Head("RIFF\0\0\0\0WAVEfmt ", 16);
    std::copy(Head.begin(), Head.end(), Wave.begin());
    Wave[20] = 3; // floating point samples
    WriteFile(Path("float.wav"), Wave);
    Answers.Press(QMessageBox::Ok);
    EXPECT_FALSE(W.OpenFile(QPath("float.wav")));
    EXPECT_EQ(Answers.Seen.back(), "Warning: Unsupported wave format");
}

TEST_F(FormMain, SaveAsOntoTheInputItselfIsRefused)
{
    WriteFile(Path("self.bin"), {'s'});
    TFormMain& W = Open({QPath("self.bin")});
    Answers.Press(QMessageBox::Ok);
    SaveAs("self.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Answers.AllAnswered(); })) << ::testing::PrintToString(Answers.Seen);
    EXPECT_NE(Answers.Seen.back().find("cannot replace the file being read"), std::string::npos);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(ReadFile(Path("self.bin")), TBytes{'s'});
    EXPECT_EQ(W.windowTitle(), "self.vkl* - VORKAL");
}

TEST_F(FormMain, ViewShowsOnlyTheContainersOwnFile)
{
    const TBytes Data = Sample(20000, 5);
    WriteFile(Path("doc.txt"), Data);
    TFormMain& W = Open({QPath("doc.txt")});
    W.ViewFile(); // a file to compress: the file itself
    EXPECT_EQ(Viewed, std::vector<std::string>{Path("doc.txt")});
    ASSERT_EQ(Cli({"-o", Path("doc.vkl"), Path("doc.txt")}), 0);
    ASSERT_FALSE(W.OpenFile(QPath("doc.vkl")));
    W.ViewFile(); // the true file beside its container: checked, and no job
    WaitForJob();
    EXPECT_EQ(Viewed.back(), Path("doc.txt"));
    EXPECT_EQ(List(Files), (std::vector<std::string>{"doc.txt", "doc.vkl"}));

    // Anything else is restored into a private folder of the window's own, never beside the container.
    WriteFile(Path("self.vkl"), WithStoredName(*ReadFile(Path("doc.vkl")), "self.vkl"));
    TBytes Altered = Data;
    Altered[100] ^= 1;
    const struct {
        const char* Name;
        std::optional<TBytes> Beside; // what doc.txt holds, if anything
        const char* Container;
    } Cases[] = {
        {"an impostor", TBytes{'f', 'a', 'k', 'e'}, "doc.vkl"},
        {"the same size, other bytes", Altered, "doc.vkl"},
        {"nothing", std::nullopt, "doc.vkl"},
        {"the container itself under the stored name", std::nullopt, "self.vkl"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Path("doc.txt"));
        if (C.Beside)
            WriteFile(Path("doc.txt"), *C.Beside);
        const std::vector<std::string> Before = List(Files);
        Viewed.clear();
        ASSERT_FALSE(W.OpenFile(QPath(C.Container)));
        W.ViewFile();
        WaitForJob();
        ASSERT_EQ(Viewed.size(), 1u);
        const std::filesystem::path Shown = Viewed.front();
        EXPECT_EQ(Shown.parent_path().parent_path(), Folder + "/cache/vorkal");
        EXPECT_EQ(Shown.parent_path().filename().string().rfind("view-", 0), 0u);
        EXPECT_EQ(std::filesystem::status(Shown.parent_path()).permissions(), std::filesystem::perms::owner_all);
        EXPECT_TRUE(ReadFile(Shown) == Data);
        EXPECT_EQ(List(Files), Before);
        EXPECT_EQ(W.windowTitle(), QString(C.Container) + " - VORKAL");
        W.ViewFile(); // the copy restored just now serves again, without a restore
        WaitForJob();
        EXPECT_EQ(Shown.parent_path().filename(), std::filesystem::path(Viewed.back()).parent_path().filename());
        EXPECT_EQ(Viewed, std::vector<std::string>(2, Shown.string()));
    }

    // Left from earlier runs: folders a day old go when a window starts, newer ones stay, and
    // nothing else there is touched.
    const std::string Cache = Folder + "/cache/vorkal";
    for (const char* Name : {"view-old", "view-new", "other-old"}) {
        std::filesystem::create_directories(Cache + "/" + Name);
        WriteFile(Cache + "/" + Name + "/file", {'x'});
    }
    const auto TwoDaysAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char* Name : {"view-old", "other-old"})
        std::filesystem::last_write_time(Cache + "/" + Name, TwoDaysAgo);
    const std::size_t Recent = List(Cache).size();
    Open();
    const std::vector<std::string> Left = List(Cache);
    EXPECT_EQ(Left.size(), Recent - 1);
    EXPECT_EQ(std::count(Left.begin(), Left.end(), "view-old"), 0);
    EXPECT_EQ(std::count(Left.begin(), Left.end(), "view-new"), 1);
    EXPECT_EQ(std::count(Left.begin(), Left.end(), "other-old"), 1);
}

TEST_F(FormMain, ElapsedTimeIsALengthOfTime)
{
    WriteFile(Path("a.txt"), Sample(20000, 11));
    WriteFile(Path("b.txt"), {'b'});
    TFormMain& W = Open({QPath("a.txt")});
    W.Config.SettingsByte = 0x62;
    SaveAs("a.vkl");
    // No speed while the model is prepared, which takes seconds for the largest.
    EXPECT_EQ(Panel(0), "Preparing the model (16 MB)...");
    EXPECT_EQ(Panel(1), "");
    EXPECT_EQ(Panel(2), "0:00:00");
    WaitForJob();
    const QRegularExpression Elapsed("^Elapsed time: \\d+:\\d\\d:\\d\\d$");
    EXPECT_TRUE(Elapsed.match(Panel(0)).hasMatch()) << Panel(0).toStdString();
    // It belongs to the job's file: opening another or closing it clears it.
    ASSERT_FALSE(W.OpenFile(QPath("b.txt")));
    EXPECT_EQ(Panel(0), "");
    ASSERT_FALSE(W.OpenFile(QPath("a.vkl")));
    SaveAs("a2.txt");
    WaitForJob();
    EXPECT_TRUE(Elapsed.match(Panel(0)).hasMatch()) << Panel(0).toStdString();
    Action("MenuItemClose")->trigger();
    EXPECT_EQ(Panel(0), "");
}

TEST_F(FormMain, SettingsAreWrittenOnlyWhenThisWindowChangedThem)
{
    const std::string File = Folder + "/config/vorkal/vorkal.cfg";
    // Stores a preset as another window would, and gives the file's bytes.
    auto Store = [&](const char* Switch) {
        TConfig Other;
        Other.Load(File);
        Other.ApplyPresetSwitch(Switch);
        Other.Save();
        return *ReadFile(File);
    };
    auto Choose = [this](const char* Preset) {
        Answers.Then([Preset](QWidget* Dialog) {
            auto* Box = Dialog->findChild<QComboBox*>("ComboBoxPreset");
            if (Preset) {
                Box->setCurrentIndex(Box->findText(Preset));
                emit Box->activated(Box->currentIndex());
            }
            Dialog->findChild<QPushButton*>("ButtonOK")->click();
        });
        Action("MenuItemSettings")->trigger();
    };
    WriteFile(Path("small.txt"), Sample(2000, 12));
    const TBytes High = Store("-high");
    const struct {
        const char* Name;
        std::function<void()> Act;
        bool AtOnce; // whether this window's settings are in the file as soon as they are chosen
        bool Kept;   // whether they are the ones left in the file when the window ends
    } Cases[] = {
        {"untouched", [&] { Open(); }, false, false},
        {"the dialog's OK without a change", [&] { Open(), Choose(nullptr); }, false, false},
        // Other windows see them at once; a later save by another window then stands.
        {"the dialog's OK with a change", [&] { Open(), Choose("High"); }, true, false},
        {"a preset switch on the command line",
         [&] {
             Open({"-process", "-high", QPath("small.txt")});
             WaitForJob();
         },
         true, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TBytes Maximum = Store("-maximum");
        C.Act();
        EXPECT_EQ(*ReadFile(File), C.AtOnce ? High : Maximum);
        const TBytes OtherWindow = Store("-fastest"); // saved meanwhile by another window
        Window.reset();
        EXPECT_EQ(*ReadFile(File), C.Kept ? High : OtherWindow);
    }
    EXPECT_TRUE(Answers.Seen.size() == 2 && Answers.AllAnswered()) << ::testing::PrintToString(Answers.Seen);

    // A file that cannot be written: the choice holds for this window, and the user is told.
    Window.reset();
    std::filesystem::remove_all(Folder + "/config/vorkal");
    WriteFile(Folder + "/config/vorkal", {'x'}); // the settings' folder is a file: refused even to root
    Open();
    Answers.Then([](QWidget* Dialog) {
        auto* Box = Dialog->findChild<QComboBox*>("ComboBoxPreset");
        Box->setCurrentIndex(Box->findText("High"));
        emit Box->activated(Box->currentIndex());
        Dialog->findChild<QPushButton*>("ButtonOK")->click();
    });
    Answers.Press(QMessageBox::Ok);
    Action("MenuItemSettings")->trigger();
    ASSERT_TRUE(Answers.AllAnswered());
    EXPECT_EQ(Answers.Seen.back(), "Error: The settings could not be saved.");
    EXPECT_NE(Answers.Details.back().find(File + ": " + std::strerror(ENOTDIR)), std::string::npos)
        << Answers.Details.back();
    EXPECT_EQ(Window->Config.SettingsByte, 0x86);
}

TEST_F(FormMain, FiguresFitAndTheNameTakesTheRest)
{
    TFormMain& W = Open();
    EXPECT_EQ(ListView()->headerItem()->text(3), "Ratio");
    // The largest size the format allows, with room for the view's margins.
    const int Largest = ListView()->fontMetrics().horizontalAdvance(Grouped(INT32_MAX)) + 8;
    EXPECT_GE(ListView()->columnWidth(1), Largest);
    EXPECT_GE(ListView()->columnWidth(2), Largest);
    for (int Width : {1000, 1400}) {
        W.resize(Width, W.height());
        QCoreApplication::processEvents();
        int Total = 0;
        for (int Column = 0; Column < ListView()->columnCount(); ++Column)
            Total += ListView()->columnWidth(Column);
        EXPECT_EQ(Total, ListView()->viewport()->width());
        EXPECT_GT(ListView()->columnWidth(0), Width / 2);
    }
}

// A stored name cannot hide what it is: shown with its control characters escaped, restored
// with each of them as '_'.
TEST_F(FormMain, HostileStoredNamesAreShownEscapedAndRestoredSafely)
{
    WriteFile(Path("plain"), Sample(3000, 9));
    ASSERT_EQ(Cli({"-o", Path("plain.vkl"), Path("plain")}), 0);
    const TBytes Container = *ReadFile(Path("plain.vkl"));
    TFormMain& W = Open();
    const struct {
        std::string Stored;
        QString Shown;
        const char* Restored;
    } Cases[] = {
        {"a\nb\tc", "a\\nb\\tc", "a_b_c"},
        {"\x1B[31mred\a", "\\x1B[31mred\\x07", "_[31mred_"},
        {"invoice\u202Etxt.exe", "invoice\\u202Etxt.exe", "invoice_txt.exe"},
        {"  . ", "name", "name"}, // nothing usable: the container's name stands in
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Restored);
        WriteFile(Path("name.vkl"), WithStoredName(Container, C.Stored));
        ASSERT_FALSE(W.OpenFile(QPath("name.vkl")));
        EXPECT_EQ(Row()[0], C.Shown);
        FileAnswers.push_back([&](QFileDialog& D) {
            EXPECT_EQ(D.selectedFiles().value(0), QPath(C.Restored));
            return QString();
        });
        Action("MenuItemSave")->trigger();
    }
}

TEST_F(FormMain, ErrorsNameTheFileAndTheSystemsReason)
{
    WriteFile(Path("in.txt"), Sample(1000, 7));
    WriteFile(Path("plain"), {1});
    TFormMain& W = Open();
    const struct {
        const char* Name;
        std::function<void()> Act;
        std::string Detail;
    } Cases[] = {
        {"open", [&] { W.OpenFile(QPath("missing.txt")); },
         "Cannot open " + Path("missing.txt") + ": " + std::strerror(ENOENT)},
        {"create",
         [&] {
             ASSERT_FALSE(W.OpenFile(QPath("in.txt")));
             SaveAs("plain/out.vkl");
         },
         "Cannot create " + Path("plain/out.vkl") + ": " + std::strerror(ENOTDIR)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Answers.Press(QMessageBox::Ok);
        C.Act();
        ASSERT_TRUE(Answers.AllAnswered());
        EXPECT_EQ(Answers.Seen.back(), "Error: I/O error");
        EXPECT_EQ(Answers.Details.back(), C.Detail);
    }
}

TEST_F(FormMain, RecentFilesAndTheLastFolderOutliveTheWindow)
{
    std::filesystem::create_directory(Path("sub"));
    Open();
    for (int i = 1; i <= 6; ++i) {
        WriteFile(Path("sub/f" + std::to_string(i)), {'x'});
        ASSERT_FALSE(Window->OpenFile(QPath("sub/f" + std::to_string(i))));
    }
    Window.reset();
    TFormMain& W = Open();
    QStringList Items;
    for (QAction* Item : W.findChild<QMenu*>("MenuItemRecent")->actions())
        Items << Item->text();
    QStringList Expected;
    for (int i = 6; i >= 2; --i)
        Expected << QString("&%1 %2").arg(7 - i).arg(QPath("sub/f" + std::to_string(i)));
    EXPECT_EQ(Items, Expected);
    W.findChild<QMenu*>("MenuItemRecent")->actions()[2]->trigger();
    EXPECT_EQ(Row()[0], "f4");
    W.CloseFile();
    FileAnswers.push_back([&](QFileDialog& D) {
        EXPECT_EQ(D.directory().absolutePath(), QPath("sub"));
        return QString();
    });
    Action("MenuItemOpen")->trigger();
    // The settings file keeps its three bytes' form: nothing of this is in it.
    EXPECT_FALSE(std::filesystem::exists(Folder + "/config/vorkal/vorkal.cfg"));
}

// An unattended run that fails shows why and then ends with status 1; after corrupt data the
// window stays for the user, but the run has still failed.
TEST_F(FormMain, UnattendedFailuresEndWithStatus1)
{
    WriteFile(Path("data.bin"), Sample(20000, 2));
    ASSERT_EQ(Cli({Path("data.bin")}), 0);
    TBytes Damaged = *ReadFile(Path("data.vkl"));
    Damaged[Damaged.size() / 2] ^= 0x20;
    WriteFile(Path("damaged.vkl"), Damaged);
    std::filesystem::remove(Path("data.bin")); // its restore is never put over a file
    // A container whose stored name is a folder: the restore fails when it is published.
    WriteFile(Path("folder.vkl"), WithStoredName(*ReadFile(Path("data.vkl")), "sub"));
    std::filesystem::create_directory(Path("sub"));
    const struct {
        QStringList Arguments;
        const char* Shown;
        bool Stays;
    } Cases[] = {
        {{"-process", "-high", QPath("missing.txt")}, "Error: I/O error", false},
        {{"-process", QPath("folder.vkl")}, "Error: I/O error", false},
        {{"-process", QPath("damaged.vkl")}, "Error: Input data corrupt", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Arguments.join(' ').toStdString());
        Answers.Press(QMessageBox::Ok);
        TFormMain& W = Open(C.Arguments);
        WaitForJob();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Answers.AllAnswered(); }));
        EXPECT_EQ(Answers.Seen.back(), C.Shown);
        QCoreApplication::processEvents(); // the close follows the message
        EXPECT_EQ(W.isVisible(), C.Stays);
        EXPECT_EQ(W.ExitStatus(), 1);
    }
}

// The box is as wide as the file's name below its headline, so that a path is not broken
// mid-word, as long as the screen has room for it.
TEST_F(FormMain, AnErrorBoxIsWideEnoughForItsFilesName)
{
    TFormMain& W = Open();
    const QString Missing = QPath("gone-away.txt");
    int Needed = 0, Given = 0;
    Answers.Then([&](QWidget* Box) {
        for (QLabel* Label : Box->findChildren<QLabel*>())
            if (Label->text().startsWith("Cannot open")) {
                Needed = Label->fontMetrics().horizontalAdvance(Label->text().section('\n', 0, 0));
                Given = Label->contentsRect().width();
            }
        qobject_cast<QDialog*>(Box)->reject();
    });
    EXPECT_TRUE(W.OpenFile(Missing));
    ASSERT_GT(Needed, 0);
    ASSERT_LT(Needed, W.screen()->availableGeometry().width() * 2 / 3); // room enough for it
    EXPECT_GE(Given, Needed);
}

TEST_F(FormMain, InputsThatCannotBeReadLeaveNoFileOpen)
{
    TFormMain& W = Open();
    WriteFile(Path("plain"), {1});
    std::filesystem::create_directory(Path("folder"));
    for (const auto& [Name, Message] :
         {std::pair{"plain/inside", "Error: I/O error"}, std::pair{"folder", "Error: Not a regular file"},
          std::pair{"missing", "Error: I/O error"}}) {
        SCOPED_TRACE(Name);
        Answers.Press(QMessageBox::Ok);
        EXPECT_TRUE(W.OpenFile(QPath(Name)));
        EXPECT_EQ(Answers.Seen.back(), Message);
        EXPECT_EQ(W.windowTitle(), "VORKAL");
        EXPECT_TRUE(Row().empty());
    }
}

TEST_F(FormMain, AnOutputThatCannotBeCreatedKeepsTheFileOpen)
{
    WriteFile(Path("in.txt"), Sample(1000, 7));
    WriteFile(Path("plain"), {1});
    TFormMain& W = Open({QPath("in.txt")});
    Answers.Press(QMessageBox::Ok);
    SaveAs("plain/out.vkl"); // its folder is a file: refused even to root
    EXPECT_EQ(Answers.Seen, std::vector<std::string>{"Error: I/O error"});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(W.windowTitle(), "in.vkl* - VORKAL");
    EXPECT_TRUE(Action("MenuItemSave")->isEnabled());
    EXPECT_EQ(List(Files), (std::vector<std::string>{"in.txt", "plain"}));
}

// Failed jobs are handled like corrupt data: a message, no output, no file open.
TEST_F(FormMain, AJobThatFailsLeavesNothingBehind)
{
    const TBytes Data = Sample(1 << 20, 8);
    WriteFile(Path("data.bin"), Data);
    WriteFile(Path("data.vkl"), {'o', 'l', 'd'});
    TFormMain& W = Open({QPath("data.bin")});
    {
        SCOPED_TRACE("disk full");
        // Writes past 64 KiB fail as on a full disk; SIGXFSZ would end the test instead.
        rlimit Old;
        getrlimit(RLIMIT_FSIZE, &Old);
        const rlimit Small{64 << 10, Old.rlim_max};
        const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &Small);
        SaveAs("data.vkl");
        Answers.Press(QMessageBox::Ok);
        WaitForJob();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Answers.AllAnswered(); }));
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
        EXPECT_EQ(Answers.Seen.back().rfind("Error: I/O error", 0), 0u) << Answers.Seen.back();
        EXPECT_EQ(W.windowTitle(), "VORKAL");
        EXPECT_FALSE(Panel(0).startsWith("Elapsed time"));
        EXPECT_EQ(List(Files), (std::vector<std::string>{"data.bin", "data.vkl"}));
        EXPECT_EQ(ReadFile(Path("data.vkl")), TBytes({'o', 'l', 'd'}));
    }
    {
        SCOPED_TRACE("input grew after it was opened");
        ASSERT_FALSE(W.OpenFile(QPath("data.bin")));
        std::FILE* F = std::fopen(Path("data.bin").c_str(), "ab");
        std::fputs("more", F);
        std::fclose(F);
        SaveAs("data.vkl");
        Answers.Press(QMessageBox::Ok);
        WaitForJob();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Answers.AllAnswered(); }));
        EXPECT_EQ(Answers.Seen.back(), "Error: File changed while it was compressed");
        EXPECT_EQ(W.windowTitle(), "VORKAL");
        EXPECT_EQ(ReadFile(Path("data.vkl")), TBytes({'o', 'l', 'd'}));
    }
}

TEST_F(FormMain, StoredNamesStayInTheContainersFolder)
{
    const TBytes Data = Sample(3000, 9);
    WriteFile(Path("plain"), Data);
    ASSERT_EQ(Cli({"-o", Path("plain.vkl"), Path("plain")}), 0);
    std::filesystem::remove(Path("plain"));
    WriteFile(Path("evil.vkl"), WithStoredName(*ReadFile(Path("plain.vkl")), "../../x"));
    TFormMain& W = Open({QPath("evil.vkl")});
    ASSERT_FALSE(Row().empty());
    EXPECT_EQ(Row()[0], "x");
    FileAnswers.push_back([&](QFileDialog& D) {
        EXPECT_EQ(D.selectedFiles().value(0), QPath("x"));
        return D.selectedFiles().value(0);
    });
    Action("MenuItemSave")->trigger();
    WaitForJob();
    EXPECT_EQ(ReadFile(Path("x")), Data);
    EXPECT_EQ(List(Files), (std::vector<std::string>{"evil.vkl", "plain.vkl", "x"}));
    EXPECT_EQ(W.windowTitle(), "evil.vkl - VORKAL");
}

// A file name is shown as what it is, never as markup: "<h1>BIG" must not turn into a heading
// that hides the rest of the path.
TEST_F(FormMain, NamesInMessagesArePlainText)
{
    std::filesystem::create_directory(Path("<b>x"));
    WriteFile(Path("<b>x/<i>notes.vkl"), {'h', 'e', 'l', 'l', 'o'});
    TFormMain& W = Open();
    std::vector<std::string> RichLabels;
    const auto Inspect = [&](QWidget* Box) {
        for (QLabel* Label : Box->findChildren<QLabel*>())
            if (!Label->text().isEmpty() && Label->textFormat() != Qt::PlainText)
                RichLabels.push_back(Label->text().toStdString());
        qobject_cast<QDialog*>(Box)->reject();
    };
    const struct {
        const char* Name;
        const char* Shows; // the name as the box must show it
    } Cases[] = {
        {"<b>x/<h1>BIG", "<b>x/<h1>BIG: "},         // a missing file: the system's reason beside it
        {"<b>x/<i>notes.vkl", "<b>x/<i>notes.vkl"}, // not a container: the offer to compress it
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        RichLabels.clear();
        Answers.Then(Inspect);
        EXPECT_TRUE(W.OpenFile(QPath(C.Name)));
        ASSERT_TRUE(Answers.AllAnswered());
        EXPECT_NE(Answers.Details.back().find(C.Shows), std::string::npos)
            << Answers.Details.back() << ::testing::PrintToString(Answers.Seen);
        EXPECT_EQ(RichLabels, std::vector<std::string>{});
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(W.findChild<QLabel*>(QString("StatusPanel%1").arg(i))->textFormat(), Qt::PlainText);
}

// Unattended, nobody may be there: every message also goes to standard error, its box closes by
// itself, and the program ends with status 1; a cancel is no success either.
TEST_F(FormMain, UnattendedRunsNeverWaitForeverNorEndAsDone)
{
    WriteFile(Path("data.bin"), Sample(20000, 2));
    ASSERT_EQ(Cli({Path("data.bin")}), 0);
    TBytes Damaged = *ReadFile(Path("data.vkl"));
    Damaged[Damaged.size() / 2] ^= 0x20;
    WriteFile(Path("damaged.vkl"), Damaged);
    std::filesystem::remove(Path("data.bin")); // its restore is never put over a file
    const int Seconds = std::exchange(TWindowController::UnattendedMessageSeconds, 1);
    const struct {
        const char* Name;
        std::string Line; // on standard error
    } Cases[] = {
        {"missing.txt", "vorkal: " + Path("missing.txt") + ": I/O error: " + std::strerror(ENOENT) + "\n"},
        {"damaged.vkl", "vorkal: " + Path("damaged.vkl") + ": Input data corrupt\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        testing::internal::CaptureStderr();
        TFormMain& W = Open({"-process", QPath(C.Name)});
        // Nobody answers: the end is the window closing by itself.
        while (W.isVisible())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const std::string Errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(Errors.find(C.Line), std::string::npos) << Errors;
        EXPECT_EQ(Answers.Details.back().rfind("This message closes in 1 s."), Answers.Details.back().size() - 27)
            << Answers.Details.back();
        EXPECT_EQ(W.ExitStatus(), 1);
    }
    TWindowController::UnattendedMessageSeconds = Seconds;

    // Closed during its job, with Yes: the job did not do what was asked.
    WriteFile(Path("big.bin"), Sample(64 << 10, 3));
    TFormMain& W = Open({"-process", "-fastest", QPath("big.bin")});
    Answers.Press(QMessageBox::Yes);
    EXPECT_TRUE(W.close());
    EXPECT_EQ(W.ExitStatus(), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("big.vkl")));
}

// The window's size comes back at the next start; the file that keeps it is replaced as a
// whole, never written through a link that stands under its name.
TEST_F(FormMain, TheGeometryIsKeptWithoutFollowingALink)
{
    const std::string Geometry = Folder + "/config/vorkal/window", Elsewhere = Folder + "/elsewhere";
    std::filesystem::create_directories(Folder + "/config/vorkal");
    WriteFile(Elsewhere, {'o', 'l', 'd'});
    std::filesystem::create_symlink(Elsewhere, Geometry);
    Open().resize(567, 345);
    EXPECT_TRUE(Window->close());
    EXPECT_EQ(ReadFile(Elsewhere), TBytes({'o', 'l', 'd'}));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Geometry)));
    Window.reset();
    EXPECT_EQ(Open().size(), QSize(567, 345));
}

// Unattended, a restore writes under a name that whoever made the container chose: it never
// replaces a file, and the run fails without touching anything.
TEST_F(FormMain, UnattendedRestoreNeverReplacesAFile)
{
    WriteFile(Path("a.txt"), Sample(3000, 4));
    ASSERT_EQ(Cli({Path("a.txt")}), 0);
    WriteFile(Path("download.vkl"), WithStoredName(*ReadFile(Path("a.vkl")), "thesis.odt"));
    std::filesystem::remove(Path("a.txt"));
    std::filesystem::remove(Path("a.vkl"));
    const TBytes Thesis = {'m', 'i', 'n', 'e'};
    WriteFile(Path("thesis.odt"), Thesis);
    const int Seconds = std::exchange(TWindowController::UnattendedMessageSeconds, 1);
    testing::internal::CaptureStderr();
    TFormMain& W = Open({"-process", QPath("download.vkl")});
    while (W.isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::string Errors = testing::internal::GetCapturedStderr();
    TWindowController::UnattendedMessageSeconds = Seconds;
    EXPECT_NE(Errors.find("vorkal: " + Path("thesis.odt") + ": File already exists\n"), std::string::npos) << Errors;
    EXPECT_EQ(W.ExitStatus(), 1);
    EXPECT_EQ(ReadFile(Path("thesis.odt")), Thesis);
    EXPECT_EQ(List(Files), (std::vector<std::string>{"download.vkl", "thesis.odt"}));
}

// Without a thread for its worker or its check, a job fails as any other: said, nothing left,
// the window free again, and an unattended run ends with status 1 once its box has closed.
TEST_F(FormMain, AJobWithoutAThreadFailsAndLeavesNothing)
{
    const TBytes Data = Sample(3000, 8);
    WriteFile(Path("a.txt"), Data);
    ASSERT_EQ(Cli({Path("a.txt")}), 0);
    WriteFile(Path("b.vkl"), WithStoredName(*ReadFile(Path("a.vkl")), "b.txt"));
    std::filesystem::remove(Path("a.vkl"));
    const std::string Line = std::string("vorkal: Cannot start a thread: ") +
                             std::make_error_code(std::errc::resource_unavailable_try_again).message() + "\n";
    const int Seconds = std::exchange(TWindowController::UnattendedMessageSeconds, 1);
    TWindowController::RefuseThreadsForTesting = true;
    for (const char* Name : {"a.txt", "b.vkl"}) {
        SCOPED_TRACE(Name);
        testing::internal::CaptureStderr();
        TFormMain& W = Open({"-process", QPath(Name)});
        while (W.isVisible())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const std::string Errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(Errors.find(Line), std::string::npos) << Errors;
        EXPECT_EQ(W.ExitStatus(), 1);
        EXPECT_EQ(List(Files), (std::vector<std::string>{"a.txt", "b.vkl"}));
    }
    TWindowController::UnattendedMessageSeconds = Seconds;

    // In the window: Save as and View say so and leave the window free for the next try.
    for (const auto& [Name, Act] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"save", [&] { SaveAs("c.vkl"); }}, {"view", [&] { Window->ViewFile(); }}}) {
        SCOPED_TRACE(Name);
        TFormMain& W = Open({QPath(std::string(Name) == "save" ? "a.txt" : "b.vkl")});
        Answers.Press(QMessageBox::Ok);
        Act();
        EXPECT_EQ(Answers.Seen.back(), "Error: Cannot start a thread");
        EXPECT_TRUE(Idle());
        EXPECT_EQ(W.ExitStatus(), 0);
        EXPECT_EQ(List(Files), (std::vector<std::string>{"a.txt", "b.vkl"}));
        EXPECT_TRUE(Viewed.empty());
    }
    TWindowController::RefuseThreadsForTesting = false;
}

// The file beside a container is read for its CRC on a thread: the window repaints, shows
// that it is busy, and closing it stops the check.
TEST_F(FormMainJobs, ViewChecksTheFileBesideWithoutFreezing)
{
    const TBytes Data = Sample(300000, 5);
    WriteFile(Path("doc.txt"), Data);
    ASSERT_EQ(Cli({Path("doc.txt")}), 0);
    TFormMain& W = Open({QPath("doc.vkl")});
    auto* Bar = W.findChild<QProgressBar*>("ProgressBar");
    W.ViewFile();
    // The check has ended by now or not; its end is an event, which has not been handled.
    EXPECT_TRUE(Viewed.empty());
    EXPECT_FALSE(Idle());
    EXPECT_TRUE(Bar->isVisible());
    EXPECT_EQ(W.cursor().shape(), Qt::BusyCursor);
    WaitForJob();
    EXPECT_EQ(Viewed, std::vector<std::string>{Path("doc.txt")});
    EXPECT_FALSE(Bar->isVisible());
    EXPECT_EQ(W.cursor().shape(), Qt::ArrowCursor);
    // Keys act on the row again.
    EXPECT_EQ(W.focusWidget(), ListView());
    EXPECT_EQ(ListView()->currentItem(), ListView()->topLevelItem(0));

    Viewed.clear();
    W.ViewFile();
    EXPECT_TRUE(W.close()); // no question: nothing is lost
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(); // a late end of the check must not view anything
    EXPECT_TRUE(Viewed.empty());
    EXPECT_EQ(W.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(List(Files), (std::vector<std::string>{"doc.txt", "doc.vkl"}));
}

// With no program for the type, View says so, where the file is, and can show its folder.
TEST_F(FormMain, ViewWithoutAProgramShowsWhereTheFileIs)
{
    const TBytes Data = Sample(5000, 6);
    WriteFile(Path("doc.odd"), Data);
    ASSERT_EQ(Cli({"-o", Path("doc.vkl"), Path("doc.odd")}), 0);
    TFormMain& W = Open();
    W.OpenWithDesktop = [this](const QString& Path) {
        Viewed.push_back(Path.toStdString());
        return QFileInfo(Path).isDir(); // a file manager, but nothing for the type
    };
    for (const char* Name : {"doc.odd", "doc.vkl"}) {
        SCOPED_TRACE(Name);
        ASSERT_FALSE(W.OpenFile(QPath(Name)));
        Viewed.clear();
        std::filesystem::remove(Path("doc.odd.keep"));
        if (std::string(Name) == "doc.vkl")
            std::filesystem::rename(Path("doc.odd"), Path("doc.odd.keep")); // restored into the cache
        Answers.Then([](QWidget* Box) { Box->findChild<QPushButton*>("ButtonOpenFolder")->click(); });
        W.ViewFile();
        WaitForJob();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Answers.AllAnswered(); }));
        EXPECT_EQ(Answers.Seen.back(),
                  "Error: Cannot view file\nNo program is set to open files of this type. The file is here:");
        ASSERT_EQ(Viewed.size(), 2u);
        EXPECT_EQ(Answers.Details.back(), Viewed[0]);
        EXPECT_EQ(std::filesystem::path(Viewed[0]).parent_path(), std::filesystem::path(Viewed[1]));
        EXPECT_TRUE(ReadFile(Viewed[0]) == Data);
        if (std::string(Name) == "doc.vkl")
            std::filesystem::rename(Path("doc.odd.keep"), Path("doc.odd"));
    }
}

TEST_F(FormMain, MenusOpenFromTheKeyboard)
{
    TFormMain& W = Open();
    QMenuBar* Bar = W.menuBar();
    QStringList Titles;
    for (QAction* Menu : Bar->actions()) {
        Titles << Menu->text();
        // Within a menu each item has its own letter.
        QSet<QChar> Letters;
        for (QAction* Item : Menu->menu()->actions()) {
            if (Item->isSeparator())
                continue;
            const int At = Item->text().indexOf('&');
            ASSERT_GE(At, 0) << Item->text().toStdString();
            EXPECT_FALSE(Letters.contains(Item->text()[At + 1].toLower())) << Item->text().toStdString();
            Letters.insert(Item->text()[At + 1].toLower());
        }
    }
    EXPECT_EQ(Titles, (QStringList{"&File", "&Options", "&Help"}));
    // The short-cuts stay.
    EXPECT_EQ(Action("MenuItemSave")->shortcut(), QKeySequence("Ctrl+X"));
    EXPECT_EQ(Action("MenuItemSettings")->shortcut(), QKeySequence("Ctrl+S"));
    QApplication::setActiveWindow(&W);
    QTest::keyClick(&W, Qt::Key_F10);
    EXPECT_EQ(Bar->activeAction(), Bar->actions().front());
}

// The output proposed is never the input itself, and never a name that hides its end.
TEST_F(FormMain, SaveAsProposesASafeOutputThatIsNotTheInput)
{
    WriteFile(Path("plain"), Sample(3000, 9));
    ASSERT_EQ(Cli({"-o", Path("self.vkl"), Path("plain")}), 0);
    WriteFile(Path("self.vkl"), WithStoredName(*ReadFile(Path("self.vkl")), "self.vkl"));
    WriteFile(Path("we\nird\\e\u202Egnp.txt"), {'w'});
    TFormMain& W = Open();
    const struct {
        const char* Input;
        const char* Proposed;
        const char* Caption;
    } Cases[] = {
        {"self.vkl", "self (restored).vkl", "self.vkl - VORKAL"},
        {"we\nird\\e\u202Egnp.txt", "we_ird\\e_gnp.vkl", "we_ird\\\\e_gnp.vkl* - VORKAL"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Proposed);
        ASSERT_FALSE(W.OpenFile(QPath(C.Input)));
        EXPECT_EQ(W.windowTitle(), C.Caption);
        FileAnswers.push_back([&](QFileDialog& D) {
            const QString Proposed = D.selectedFiles().value(0);
            EXPECT_EQ(Proposed, QPath(C.Proposed));
            return Proposed == QPath(C.Proposed) ? Proposed : QString(); // the input itself: no job
        });
        Action("MenuItemSave")->trigger();
        WaitForJob();
        EXPECT_TRUE(std::filesystem::exists(Path(C.Proposed)));
    }
    EXPECT_TRUE(ReadFile(Path("self (restored).vkl")) == Sample(3000, 9));
}

// A plain file named like a container: the refusal stays, and the file can be compressed.
TEST_F(FormMain, APlainFileNamedLikeAContainerCanBeCompressed)
{
    WriteFile(Path("notes.vkl"), {'h', 'e', 'l', 'l', 'o'});
    TFormMain& W = Open();
    Answers.Press(QMessageBox::Cancel);
    EXPECT_TRUE(W.OpenFile(QPath("notes.vkl")));
    EXPECT_TRUE(Row().empty());
    Answers.Then([](QWidget* Box) { Box->findChild<QPushButton*>("ButtonCompress")->click(); });
    ASSERT_FALSE(W.OpenFile(QPath("notes.vkl")));
    EXPECT_EQ(Answers.Seen.back(), "Error: This file is not a VORKAL container\n\nIt can be compressed into a new "
                                   "container.");
    EXPECT_EQ(Row()[0], "notes.vkl");
    EXPECT_EQ(W.windowTitle(), "notes.vkl.vkl* - VORKAL"); // as the headless tool's -z names it
    SaveAs("notes.vkl.vkl");
    WaitForJob();
    ASSERT_EQ(Cli({"-t", Path("notes.vkl.vkl")}), 0);
    EXPECT_EQ(ReadFile(Path("notes.vkl")), TBytes({'h', 'e', 'l', 'l', 'o'}));
}

// Long names keep both ends in view and show whole in the row's tip; the first window is wide
// enough for a name of 30 characters, and later ones take the size the user left.
TEST_F(FormMain, TheWindowFitsItsNamesAndKeepsItsSize)
{
    const std::string Long = "a-rather-long-name-of-a-file-0123456789-ends-here.bin";
    WriteFile(Path(Long), {'x'});
    TFormMain& W = Open({QPath(Long)});
    QCoreApplication::processEvents();
    EXPECT_EQ(ListView()->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(ListView()->topLevelItem(0)->toolTip(0), QString::fromStdString(Long));
    EXPECT_GE(ListView()->columnWidth(0), ListView()->fontMetrics().horizontalAdvance(QString(30, 'n')));
    EXPECT_GE(W.width(), 480);
    W.resize(W.width() + 123, W.height() + 45);
    const QSize Left = W.size();
    EXPECT_TRUE(W.close());
    Window.reset();
    EXPECT_EQ(Open().size(), Left);
    EXPECT_FALSE(std::filesystem::exists(Folder + "/config/vorkal/vorkal.cfg"));
}

TEST(FormAbout, ThePictureIsSharpOnAScaledScreen)
{
    for (const qreal Ratio : {1.0, 2.0}) {
        SCOPED_TRACE(Ratio);
        const QPixmap Picture = TFormAbout::Picture(Ratio);
        EXPECT_EQ(Picture.deviceIndependentSize(), QSizeF(320, 240));
        EXPECT_EQ(Picture.size(), QSize(320, 240) * Ratio); // drawn at the screen's own pixels
    }
}

TEST_F(FormMain, TheRatioHasTheHeadlessToolsPrecision)
{
    // 1 byte in 3 packed, as a header over a tiny file: the ratio runs to more places than shown.
    WriteFile(Path("t.txt"), {'t', 'h', 'r'});
    ASSERT_EQ(Cli({Path("t.txt")}), 0);
    TFormMain& W = Open({QPath("t.vkl")});
    const qint64 Packed = qint64(ReadFile(Path("t.vkl"))->size());
    const qint64 Hundredths = (Packed * 10000 + 1) / 3; // rounded to the nearest
    const QString Expected = QString::number(Hundredths / 100) + QLocale::system().decimalPoint() +
                             QString("%1").arg(Hundredths % 100, 2, 10, QChar('0')) + "%";
    EXPECT_EQ(Row()[3], Expected);
    EXPECT_EQ(W.windowTitle(), "t.vkl - VORKAL");
}

#ifdef VORKAL_WINDOW_BINARY
TEST_F(FormMain, UnattendedProgramCompressesRestoresAndEnds)
{
    const TBytes Data = Sample(40000, 6);
    WriteFile(Path("tune.wav.txt"), Data);
    auto Run = [&](const QStringList& Arguments) {
        QProcess Program;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(Env);
        Program.start(VORKAL_WINDOW_BINARY, Arguments);
        EXPECT_TRUE(Program.waitForFinished(60000));
        return Program.exitStatus() == QProcess::NormalExit ? Program.exitCode() : -1;
    };
    WriteFile(Path("tune.wav.vkl"), {'o', 'l', 'd'}); // the user's own file's container: replaced
    EXPECT_EQ(Run({"-process", "-fastest", QPath("tune.wav.txt")}), 0);
    const TBytes Container = *ReadFile(Path("tune.wav.vkl"));
    EXPECT_EQ(Container[4], 0x62);
    EXPECT_EQ(ReadFile(Folder + "/config/vorkal/vorkal.cfg"), TBytes({0xEF, 0x62, 0x06}));

    std::filesystem::remove(Path("tune.wav.txt"));
    EXPECT_EQ(Run({"-process", QPath("tune.wav.vkl")}), 0);
    EXPECT_TRUE(ReadFile(Path("tune.wav.txt")) == Data);
    EXPECT_EQ(List(Files), (std::vector<std::string>{"tune.wav.txt", "tune.wav.vkl"}));
}
// The real program answers and refuses its command line before it makes a window.
TEST_F(FormMain, TheProgramAnswersHelpAndRefusesUnknownSwitches)
{
    WriteFile(Path("f"), {'f'});
    const struct {
        QStringList Arguments;
        int Status;
        const char* Out; // how standard output starts
        const char* Errors;
    } Cases[] = {
        {{"--help"}, 0, "Usage: vorkal [FILE]\n", ""},
        {{"--version"}, 0, "vorkal " VORKAL_VERSION "\n", ""},
        {{"-process", "-ultra", QPath("f")}, 2, "", "vorkal: unknown switch -ultra\nUsage: vorkal [FILE]\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Arguments.join(' ').toStdString());
        QProcess Program;
        Program.start(VORKAL_WINDOW_BINARY, C.Arguments);
        ASSERT_TRUE(Program.waitForFinished(60000));
        EXPECT_EQ(Program.exitCode(), C.Status);
        EXPECT_TRUE(Program.readAllStandardOutput().startsWith(C.Out));
        EXPECT_TRUE(Program.readAllStandardError().contains(C.Errors)); // after what Qt may say
    }
    EXPECT_EQ(List(Files), std::vector<std::string>{"f"}); // -process did not run
}
// The real program, asked to end while its start-up error box waits for an answer.
TEST_F(FormMain, SignalsEndTheProgramWhileAStartUpMessageIsOpen)
{
    // Whether the program has its handler for Signal in place (the kernel's record of it).
    auto Catches = [](qint64 Pid, int Signal) {
        std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1) & 1) != 0;
        return false;
    };
    for (int Signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(Signal);
        QProcess Program;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(Env);
        Program.start(VORKAL_WINDOW_BINARY, {"-process", QPath("missing.txt")});
        ASSERT_TRUE(Program.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(Program.processId(), Signal); }, 60000));
        kill(pid_t(Program.processId()), Signal);
        EXPECT_TRUE(Program.waitForFinished(60000));
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Program.exitCode(), 128 + Signal);
        if (Program.state() != QProcess::NotRunning) {
            Program.kill();
            Program.waitForFinished();
        }
    }
}
// The real program, its window's size and place file replaced by what never ends: the start
// goes on (its start-up message comes after that file is read), and a signal still ends it.
TEST_F(FormMain, TheGeometryFileCannotHoldUpTheStart)
{
    const std::string Geometry = Folder + "/config/vorkal/window";
    std::filesystem::create_directories(Folder + "/config/vorkal");
    // Resident memory in KiB, or 0 once the program is gone.
    auto Resident = [](qint64 Pid) {
        std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.rfind("VmRSS:", 0) == 0)
                return std::stoll(Line.substr(6));
        return 0LL;
    };
    const struct {
        const char* Name;
        std::function<void()> Make;
    } Cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(Geometry.c_str(), 0600), 0); }},
        {"a link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", Geometry); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Geometry);
        C.Make();
        QProcess Program;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(Env);
        Program.setReadChannel(QProcess::StandardError);
        Program.start(VORKAL_WINDOW_BINARY, {"-process", QPath("missing.txt")});
        ASSERT_TRUE(Program.waitForStarted());
        // A start held up says nothing: its bound is a minute, or 1 GiB read into memory.
        QByteArray Errors;
        QElapsedTimer Waited;
        Waited.start();
        while (!Errors.contains("missing.txt: I/O error") && Waited.elapsed() < 60000 &&
               Resident(Program.processId()) < (1 << 20))
            if (Program.waitForReadyRead(100))
                Errors += Program.readAllStandardError();
        EXPECT_TRUE(Errors.contains("missing.txt: I/O error")) << Errors.toStdString();
        kill(pid_t(Program.processId()), SIGTERM);
        if (!Program.waitForFinished(60000))
            Program.kill(), Program.waitForFinished();
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Program.exitCode(), 128 + SIGTERM);
    }
}
// The real program, stopped in the middle of an unattended job.
TEST_F(FormMain, StoppedProgramLeavesNoOutputUnderTheFinalName)
{
    const TBytes Data = Sample(8 << 20, 10);
    WriteFile(Path("big.bin"), Data);
    WriteFile(Path("big.vkl"), {'o', 'l', 'd'});
    auto Temporaries = [&] {
        std::vector<std::string> Names;
        for (const std::string& Name : List(Files))
            if (Name.ends_with(".vkltmp"))
                Names.push_back(Name);
        return Names;
    };
    const struct {
        const char* Name;
        int Signal;
        std::size_t TemporariesLeft;
    } Cases[] = {{"interrupted", SIGINT, 0}, {"terminated", SIGTERM, 0}, {"killed", SIGKILL, 1}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const std::string& Name : Temporaries())
            std::filesystem::remove(Path(Name));
        QProcess Program;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(Env);
        Program.start(VORKAL_WINDOW_BINARY, {"-process", QPath("big.bin")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Temporaries().empty(); }, 20000));
        kill(pid_t(Program.processId()), C.Signal);
        ASSERT_TRUE(Program.waitForFinished(20000));
        if (C.Signal != SIGKILL) {
            EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(Program.exitCode(), 128 + C.Signal);
        }
        EXPECT_EQ(Temporaries().size(), C.TemporariesLeft);
        EXPECT_EQ(ReadFile(Path("big.vkl")), TBytes({'o', 'l', 'd'}));
        EXPECT_TRUE(ReadFile(Path("big.bin")) == Data);
    }
    // A temporary file left by a killed run is never taken for output: the next run writes its own.
    ASSERT_EQ(Temporaries().size(), 1u);
    ASSERT_EQ(Cli({"-f", "-1", Path("big.bin")}), 0);
    ASSERT_EQ(Cli({"-t", Path("big.vkl")}), 0);
}
#endif

} // namespace
