/*
 * Makes the program the user's default application for its container type, removes that default,
 * and tells whether it holds. The query walks a chain of mimeapps.list files and takes the first
 * listed entry that is installed, while both changes edit only the list in ConfigHome. Text passes
 * through one path: ReadText loads it, EditDefault rebuilds it line by line, and WriteText puts it
 * back through TOutputFile. The list is written last, after the files its new entry depends on.
 */
#include "settings/Association.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorkal {

namespace {

bool ReadText(const std::string& Path, std::string& Text)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        return false;
    std::ostringstream Buffer;
    Buffer << In.rdbuf();
    Text = Buffer.str();
    return true;
}

bool WriteText(const std::string& Path, const std::string& Text, std::string& Error)
{
    // Path must contain a slash, as the part before the last one is the folder to create.
    if (!MakeFolders(Path.substr(0, Path.rfind('/')), 0755, Error))
        return false;
    TOutputFile Out;
    // The order matters: Commit is reached only after every byte was accepted, so a short write is
    // not committed.
    if (Out.Create(Path) && std::fwrite(Text.data(), 1, Text.size(), Out.Handle()) == Text.size() &&
        Out.Commit(true) == TCommitResult::Ok)
        return true;
    Error = "Cannot write " + Path + ": " + Out.ErrorText();
    return false;
}

std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Result;
    std::stringstream In(Text);
    // A final newline adds no empty line, and a carriage return stays part of its line; Trim drops
    // it for comparisons.
    for (std::string Line; std::getline(In, Line);)
        Result.push_back(Line);
    return Result;
}

std::string Trim(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> SplitList(const std::string& Value)
{
    std::vector<std::string> Items;
    std::stringstream In(Value);
    // Blank items vanish, so the usual closing semicolon does no harm: "a.desktop; ;b.desktop;"
    // gives two items.
    for (std::string Item; std::getline(In, Item, ';');)
        if (!Trim(Item).empty())
            Items.push_back(Trim(Item));
    return Items;
}

// The value of Key in the [Default Applications] group of a mimeapps.list, if it has one.
bool FindDefault(const std::string& Text, const std::string& Key, std::string& Value)
{
    bool InGroup = false;
    for (const std::string& Raw : Lines(Text)) {
        const std::string Line = Trim(Raw);
        if (!Line.empty() && Line[0] == '[')
            InGroup = Line == "[Default Applications]";
        else if (InGroup && Line.compare(0, Key.size() + 1, Key + "=") == 0) {
            // The "=" is part of the comparison, so a longer key that merely begins with this one
            // does not match. The first match wins.
            Value = Line.substr(Key.size() + 1);
            return true;
        }
    }
    return false;
}

// mimeapps.list with the type's default list changed by Change; other lines stay as they were.
template <class TChange>
std::string EditDefault(const std::string& Text, const std::string& Key, TChange Change)
{
    std::vector<std::string> Out;
    bool InGroup = false, SeenGroup = false, Done = false;
    // Takes the list by value so that Change can edit it. An empty result writes no line at all,
    // so removing the last entry removes the key with it.
    auto Emit = [&](std::vector<std::string> Items) {
        Change(Items);
        if (Items.empty())
            return;
        std::string Line = Key + "=";
        for (const std::string& Item : Items)
            Line += Item + ";";
        Out.push_back(Line);
    };
    for (const std::string& Raw : Lines(Text)) {
        const std::string Line = Trim(Raw);
        if (!Line.empty() && Line[0] == '[') {
            // The group ends without the key, so its line must go in before the next header is
            // copied, or it would land in the wrong group.
            if (InGroup && !Done) {
                Emit({});
                Done = true;
            }
            InGroup = Line == "[Default Applications]";
            SeenGroup = SeenGroup || InGroup;
        } else if (InGroup && !Done && Line.compare(0, Key.size() + 1, Key + "=") == 0) {
            Emit(SplitList(Line.substr(Key.size() + 1)));
            Done = true;
            // Skips the copy below, since Emit has already written the replacement for this line.
            continue;
        }
        Out.push_back(Raw);
    }
    // The key's place was not found before the text ended: either the group is the last one, and
    // the line is appended to it, or it is missing and is created first, set off by an empty line.
    if (!Done) {
        if (!SeenGroup) {
            if (!Out.empty() && !Out.back().empty())
                Out.push_back("");
            Out.push_back("[Default Applications]");
        }
        Emit({});
    }
    std::string Result;
    for (const std::string& Line : Out)
        Result += Line + "\n";
    return Result;
}

} // namespace

// Inside the initializers a bare name means the parameter, so each one is moved into the member of
// the same name.
TAssociation::TAssociation(TXdgDirs Dirs, std::string ExecutablePath, std::string DesktopEntry, std::string MimePackage)
    : Dirs(std::move(Dirs)), ExecutablePath(std::move(ExecutablePath)), DesktopEntry(std::move(DesktopEntry)),
      MimePackage(std::move(MimePackage))
{
}

std::string TAssociation::ExecField(const std::string& Path)
{
    // Inside quotes, ", `, $ and \ are escaped with a backslash; the value's own escaping
    // then doubles every backslash once more.
    std::string Quoted = "\"";
    // The path /a$b is first quoted as "/a\$b" and ends as "/a\\$b"; a backslash in the path ends
    // up as four.
    for (char c : Path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            Quoted += '\\';
        Quoted += c;
    }
    Quoted += '"';
    std::string Value;
    for (char c : Quoted) {
        if (c == '\\')
            Value += '\\';
        Value += c;
    }
    return Value;
}

// The default as the chain of mimeapps.list files sets it (the freedesktop tools read the
// same chain): in each folder the current desktops' own lists come before the general one,
// and a listed entry counts only when it is installed. The caches of installed entries are
// not asked: there our own entry would stand for "associated" after the user unchecked it.
std::string TAssociation::DefaultApplication() const
{
    std::vector<std::string> ApplicationFolders = {Dirs.DataHome + "/applications"};
    for (const std::string& Dir : Dirs.DataDirs)
        ApplicationFolders.push_back(Dir + "/applications");
    // The order is the precedence: the user's configuration, the system's configuration, then the
    // applications folders, the user's own first.
    std::vector<std::string> Folders = {Dirs.ConfigHome};
    Folders.insert(Folders.end(), Dirs.ConfigDirs.begin(), Dirs.ConfigDirs.end());
    Folders.insert(Folders.end(), ApplicationFolders.begin(), ApplicationFolders.end());
    std::vector<std::string> Prefixes;
    for (const std::string& Desktop : Dirs.CurrentDesktops)
        Prefixes.push_back(Desktop + "-");
    Prefixes.push_back("");
    auto Installed = [&](const std::string& Id) {
        for (const std::string& Folder : ApplicationFolders)
            if (const auto Status = InfoOf(Folder + "/" + Id); Status && Status->IsRegular())
                return true;
        return false;
    };
    for (const std::string& Folder : Folders)
        for (const std::string& Prefix : Prefixes) {
            // An entry that is not installed does not end the search: the next item of the same
            // list is tried, then the lists further down the chain.
            std::string Text, Value;
            if (ReadText(Folder + "/" + Prefix + "mimeapps.list", Text) && FindDefault(Text, MimeType, Value))
                for (const std::string& Item : SplitList(Value))
                    if (Installed(Item))
                        return Item;
        }
    return {};
}

bool TAssociation::IsAssociated() const { return DefaultApplication() == DesktopId; }

bool TAssociation::Associate(std::string& Error) const
{
    std::string Entry;
    // Matching from the start of the line leaves a TryExec line alone. The %f is added outside the
    // quotes, as the desktop must replace it with the opened file.
    for (const std::string& Line : Lines(DesktopEntry))
        Entry += (Line.compare(0, 5, "Exec=") == 0 ? "Exec=" + ExecField(ExecutablePath) + " %f" : Line) + "\n";
    std::string List;
    ReadText(Dirs.ConfigHome + "/mimeapps.list", List);
    const std::string NewList = EditDefault(List, MimeType, [](std::vector<std::string>& Items) {
        // Erasing first avoids a duplicate and moves an existing entry to the front:
        // "a.desktop;vorkal.desktop;" becomes "vorkal.desktop;a.desktop;". The other programs stay
        // behind it.
        std::erase(Items, std::string(DesktopId));
        Items.insert(Items.begin(), DesktopId);
    });
    // The first failure stops the chain, so the default is not set unless the type and the desktop
    // entry are in place; files written before it remain.
    if (!WriteText(Dirs.DataHome + "/mime/packages/vorkal.xml", MimePackage, Error) ||
        !WriteText(Dirs.DataHome + "/applications/" + DesktopId, Entry, Error) ||
        !WriteText(Dirs.ConfigHome + "/mimeapps.list", NewList, Error))
        return false;
    // Both tools read the folders just filled, so they run last. Their outcome is not looked at
    // and does not change the result.
    RunQuietly("update-mime-database", Dirs.DataHome + "/mime");
    RunQuietly("update-desktop-database", Dirs.DataHome + "/applications");
    return true;
}

bool TAssociation::Dissociate(std::string& Error) const
{
    std::string List;
    if (!ReadText(Dirs.ConfigHome + "/mimeapps.list", List))
        return true; // no default of ours to remove
    const std::string NewList =
        EditDefault(List, MimeType, [](std::vector<std::string>& Items) { std::erase(Items, std::string(DesktopId)); });
    // An unchanged list is not rewritten and counts as success.
    return NewList == List || WriteText(Dirs.ConfigHome + "/mimeapps.list", NewList, Error);
}

} // namespace vorkal
