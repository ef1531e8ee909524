/*
 * Turns the arguments into one TCommandLine and produces the text and exit status for those that
 * need only an answer. ReadCommandLine touches no stream; PrintAnswer writes what AnswerText
 * composes. Usage text and switch checks both read Presets, so a new preset appears in both.
 */
#include "window/CommandLine.h"
#include "process/Format.h"

#include <cstdio>

namespace vorkal {

namespace {

bool IsPresetSwitch(const std::string& Argument)
{
    for (const TPreset& Preset : Presets)
        if (Argument == Preset.Switch)
            return true;
    return false;
}

TCommandLine Refuse(std::string Error)
{
    TCommandLine Line;
    Line.Action = TCommandLine::Refused;
    Line.Error = std::move(Error);
    return Line;
}

} // namespace

TCommandLine ReadCommandLine(const std::vector<std::string>& Arguments)
{
    TCommandLine Line;
    // A first pass, so that help or version wins over errors elsewhere: "-bogus --help" gives
    // help. After "--" these words are ordinary names.
    for (const std::string& Argument : Arguments) {
        if (Argument == "--")
            break;
        if (Argument == "--help" || Argument == "--version") {
            Line.Action = Argument == "--help" ? TCommandLine::Help : TCommandLine::Version;
            return Line;
        }
    }
    // The second pass goes strictly in order; Process and the fields of Line record what has been
    // seen so far.
    bool Switches = true, Process = false;
    for (const std::string& Argument : Arguments) {
        // "-" alone is a name; the window reads no standard input it could stand for.
        if (Switches && Argument.size() > 1 && Argument[0] == '-') {
            if (Argument == "--") {
                // From here on even "-process" is taken as a file name.
                Switches = false;
            } else if (Argument == "-process" && !Process && Line.File.empty()) {
                // Accepted only before a file and once. The later branches catch the same words
                // out of place: "a.txt -process" falls through to "-process comes first, once".
                Process = true;
            } else if (IsPresetSwitch(Argument) && Process && Line.Preset.empty() && Line.File.empty()) {
                Line.Preset = Argument;
            } else if (IsPresetSwitch(Argument)) {
                // Reached when the preset lacks a preceding -process, is a second one, or follows
                // the file.
                return Refuse(Argument + " is a switch of -process, given once before its FILE");
            } else if (Argument == "-process") {
                return Refuse("-process comes first, once");
            } else {
                return Refuse("unknown switch " + Argument);
            }
            continue;
        }
        if (!Line.File.empty())
            return Refuse("one file at a time: " + Argument);
        Line.File = Argument;
    }
    // Checked after the loop, since the file may be the last argument.
    if (Process && Line.File.empty())
        return Refuse("-process needs a FILE");
    Line.Action = Process ? TCommandLine::Process : TCommandLine::Window;
    return Line;
}

std::string UsageText()
{
    std::string Switches;
    for (const TPreset& Preset : Presets)
        Switches += std::string(Switches.empty() ? "" : " | ") + Preset.Switch;
    return "Usage: vorkal [FILE]\n"
           "       vorkal -process [" +
           Switches +
           "] FILE\n"
           "       vorkal --help | --version\n"
           "Opens FILE in the window; with -process, compresses or restores it beside itself\n"
           "and ends (a preset switch chooses the preset, and keeps it for the next start).\n";
}

std::string AnswerText(const TCommandLine& Line, const std::string& Version)
{
    switch (Line.Action) {
    case TCommandLine::Help:
        return UsageText();
    case TCommandLine::Version:
        return "vorkal " + Version + "\n";
    case TCommandLine::Refused:
        return "vorkal: " + Line.Error + "\n" + UsageText();
    case TCommandLine::Window:
    // These two open the window or do work, so they have no answer and yield an empty text.
    case TCommandLine::Process:
        break;
    }
    return {};
}

int PrintAnswer(const TCommandLine& Line, const std::string& Version)
{
    const bool Refused = Line.Action == TCommandLine::Refused;
    std::FILE* Stream = Refused ? stderr : stdout;
    const std::string Text = AnswerText(Line, Version);
    std::fputs(Text.c_str(), Stream);
    // Help or version text that did not arrive has not been answered.
    const bool Written = std::fflush(Stream) == 0 && !std::ferror(Stream);
    // A refusal returns UsageStatus whether or not its text could be written.
    return Refused ? UsageStatus : Written ? 0 : 1;
}

} // namespace vorkal
