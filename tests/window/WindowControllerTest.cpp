#include "window/WindowController.h"
#include "job/Names.h"
#include "tests/support/Files.h"
#include "tests/support/Samples.h"
#include "window/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

using namespace vorkal;

namespace {

#ifdef _WIN32
const std::string Separator = "\\";
#else
const std::string Separator = "/";
#endif

// A window that records what it is told and answers from lists the test fills. Its digit
// grouping and decimal point are not the C locale's, so that a text made without them shows.
class TFakeView : public TWindowView {
public:
    void SetCaption(const std::string& Text) override { Caption = Text; }
    void ShowRow(const TRow& Given) override { Row.assign(std::begin(Given.Cells), std::end(Given.Cells)); }
    void ClearRow() override { Row.clear(); }
    void FocusRow() override { ++RowFocused; }
    void SetStatus(int Panel, const std::string& Text) override { Status[Panel] = Text; }
    void ShowProgress(bool Shown) override { ProgressShown = Shown; }
    void SetProgress(std::int64_t Value, std::int64_t Maximum) override
    {
        Progress = Value;
        ProgressMax = Maximum;
    }
    void EnableActions(const TActions& Given) override { Actions = Given; }
    void ShowRecent(const std::vector<std::string>& Items) override { Recent = Items; }
    TAnswer Ask(const TMessage& Message) override
    {
        Messages.push_back(Message);
        if (Answers.empty())
            return Message.Buttons.front();
        const TAnswer Answer = Answers.front();
        Answers.pop_front();
        return Answer;
    }
    std::string ChooseFile(const TFileChoice& Choice) override
    {
        Choices.push_back(Choice);
        if (Chosen.empty())
            return {};
        const std::string Path = Chosen.front();
        Chosen.pop_front();
        return Path;
    }
    bool OpenWithProgram(const std::string& Path) override
    {
        Opened.push_back(Path);
        return HasProgram;
    }
    void RunTimer(bool Running) override { TimerRunning = Running; }
    void ShowBusy(bool Busy) override { BusyShown = Busy; }
    void CloseLater() override { ++CloseAsked; }
    void Wake() override
    {
        const std::lock_guard<std::mutex> Lock(WakeLock);
        ++Wakes;
        Woken.notify_all();
    }
    std::string NumberText(std::int64_t Value) override
    {
        const std::string Digits = std::to_string(Value);
        std::string Grouped;
        for (std::size_t i = 0; i < Digits.size(); ++i) {
            if (i > 0 && (Digits.size() - i) % 3 == 0)
                Grouped += '\'';
            Grouped += Digits[i];
        }
        return Grouped;
    }
    std::string DecimalPoint() override { return ","; }
    std::string AbsolutePath(const std::string& Path) override
    {
        return Path.find(Separator) == std::string::npos ? Base + Separator + Path : Path;
    }
    std::string CacheHome() override { return Base + Separator + "cache"; }

    // The worker's end is an event: no deadline that a slow machine could miss.
    void WaitForWake()
    {
        std::unique_lock<std::mutex> Lock(WakeLock);
        Woken.wait(Lock, [this] { return Wakes > Drained; });
        Drained = Wakes;
    }

    std::string Base, Caption;
    std::vector<std::string> Row, Recent, Opened;
    std::string Status[3];
    bool ProgressShown = false, TimerRunning = false, BusyShown = false, HasProgram = true;
    std::int64_t Progress = 0, ProgressMax = 0;
    int RowFocused = 0, CloseAsked = 0;
    TActions Actions;
    std::vector<TMessage> Messages;
    std::deque<TAnswer> Answers;
    std::vector<TFileChoice> Choices;
    std::deque<std::string> Chosen;

private:
    std::mutex WakeLock;
    std::condition_variable Woken;
    int Wakes = 0, Drained = 0;
};

// 16 MB of model: quick to prepare however loaded the machine is.
constexpr std::int32_t SmallModel = 0x62;

// The ratio as the fake view's decimal point shows it.
std::string Ratio(std::int64_t Packed, std::int64_t Size)
{
    std::string Text = RatioPercent(Packed, Size);
    Text[Text.find('.')] = ',';
    return Text + "%";
}

class WindowController : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        View.Base = Folder;
        Controller.Clock = [this] { return Now; };
        Controller.Config.SettingsByte = SmallModel;
    }
    std::string Path(const std::string& Name) const { return Folder + Separator + Name; }
    // Lets the job or the check end and handles its end, as the window's thread would.
    void Finish()
    {
        while (Controller.Busy()) {
            View.WaitForWake();
            Controller.Drain();
        }
    }
    // Save as Name, to its end.
    void SaveAs(const std::string& Name)
    {
        View.Chosen.push_back(Path(Name));
        Controller.ChooseAndSave();
        Finish();
    }
    // A container of Data, stored as Name.
    TBytes Container(const TBytes& Data, const std::string& Name)
    {
        WriteFile(Path(Name), Data);
        EXPECT_FALSE(Controller.OpenFile(Path(Name)));
        SaveAs("made.vkl");
        Controller.CloseFile();
        std::filesystem::remove(Utf8Path(Path(Name)));
        const TBytes Made = *ReadFile(Path("made.vkl"));
        std::filesystem::remove(Utf8Path(Path("made.vkl")));
        return Made;
    }
    std::vector<std::string> Files() { return List(Folder); }

    std::int64_t Now = 0;
    TFakeView View;
    TWindowController Controller{View};
};

TEST_F(WindowController, OpeningClassifiesTheFileAndListsItsRow)
{
    const TBytes Hello = {'h', 'e', 'l', 'l', 'o'};
    WriteFile(Path("a.vkl"), Container(Hello, "a.txt"));
    const std::size_t Packed = ReadFile(Path("a.vkl"))->size();
    WriteFile(Path("notes.txt"), TBytes(12345, 'x'));
    WriteFile(Path("old.vkl"), {'n', 'o', ' ', 'm', 'a', 'g', 'i', 'c'});
    WriteFile(Path("next.vkl"), {2, 'V', 'K', 'L', 0x62}); // another version's container
    std::filesystem::create_directory(Utf8Path(Path("folder")));
    const std::string NotAContainer =
        "This file is not a VORKAL container\n\nIt can be compressed into a new container.";
    const struct {
        const char* Name;
        std::vector<TAnswer> Answers;
        bool Fails;
        std::vector<std::string> Row;
        const char* Caption;
        std::string Message; // the text of the one box shown, if any
        std::string Detail;
    } Cases[] = {
        {"notes.txt", {}, false, {"notes.txt", "12'345", "", "", ""}, "notes.vkl* - VORKAL", "", ""},
        {"a.vkl",
         {},
         false,
         {"a.txt", "5", std::to_string(Packed), Ratio(std::int64_t(Packed), 5), "3610A686"},
         "a.vkl - VORKAL",
         "",
         ""},
        // Not a container, though named like one: refused, with the offer to compress it.
        {"old.vkl", {TAnswer::Cancel}, true, {}, "VORKAL", NotAContainer, Path("old.vkl")},
        {"old.vkl",
         {TAnswer::Compress},
         false,
         {"old.vkl", "8", "", "", ""},
         "old.vkl.vkl* - VORKAL",
         NotAContainer,
         Path("old.vkl")},
        // A container of another version: only refused.
        {"next.vkl", {}, true, {}, "VORKAL", "To unpack this file you need a VORKAL 1.20 or earlier", Path("next.vkl")},
        {"folder", {}, true, {}, "VORKAL", "Not a regular file", Path("folder")},
        {"missing.txt",
         {},
         true,
         {},
         "VORKAL",
         "I/O error",
         "Cannot open " + Path("missing.txt") + ": " + std::strerror(ENOENT)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        View.Messages.clear();
        View.Answers.assign(C.Answers.begin(), C.Answers.end());
        EXPECT_EQ(Controller.OpenFile(C.Name), C.Fails);
        EXPECT_EQ(View.Row, C.Row);
        EXPECT_EQ(View.Caption, C.Caption);
        ASSERT_EQ(View.Messages.size(), C.Message.empty() ? 0u : 1u);
        if (!C.Message.empty()) {
            EXPECT_EQ(View.Messages[0].Text, C.Message);
            EXPECT_EQ(View.Messages[0].Detail, C.Detail);
            EXPECT_EQ(View.Messages[0].Buttons.size(), C.Answers.empty() ? 1u : 2u);
        }
        EXPECT_EQ(View.Actions.Save, !C.Fails);
        EXPECT_EQ(View.Actions.Close, !C.Fails);
    }
}

// Restores that decode all they can take their time, and say why nothing is left.
TEST_F(WindowController, RestoresSayWhatWasWrongWithTheContainer)
{
    const TBytes Data = Sample(20000, 2);
    const TBytes Made = Container(Data, "data.bin");
    TBytes Damaged = Made, Trailing = Made;
    Damaged[Damaged.size() / 2] ^= 0x20;
    for (const char c : std::string("\nsaved from a page\n"))
        Trailing.push_back(std::uint8_t(c));
    const struct {
        const char* Name;
        TBytes Bytes;
        const char* Error; // none: restored
    } Cases[] = {
        {"intact", Made, nullptr},
        {"damaged", Damaged, "Input data corrupt"},
        {"trailing data", Trailing, "Trailing data after the container"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        View.Messages.clear();
        WriteFile(Path("data.vkl"), C.Bytes);
        ASSERT_FALSE(Controller.OpenFile(Path("data.vkl")));
        Now = 0;
        View.Chosen.push_back(Path("data.bin"));
        Controller.ChooseAndSave();
        Now = 2000;
        Finish();
        EXPECT_EQ(View.Status[0], "Elapsed time: 0:00:02");
        EXPECT_FALSE(View.ProgressShown);
        if (C.Error) {
            ASSERT_EQ(View.Messages.size(), 1u);
            EXPECT_EQ(View.Messages[0].Text, C.Error);
            EXPECT_EQ(View.Messages[0].Detail, Path("data.vkl")); // which file, below the headline
            EXPECT_TRUE(View.Row.empty());
            EXPECT_EQ(Files(), std::vector<std::string>{"data.vkl"});
        } else {
            EXPECT_TRUE(View.Messages.empty());
            EXPECT_EQ(ReadFile(Path("data.bin")), Data);
            EXPECT_EQ(View.Caption, "data.vkl - VORKAL"); // the container is listed again
            std::filesystem::remove(Utf8Path(Path("data.bin")));
        }
    }
}

TEST_F(WindowController, WhatCanBeUsedFollowsTheState)
{
    TActions Empty;
    Empty.Open = Empty.Settings = Empty.List = true;
    TActions Listed = Empty;
    Listed.Close = Listed.Save = Listed.Recent = true;
    TActions Busy;
    Busy.Stop = true;

    Controller.CloseFile();
    EXPECT_EQ(View.Actions, Empty);
    WriteFile(Path("a.txt"), Sample(3000, 1));
    ASSERT_FALSE(Controller.OpenFile(Path("a.txt")));
    EXPECT_EQ(View.Actions, Listed);
    View.Chosen.push_back(Path("a.vkl"));
    Controller.ChooseAndSave();
    EXPECT_EQ(View.Actions, Busy);
    EXPECT_TRUE(Controller.OpenFile(Path("a.txt"))); // the open file belongs to the job
    Finish();
    EXPECT_EQ(View.Actions, Listed);
    Controller.CloseFile();
    Empty.Recent = true;
    EXPECT_EQ(View.Actions, Empty);
}

// A file that can no longer be opened leaves the recent list after its box; one refused for
// what it holds stays, as it is still there.
TEST_F(WindowController, RecentFilesDropWhatCanNoLongerBeOpened)
{
    for (const char* Name : {"a.txt", "b.bin", "c.txt"})
        WriteFile(Path(Name), {'x'});
    for (const char* Name : {"a.txt", "b.bin", "c.txt"})
        ASSERT_FALSE(Controller.OpenFile(Path(Name)));
    WriteFile(Path("b.bin"), {1, 'V', 'K', 'L'}); // the magic alone
    std::filesystem::remove(Utf8Path(Path("a.txt")));
    const struct {
        std::size_t Index;
        const char* Message;
        std::vector<std::string> Left;
    } Cases[] = {
        {2, "I/O error", {"c.txt", "b.bin"}},
        {1, "Unknown settings", {"c.txt", "b.bin"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Message);
        View.Messages.clear();
        Controller.OpenRecent(C.Index);
        ASSERT_EQ(View.Messages.size(), 1u);
        EXPECT_EQ(View.Messages[0].Text, C.Message);
        std::vector<std::string> Items;
        for (const std::string& Name : C.Left)
            Items.push_back("&" + std::to_string(Items.size() + 1) + " " + Path(Name));
        EXPECT_EQ(View.Recent, Items);
    }
}

TEST_F(WindowController, TheProposedOutputIsNeverTheInput)
{
    WriteFile(Path("self.vkl"), WithStoredName(Container(Sample(3000, 9), "plain"), "self.vkl"));
    WriteFile(Path("song.wav.txt"), {'s'});
    const struct {
        const char* Input;
        const char* Proposed;
        int FilterIndex;
        bool Suffix;
    } Cases[] = {
        {"self.vkl", "self (restored).vkl", 2, false},
        {"song.wav.txt", "song.wav.vkl", 1, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Input);
        View.Choices.clear();
        ASSERT_FALSE(Controller.OpenFile(Path(C.Input)));
        Controller.ChooseAndSave();
        ASSERT_EQ(View.Choices.size(), 1u);
        EXPECT_EQ(View.Choices[0].Folder, Folder);
        EXPECT_EQ(View.Choices[0].Name, C.Proposed);
        EXPECT_EQ(View.Choices[0].FilterIndex, C.FilterIndex);
        EXPECT_EQ(View.Choices[0].Suffix, C.Suffix);
    }
}

#ifndef _WIN32 // there the system's code page decides
// A name stored by a program on Windows (bytes of its code page, not UTF-8) is listed as the
// restore names the file, not as escaped bytes.
TEST_F(WindowController, AStoredNameIsListedAsItIsRestored)
{
    WriteFile(Path("cafe.vkl"), WithStoredName(Container({'x'}, "x.txt"), "caf\xE9.txt"));
    ASSERT_FALSE(Controller.OpenFile(Path("cafe.vkl")));
    EXPECT_EQ(View.Row[0], "caf\xC3\xA9.txt");
    Controller.ChooseAndSave();
    EXPECT_EQ(View.Choices.back().Name, "caf\xC3\xA9.txt");
}
#endif

TEST_F(WindowController, TheTimerShowsWhatTheJobDoes)
{
    WriteFile(Path("a.txt"), Sample(20000, 11));
    ASSERT_FALSE(Controller.OpenFile(Path("a.txt")));
    Controller.Config.SettingsByte = 0x62;
    View.Chosen.push_back(Path("a.vkl"));
    Controller.ChooseAndSave();
    EXPECT_EQ(View.Status[0], "Preparing the model (16 MB)...");
    EXPECT_EQ(View.Status[1], "");
    EXPECT_EQ(View.Status[2], "0:00:00");
    EXPECT_TRUE(View.TimerRunning);
    EXPECT_EQ(View.Caption, "a.vkl* - VORKAL");
    View.WaitForWake(); // the worker is through: its bytes wait for the tick
    Now = 1000;
    Controller.Tick();
    EXPECT_EQ(View.Status[0], "Compressing...");
    EXPECT_EQ(View.Status[2], "0:00:01");
    EXPECT_EQ(View.Progress, 20000);
    EXPECT_EQ(View.ProgressMax, 20000);
    Controller.Drain();
    EXPECT_FALSE(View.TimerRunning);
    EXPECT_EQ(View.Status[0], "Elapsed time: 0:00:01");
}

// Unattended, a run ends by itself with its status; every message also goes to standard error
// and closes by itself.
TEST_F(WindowController, UnattendedRunsEndWithTheirStatus)
{
    const TBytes Made = Container(Sample(20000, 2), "data.bin");
    TBytes Damaged = Made;
    Damaged[Damaged.size() / 2] ^= 0x20;
    WriteFile(Path("damaged.vkl"), Damaged);
    WriteFile(Path("taken.vkl"), WithStoredName(Made, "taken.txt"));
    WriteFile(Path("taken.txt"), {'m', 'i', 'n', 'e'});
    WriteFile(Path("plain.txt"), Sample(3000, 3));
    const struct {
        const char* Name;
        int Status;
        std::string Line; // on standard error; none for success
        const char* Output;
    } Cases[] = {
        {"plain.txt", 0, "", "plain.vkl"},
        {"missing.txt", 1, "vorkal: " + Path("missing.txt") + ": I/O error: " + std::strerror(ENOENT) + "\n", nullptr},
        {"damaged.vkl", 1, "vorkal: " + Path("damaged.vkl") + ": Input data corrupt\n", nullptr},
        // A restore's name is whoever made the container's: never put over a file.
        {"taken.vkl", 1, "vorkal: " + Path("taken.txt") + ": File already exists\n", nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::vector<std::string> Before = Files();
        TFakeView Unattended;
        Unattended.Base = Folder;
        TWindowController Run(Unattended);
        Run.Config.SettingsByte = SmallModel;
        testing::internal::CaptureStderr();
        Run.Start({"-process", Path(C.Name)});
        while (Run.Busy()) {
            Unattended.WaitForWake();
            Run.Drain();
        }
        const std::string Errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Run.ExitStatus(), C.Status);
        EXPECT_EQ(Unattended.CloseAsked, 1);
        EXPECT_EQ(Errors, C.Line);
        for (const TMessage& Message : Unattended.Messages)
            EXPECT_EQ(Message.Seconds, TWindowController::UnattendedMessageSeconds);
        std::vector<std::string> After = Before;
        if (C.Output)
            After.push_back(C.Output);
        std::sort(After.begin(), After.end());
        EXPECT_EQ(Files(), After);
    }
}

// Closing during a job asks first; No lets it finish, Yes removes its output, and an
// unattended run so stopped has failed.
TEST_F(WindowController, ClosingDuringAJobAsksFirst)
{
    WriteFile(Path("big.bin"), Sample(64 << 10, 3));
    for (const TAnswer Answer : {TAnswer::No, TAnswer::Yes}) {
        SCOPED_TRACE(Answer == TAnswer::Yes ? "Yes" : "No");
        std::filesystem::remove(Utf8Path(Path("big.vkl")));
        TFakeView Unattended;
        Unattended.Base = Folder;
        TWindowController Run(Unattended);
        Run.Config.SettingsByte = SmallModel;
        Unattended.Answers.push_back(Answer);
        testing::internal::CaptureStderr();
        Run.Start({"-process", Path("big.bin")});
        // Its end is not handled yet: to the window, the job still runs.
        EXPECT_EQ(Run.CloseQuery(), Answer == TAnswer::Yes);
        // A script reads why the run failed where it reads every other failure.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  Answer == TAnswer::Yes ? "vorkal: " + Path("big.bin") + ": Cancelled\n" : "");
        ASSERT_EQ(Unattended.Messages.size(), 1u);
        EXPECT_EQ(Unattended.Messages[0].Text, "Are you sure?");
        EXPECT_EQ(Unattended.Messages[0].Default, TAnswer::No);
        while (Run.Busy()) {
            Unattended.WaitForWake();
            Run.Drain();
        }
        EXPECT_EQ(Run.ExitStatus(), Answer == TAnswer::Yes ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(Utf8Path(Path("big.vkl"))), Answer == TAnswer::No);
    }
}

// Stop ends a job or View's check at once, without a question: no output, the file listed still.
TEST_F(WindowController, StopEndsAJobAndKeepsTheFileListed)
{
    const TBytes Data = Sample(20000, 4);
    WriteFile(Path("notes.vkl"), {'h', 'e', 'l', 'l', 'o'});
    const struct {
        const char* Name;
        std::vector<TAnswer> Answers;
        const char* Output;
    } Cases[] = {
        {"a.txt", {}, "a.vkl"},
        {"a.vkl", {}, "a.txt"},
        // Taken for a file to compress once: not asked again when it is listed again.
        {"notes.vkl", {TAnswer::Compress}, "notes.vkl.vkl"},
    };
    WriteFile(Path("a.vkl"), Container(Data, "a.txt"));
    WriteFile(Path("a.txt"), Data);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::vector<std::string> Before = Files();
        View.Messages.clear();
        View.Answers.assign(C.Answers.begin(), C.Answers.end());
        ASSERT_FALSE(Controller.OpenFile(Path(C.Name)));
        View.Chosen.push_back(Path(C.Output));
        Controller.ChooseAndSave();
        EXPECT_TRUE(View.Actions.Stop);
        Controller.Stop(); // the job's end, even if the worker got there, is not handled yet
        EXPECT_FALSE(Controller.Busy());
        EXPECT_FALSE(View.Actions.Stop);
        EXPECT_TRUE(View.Actions.Save);
        EXPECT_FALSE(View.ProgressShown);
        EXPECT_EQ(View.Status[0], "Stopped");
        EXPECT_EQ(View.Messages.size(), C.Answers.size());
        Controller.Drain(); // a late end of the stopped job changes nothing
        ASSERT_FALSE(View.Row.empty());
        EXPECT_EQ(View.Row[0], C.Name == std::string("a.vkl") ? "a.txt" : C.Name);
        EXPECT_EQ(Files(), Before);
        EXPECT_EQ(Controller.ExitStatus(), 0);
    }

    // View's check of the file beside its container: nothing is viewed.
    ASSERT_FALSE(Controller.OpenFile(Path("a.vkl")));
    Controller.ViewFile();
    EXPECT_TRUE(View.Actions.Stop);
    Controller.Stop();
    EXPECT_FALSE(Controller.Busy());
    Controller.Drain();
    EXPECT_TRUE(View.Opened.empty());
    EXPECT_EQ(View.Row[0], "a.txt");

    // Unattended, a stopped run has failed.
    TFakeView Unattended;
    Unattended.Base = Folder;
    TWindowController Run(Unattended);
    Run.Config.SettingsByte = SmallModel;
    Controller.CloseFile(); // Windows removes no file that is open
    std::filesystem::remove(Utf8Path(Path("a.vkl")));
    testing::internal::CaptureStderr();
    Run.Start({"-process", Path("a.txt")});
    Run.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vorkal: " + Path("a.txt") + ": Cancelled\n");
    EXPECT_EQ(Run.ExitStatus(), 1);
    EXPECT_EQ(Unattended.CloseAsked, 1);
    EXPECT_FALSE(std::filesystem::exists(Utf8Path(Path("a.vkl"))));
}

TEST(CommandLine, SwitchesAreReadOrRefused)
{
    using A = TCommandLine::TAction;
    const struct {
        std::vector<std::string> Arguments;
        A Action;
        const char* Preset;
        const char* File;
        const char* Error;
    } Cases[] = {
        {{}, A::Window, "", "", ""},
        {{"f"}, A::Window, "", "f", ""},
        {{"-process", "f"}, A::Process, "", "f", ""},
        {{"-process", "-fastest", "f"}, A::Process, "-fastest", "f", ""},
        {{"--", "-process"}, A::Window, "", "-process", ""},
        {{"-process", "--", "-fastest"}, A::Process, "", "-fastest", ""},
        {{"-"}, A::Window, "", "-", ""},
        {{"--help"}, A::Help, "", "", ""},
        {{"-process", "-ultra", "--version"}, A::Version, "", "", ""},
        {{"--", "--help"}, A::Window, "", "--help", ""},
        {{"-process", "-ultra", "f"}, A::Refused, "", "", "unknown switch -ultra"},
        {{"--verbose"}, A::Refused, "", "", "unknown switch --verbose"},
        {{"-process"}, A::Refused, "", "", "-process needs a FILE"},
        {{"-fastest", "f"}, A::Refused, "", "", "-fastest is a switch of -process, given once before its FILE"},
        {{"-process", "f", "-high"}, A::Refused, "", "", "-high is a switch of -process, given once before its FILE"},
        {{"f", "-process"}, A::Refused, "", "", "-process comes first, once"},
        {{"f", "g"}, A::Refused, "", "", "one file at a time: g"},
    };
    for (const auto& C : Cases) {
        std::string Shown;
        for (const std::string& Argument : C.Arguments)
            Shown += Argument + ' ';
        SCOPED_TRACE(Shown);
        const TCommandLine Line = ReadCommandLine(C.Arguments);
        EXPECT_EQ(Line.Action, C.Action);
        EXPECT_EQ(Line.Preset, C.Preset);
        EXPECT_EQ(Line.File, C.File);
        EXPECT_EQ(Line.Error, C.Error);
    }
    TCommandLine Refused;
    Refused.Action = A::Refused;
    Refused.Error = "unknown switch -ultra";
    EXPECT_EQ(AnswerText(Refused, "1.0"), "vorkal: unknown switch -ultra\n" + UsageText());
    EXPECT_NE(UsageText().find("-process [-fastest | -normal | -high | -maximum | -extreme] FILE\n"),
              std::string::npos);
}

TEST(JobMeter, SpeedTimeLeftAndProgressFromTheTicks)
{
    TJobMeter Meter;
    Meter.Begin(10'000, 100'000);
    using P = TJobMeter::TPhase;
    const struct {
        std::int64_t NowMs, Bytes;
        P Phase;
        std::int64_t PerSecond;
        std::int64_t LeftMs; // -1: not yet known
        std::int64_t JobMs;
    } Ticks[] = {
        {11'000, 500, P::Preparing, 500, -1, 1000},      // under 1 KiB a second: the model is prepared
        {12'000, 2'000, P::Began, 2'000, -1, 2000},      // the first second of coding: the speed counts from here
        {13'000, 4'000, P::Coding, 4'000, -1, 3000},     // no time left before the speed steadied
        {16'000, 6'000, P::Coding, 2'000, -1, 6000},     // three seconds since the last tick: per second
        {17'000, 8'000, P::Coding, 8'000, 22'083, 7000}, // 18 000 bytes in 5 s of coding: 79 500 left
    };
    for (const auto& T : Ticks) {
        SCOPED_TRACE(T.NowMs);
        const TJobMeter::TTick Tick = Meter.Tick(T.NowMs, T.Bytes);
        EXPECT_EQ(Tick.Phase, T.Phase);
        EXPECT_EQ(Tick.PerSecond, T.PerSecond);
        EXPECT_EQ(Tick.LeftMs.value_or(-1), T.LeftMs);
        EXPECT_EQ(Meter.JobMs(T.NowMs), T.JobMs);
    }
    EXPECT_DOUBLE_EQ(Meter.Fraction(), 0.205);
    // A question held the job for 4 s: no part of its length, nor of a second's bytes.
    Meter.Hold(4'000);
    Meter.Resume(21'000);
    EXPECT_EQ(Meter.JobMs(21'000), 7000);
    EXPECT_EQ(Meter.Tick(22'000, 1'000).PerSecond, 1'000);
    Meter.Take(1'000'000);
    EXPECT_DOUBLE_EQ(Meter.Fraction(), 1.0);
}

} // namespace
