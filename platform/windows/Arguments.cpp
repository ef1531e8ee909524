#include "platform/Arguments.h"
#include "platform/Folder.h"
#include "platform/windows/WideText.h"

#include <algorithm>
#include <windows.h>

namespace vorkal {

namespace {

struct TWord {
    std::wstring Text;
    bool Pattern = false; // an unquoted '*' or '?'
};

// The words of a command line by the C runtime's rules: 2n backslashes before a quote give n
// and the quote opens or closes a quoted part, 2n+1 give n and a literal quote, "" within a
// quoted part is a literal quote; other backslashes are plain. The program's name, the first
// word, ends at the first blank outside quotes and knows no escapes.
std::vector<TWord> SplitCommandLine(const wchar_t* Line)
{
    std::vector<TWord> Words;
    const wchar_t* p = Line;
    bool Quoted = false;
    while (*p && (Quoted || (*p != L' ' && *p != L'\t'))) {
        if (*p == L'"')
            Quoted = !Quoted;
        ++p;
    }
    for (;;) {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (!*p)
            return Words;
        TWord Word;
        Quoted = false;
        while (*p && (Quoted || (*p != L' ' && *p != L'\t'))) {
            std::size_t Backslashes = 0;
            while (*p == L'\\') {
                ++Backslashes;
                ++p;
            }
            if (*p == L'"') {
                Word.Text.append(Backslashes / 2, L'\\');
                if (Backslashes % 2 == 1) {
                    Word.Text += L'"';
                } else if (Quoted && p[1] == L'"') {
                    Word.Text += L'"';
                    ++p;
                } else {
                    Quoted = !Quoted;
                }
                ++p;
                continue;
            }
            Word.Text.append(Backslashes, L'\\');
            if (!*p || (!Quoted && (*p == L' ' || *p == L'\t')))
                break;
            if (!Quoted && (*p == L'*' || *p == L'?'))
                Word.Pattern = true;
            Word.Text += *p++;
        }
        Words.push_back(std::move(Word));
    }
}

// The names Pattern matches, each with the folder part as it was typed; sorted.
std::vector<std::string> Expand(const std::string& Pattern)
{
    std::vector<std::string> Names;
    const std::string Folder = FolderPart(Pattern);
    WIN32_FIND_DATAW Found;
    const HANDLE Search =
        FindFirstFileExW(SystemPath(Pattern).c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, 0);
    if (Search == INVALID_HANDLE_VALUE)
        return Names;
    do {
        const std::wstring Name = Found.cFileName;
        if (Name != L"." && Name != L"..")
            Names.push_back(Folder + Utf8(Name));
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    std::sort(Names.begin(), Names.end());
    return Names;
}

} // namespace

std::vector<std::string> ProgramArguments(int, char**)
{
    std::vector<std::string> Arguments;
    bool Options = true; // after "--" every word is a name, a pattern's matches too
    for (const TWord& Word : SplitCommandLine(GetCommandLineW())) {
        std::string Text = Utf8(Word.Text);
        std::vector<std::string> Matches;
        if (Word.Pattern && !(Options && Text.starts_with('-')))
            Matches = Expand(Text);
        if (Options && Text == "--")
            Options = false;
        if (Matches.empty())
            Arguments.push_back(std::move(Text));
        else
            Arguments.insert(Arguments.end(), Matches.begin(), Matches.end());
    }
    return Arguments;
}

} // namespace vorkal
