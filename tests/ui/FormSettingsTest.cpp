/*
 * Runs the settings dialog for real and checks what it shows, what it writes into a TConfig, and
 * what its file type box does to the desktop's association files. Each test queues its clicks
 * first and then executes the dialog. The dialog blocks in its own event loop, where TModalAnswers
 * hands control to the queued function, and that function has to close the dialog for the test to
 * go on. One dialog object serves all the openings within a test, so state carried from one
 * opening to the next is tested too. The XDG variables point into a temporary folder, which keeps
 * the user's own associations out of it.
 */
#include "settings/FormSettings.h"
#include "settings/Association.h"
#include "settings/Config.h"
#include "tests/support/Files.h"
#include "tests/ui/Modal.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

using namespace vorkal;

namespace {

// What a command printed, without the line end.
std::string Output(const std::string& Command)
{
    // Stays empty if the pipe cannot be opened or the command prints nothing. Only standard output
    // is read and the exit status is dropped, so a caller that needs the status must have the
    // shell print it.
    std::string Text;
    if (std::FILE* Pipe = popen(Command.c_str(), "r")) {
        char Buffer[256];
        // A line longer than 255 characters arrives in pieces, which the appending joins again.
        while (std::fgets(Buffer, sizeof Buffer, Pipe))
            Text += Buffer;
        pclose(Pipe);
    }
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
        Text.pop_back();
    return Text;
}

class FormSettings : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        // Neither folder is created here, so a test can take the existence of one as proof that
        // something was written.
        Config = Folder + "/config";
        Data = Folder + "/data";
        setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
        setenv("XDG_DATA_HOME", Data.c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP"); // the desktop-neutral rules of the freedesktop tools
    }

    QComboBox* Box(const char* Name) { return Dialog.findChild<QComboBox*>(Name); }
    QListWidgetItem* TypeItem() { return Dialog.findChild<QListWidget*>("ListViewTypes")->item(0); }
    // A choice as the user makes it: the selection, then the list's activation.
    void Pick(const char* Name, const QString& Text)
    {
        QComboBox* B = Box(Name);
        const int Index = B->findText(Text);
        ASSERT_GE(Index, 0) << Text.toStdString();
        B->setCurrentIndex(Index);
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // a handler on that signal would not run without this line.
        emit B->activated(Index);
    }
    // The texts in fixed order: preset, memory size, order, match. The expected arrays in the
    // tests follow it.
    std::array<QString, 4> Shown()
    {
        return {Box("ComboBoxPreset")->currentText(), Box("ComboBoxSize")->currentText(),
                Box("ComboBoxOrder")->currentText(), Box("ComboBoxMatch")->currentText()};
    }
    void Click(const char* Button) { Dialog.findChild<QPushButton*>(Button)->click(); }
    // Shows the dialog and runs Act on it while it is open.
    int Show(TConfig& Settings, std::function<void()> Act, bool IsArchive = false, int ContainerByte = 0)
    {
        // Must be queued before Execute, which returns only after the dialog has closed. Act
        // therefore has to end with a click or key that closes it; captures by reference stay
        // valid because the caller waits here.
        Answers.Then([Act](QWidget*) { Act(); });
        return Dialog.Execute(Settings, IsArchive, ContainerByte);
    }

    std::string Config, Data;
    TFormSettings Dialog;
    // Declared after Dialog and so destroyed before it. Each modal window shown uses up one
    // answer, and the position runs on across several openings in a test.
    TModalAnswers Answers;
};

TEST_F(FormSettings, PresetsBothWays)
{
    const struct {
        const char* Preset;
        std::array<QString, 3> Lists;
        // The high half of the byte gives the memory, one step per doubling, and the low half the
        // order: 0x74 is 32 MB with order 4, 0x86 is 64 MB with order 6. The match length is kept
        // apart from it.
        std::uint8_t SettingsByte, ShortestMatch;
    } Cases[] = {
        {"Fastest", {"16 MB", "2", "6"}, 0x62, 6},    {"Normal", {"32 MB", "4", "11"}, 0x74, 11},
        {"High", {"64 MB", "6", "18"}, 0x86, 18},     {"Maximum", {"128 MB", "6", "18"}, 0x96, 18},
        {"Extreme", {"512 MB", "6", "18"}, 0xB6, 18},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Preset);
        TConfig Settings;
        EXPECT_EQ(Show(Settings,
                       [&] {
                           EXPECT_EQ(Shown()[0], "Normal"); // the defaults
                           Pick("ComboBoxPreset", C.Preset);
                           EXPECT_EQ(Shown(), (std::array<QString, 4>{C.Preset, C.Lists[0], C.Lists[1], C.Lists[2]}));
                           Click("ButtonOK");
                       }),
                  QDialog::Accepted);
        EXPECT_EQ(Settings.SettingsByte, C.SettingsByte);
        EXPECT_EQ(Settings.ShortestMatch, C.ShortestMatch);
        // The way back: the same lists must now be worked out from the stored values.
        Show(Settings, [&] {
            EXPECT_EQ(Shown(), (std::array<QString, 4>{C.Preset, C.Lists[0], C.Lists[1], C.Lists[2]}));
            Click("ButtonCancel");
        });
    }
}

TEST_F(FormSettings, ASingleChoiceClearsThePresetWhichMemoryAndOrderAloneName)
{
    TConfig Settings;
    Show(Settings, [&] {
        Pick("ComboBoxPreset", "High");
        Pick("ComboBoxMatch", "20");
        EXPECT_EQ(Shown()[0], "");
        Click("ButtonOK");
    });
    EXPECT_EQ(Settings.SettingsByte, 0x86);
    EXPECT_EQ(Settings.ShortestMatch, 20);
    Show(Settings, [&] {
        // The preset is named again although 20 is not its match length of 18: on opening, 0x86
        // alone decides, and that is 64 MB with order 6.
        EXPECT_EQ(Shown(), (std::array<QString, 4>{"High", "64 MB", "6", "20"}));
        Pick("ComboBoxSize", "256 MB");
        EXPECT_EQ(Shown()[0], "");
        Click("ButtonOK");
    });
    // No preset uses 256 MB, which lies between Maximum with 128 and Extreme with 512, so the
    // preset must stay blank whatever the order.
    for (int Order = 2; Order <= 15; ++Order) {
        Settings.SettingsByte = TSettingsByte::FromMemoryAndOrder(256, Order).Byte();
        Show(Settings, [&] {
            EXPECT_EQ(Shown()[0], "") << Order;
            Click("ButtonCancel");
        });
    }
}

TEST_F(FormSettings, CancelAndEscapeStoreNothing)
{
    TConfig Settings;
    EXPECT_EQ(Show(Settings,
                   [&] {
                       Pick("ComboBoxPreset", "Extreme");
                       Click("ButtonCancel");
                   }),
              QDialog::Rejected);
    EXPECT_EQ(Show(Settings,
                   [&] {
                       Pick("ComboBoxPreset", "Extreme");
                       QTest::keyClick(&Dialog, Qt::Key_Escape);
                   }),
              QDialog::Rejected);
    // Still the defaults, equal to the Normal preset, after two openings in which Extreme was
    // picked.
    EXPECT_EQ(Settings.SettingsByte, 0x74);
    EXPECT_EQ(Settings.ShortestMatch, 11);
    // Enter is OK.
    EXPECT_EQ(Show(Settings,
                   [&] {
                       Pick("ComboBoxPreset", "Fastest");
                       // Sent to the combo box, not the dialog, so the key must also get past the
                       // focused list to reach OK.
                       QTest::keyClick(Box("ComboBoxPreset"), Qt::Key_Return);
                   }),
              QDialog::Accepted);
    EXPECT_EQ(Settings.SettingsByte, 0x62);
}

TEST_F(FormSettings, AContainerShowsItsOwnSettingsAndStoresNothing)
{
    TConfig Settings;
    // Differs from the container's 0x96 in both memory and order, so a mix-up of the two sources
    // would show.
    Settings.ApplyPresetSwitch("-fastest");
    Show(
        Settings,
        [&] {
            // The byte holds only memory and order, so the match list shows neither the 6 of the
            // settings nor the 18 of Maximum.
            EXPECT_EQ(Shown(), (std::array<QString, 4>{"Maximum", "128 MB", "6", "255"}));
            for (const char* Name : {"ComboBoxPreset", "ComboBoxSize", "ComboBoxOrder", "ComboBoxMatch"})
                EXPECT_FALSE(Box(Name)->isEnabled()) << Name;
            // OK rather than Cancel: even an accepted dialog must leave the settings alone here.
            Click("ButtonOK");
        },
        true, 0x96);
    EXPECT_EQ(Settings.SettingsByte, 0x62);
    EXPECT_EQ(Settings.ShortestMatch, 6);
    Show(Settings, [&] {
        // The same dialog object was locked a moment ago, so each opening has to set the enabled
        // state afresh.
        EXPECT_TRUE(Box("ComboBoxSize")->isEnabled());
        EXPECT_EQ(Shown()[0], "Fastest");
        Click("ButtonCancel");
    });
}

TEST_F(FormSettings, AssociationRoundTripSeenByTheDesktopTools)
{
    if (Output("command -v xdg-mime").empty() || Output("command -v mimetype").empty())
        GTEST_SKIP() << "xdg-mime or mimetype missing";
    TConfig Settings;
    Show(Settings, [&] {
        EXPECT_EQ(TypeItem()->checkState(), Qt::Unchecked);
        TypeItem()->setCheckState(Qt::Checked);
        Click("ButtonOK");
    });
    EXPECT_EQ(Output("xdg-mime query default application/x-vorkal"), "vorkal.desktop");
    WriteFile(Folder + "/a.vkl", {0x01, 'V', 'K', 'L', 0x74, 0, 0});
    // The same bytes without the extension, so the type must be recognised from the content.
    WriteFile(Folder + "/no-extension", {0x01, 'V', 'K', 'L', 0x74, 0, 0});
    EXPECT_EQ(Output("xdg-mime query filetype " + Folder + "/a.vkl"), "application/x-vorkal");
    EXPECT_EQ(Output("xdg-mime query filetype " + Folder + "/no-extension"), "application/x-vorkal");
    const std::string Entry = Data + "/applications/vorkal.desktop";
    // The echo turns the exit status into text. The comparison also fails if the validator prints
    // anything to standard output.
    EXPECT_EQ(Output("desktop-file-validate " + Entry + " && echo valid"), "valid");
    EXPECT_NE(ReadFile(Entry).value_or(TBytes{}).size(), 0u);

    Show(Settings, [&] {
        EXPECT_EQ(TypeItem()->checkState(), Qt::Checked);
        TypeItem()->setCheckState(Qt::Unchecked);
        Click("ButtonOK");
    });
    Show(Settings, [&] {
        EXPECT_EQ(TypeItem()->checkState(), Qt::Unchecked);
        Click("ButtonCancel");
    });
    const std::optional<TBytes> List = ReadFile(Config + "/mimeapps.list");
    // The list must still exist after the box is cleared, and the next line dereferences it.
    ASSERT_TRUE(List);
    EXPECT_EQ(std::string(List->begin(), List->end()).find("application/x-vorkal"), std::string::npos);
    // Only the default goes: the type and the desktop entry stay (so the desktop may still
    // offer the program for the type, as it would any other installed handler).
    EXPECT_EQ(Output("xdg-mime query filetype " + Folder + "/a.vkl"), "application/x-vorkal");
    EXPECT_TRUE(std::filesystem::exists(Entry));
}

TEST_F(FormSettings, BoxToggledTwiceTouchesNothing)
{
    TConfig Settings;
    Show(Settings, [&] {
        // Space on the current item toggles its box from the keyboard.
        auto* Types = Dialog.findChild<QListWidget*>("ListViewTypes");
        auto* Pages = Dialog.findChild<QTabWidget*>("PageControl");
        // Keyboard focus needs an active window, so the keys wait until it is.
        Dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog));
        Box("ComboBoxPreset")->setFocus();
        QTest::keyClick(Box("ComboBoxPreset"), Qt::Key_Tab, Qt::ControlModifier); // the next page
        EXPECT_EQ(Pages->currentIndex(), 1);
        Types->setFocus();
        QTest::keyClick(Types, Qt::Key_Space);
        EXPECT_EQ(TypeItem()->checkState(), Qt::Checked);
        QTest::keyClick(Types, Qt::Key_Space);
        EXPECT_EQ(TypeItem()->checkState(), Qt::Unchecked);
        Click("ButtonOK");
    });
    // The box ends as it began, so OK has no association to change and must not create even an
    // empty folder.
    EXPECT_FALSE(std::filesystem::exists(Config));
    EXPECT_FALSE(std::filesystem::exists(Data));
    // The page shown last is shown again.
    Show(Settings, [&] {
        EXPECT_EQ(Dialog.findChild<QTabWidget*>("PageControl")->currentIndex(), 1);
        Click("ButtonCancel");
    });
}

TEST_F(FormSettings, AFailedWriteKeepsTheDialogOpenAndLetsOKTryAgain)
{
    // A data folder that cannot be created, whoever runs the test.
    WriteFile(Folder + "/plain", {1});
    // The parent is a regular file, so creating a folder below it fails even for root.
    setenv("XDG_DATA_HOME", (Folder + "/plain/data").c_str(), 1);
    TConfig Settings;
    bool StillOpen = false;
    // Two modal windows will appear, the dialog and then the error box, so both answers are queued
    // before Execute instead of going through Show.
    Answers.Then([&](QWidget*) {
        Pick("ComboBoxPreset", "High");
        TypeItem()->setCheckState(Qt::Checked);
        Click("ButtonOK");
    });
    Answers.Then([&](QWidget* Box) {
        qobject_cast<QMessageBox*>(Box)->button(QMessageBox::Ok)->click();
        // Delayed by one event so that the message box can close and the failed OK can finish
        // before the dialog's state is read.
        QTimer::singleShot(0, &Dialog, [&] {
            StillOpen = Dialog.isVisible();
            EXPECT_EQ(Settings.SettingsByte, 0x86); // stored before the association failed
            setenv("XDG_DATA_HOME", Data.c_str(), 1);
            Click("ButtonOK"); // the second try writes it
        });
    });
    EXPECT_EQ(Dialog.Execute(Settings, false, 0), QDialog::Accepted);
    EXPECT_TRUE(StillOpen);
    // Guards the index below: entry 0 is the dialog itself, entry 1 the error box.
    ASSERT_GE(Answers.Seen.size(), 2u);
    // rfind from position 0 can match only at the start, so this tests the beginning of the
    // message and leaves the rest free.
    EXPECT_EQ(Answers.Seen[1].rfind("Error: Cannot create " + Folder + "/plain/data", 0), 0u) << Answers.Seen[1];
    EXPECT_TRUE(std::filesystem::exists(Data + "/applications/vorkal.desktop"));
}

} // namespace
