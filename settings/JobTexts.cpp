/*
 * Turns a duration, a path or a file status into text for display or a proposed name, keeping no
 * state.
 */
#include "settings/JobTexts.h"

#include <cstdio>

namespace vorkal {

std::string DurationText(std::int64_t Ms)
{
    // Milliseconds are cut off, not rounded: 90061999 ms is 90061 s, one day and 3661 s, giving "1
    // d 1:01:01".
    const long long Seconds = Ms / 1000, Days = Seconds / 86400;
    char Time[64];
    std::snprintf(Time, sizeof Time, "%lld:%02lld:%02lld", Seconds % 86400 / 3600, Seconds % 3600 / 60, Seconds % 60);
    return Days > 0 ? std::to_string(Days) + " d " + Time : Time;
}

std::string RestoredVariant(const std::string& Path)
{
#ifdef _WIN32
    const char* const Separators = "/\\";
#else
    const char* const Separators = "/";
#endif
    const std::size_t Slash = Path.find_last_of(Separators);
    const std::size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
    const std::size_t Dot = Path.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension: "d.x/.rc"
    // becomes "d.x/.rc (restored)", while "a.tar.gz" becomes "a.tar (restored).gz".
    const std::size_t At = Dot != std::string::npos && Dot > NameStart ? Dot : Path.size();
    return Path.substr(0, At) + " (restored)" + Path.substr(At);
}

const char* FailureVerb(TFileStatus Status)
{
    switch (Status) {
    case TFileStatus::CannotCreate:
        return "Cannot create";
    case TFileStatus::ReadError:
        return "Cannot read";
    case TFileStatus::WriteError:
        return "Cannot write";
    default:
        return "Cannot open";
    }
}

} // namespace vorkal
