#pragma once
#include "job/FileJob.h"

#include <cstdint>
#include <string>

namespace vorkal {

// What both windows say about a job and its files, whatever toolkit draws them.

// A length of time, never a time of day: H:MM:SS, with the days before it from a day on.
std::string DurationText(std::int64_t Ms);

// A name the proposed output may take when the default would be the input itself: a
// container stored under its own name restores beside itself as "NAME (restored).EXT".
std::string RestoredVariant(const std::string& Path);

// What a system failure was about, for the detail line beside the message.
const char* FailureVerb(TFileStatus Status);

} // namespace vorkal
