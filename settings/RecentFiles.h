#pragma once
#include <climits>
#include <string>
#include <vector>

namespace vorkal {

// The files opened last, newest first, kept in their own file beside the settings so that
// the three-byte settings file keeps its form. The file holds the paths as they are (bytes),
// each ended by a NUL, the one byte no path can hold.
class TRecentFiles {
public:
    static constexpr std::size_t MaxCount = 5;
    // The longest file Save writes: five paths of the longest length that can be opened.
    static constexpr std::size_t MaxBytes = MaxCount * PATH_MAX;

    // $XDG_CONFIG_HOME/vorkal/recent, beside the settings; empty when there is no home folder.
    static std::string DefaultPath();

    // Records Path as the file to save to and reads it; a missing or unreadable file lists
    // nothing, and so does anything but a regular file of at most MaxBytes, unopened if need be.
    void Load(const std::string& Path);
    // Puts File first (once) and saves at once, so that windows opened later see it. A path of
    // PATH_MAX bytes or more, which no call can open, is not recorded.
    void Add(const std::string& File);
    // Takes File off the list, saving at once when it was there.
    void Remove(const std::string& File);
    // The folder of the newest file, where the next Open begins; empty when none is known.
    std::string LastFolder() const;

    std::vector<std::string> Files;
    std::string FileName;

private:
    bool Save() const;
};

} // namespace vorkal
