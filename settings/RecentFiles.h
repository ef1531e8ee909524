#pragma once
#include <string>
#include <vector>

// The files opened last, newest first, kept in their own file beside the settings so that
// the three-byte settings file keeps its form. The file holds the paths as they are (bytes),
// each ended by a NUL, the one byte no path can hold.
class TRecentFiles {
public:
    static constexpr std::size_t MaxCount = 5;

    // $XDG_CONFIG_HOME/vorkal/recent, beside the settings; empty when there is no home folder.
    static std::string DefaultPath();

    // Records Path as the file to save to and reads it; a missing or unreadable file lists nothing.
    void Load(const std::string& Path);
    // Puts File first (once) and saves at once, so that windows opened later see it.
    void Add(const std::string& File);
    // The folder of the newest file, where the next Open begins; empty when none is known.
    std::string LastFolder() const;

    std::vector<std::string> Files;
    std::string FileName;

private:
    bool Save() const;
};
