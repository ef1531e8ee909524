#include "settings/JobTexts.h"

#include <gtest/gtest.h>

using namespace vorkal;

TEST(JobTexts, DurationIsALengthNeverATimeOfDay)
{
    const struct {
        std::int64_t Ms;
        const char* Text;
    } Cases[] = {
        {0, "0:00:00"},
        {999, "0:00:00"},            // whole seconds only
        {61'000, "0:01:01"},         // minutes and seconds take two digits
        {36'000'000, "10:00:00"},    // hours do not
        {86'399'000, "23:59:59"},    // the last second before a day
        {86'400'000, "1 d 0:00:00"}, // from a day on, the days lead
        {90'061'000, "1 d 1:01:01"},
        {8'640'000'000, "100 d 0:00:00"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(DurationText(Case.Ms), Case.Text) << Case.Ms;
}

TEST(JobTexts, RestoredVariantKeepsTheExtensionOfTheNameOnly)
{
    const struct {
        const char* Path;
        const char* Variant;
    } Cases[] = {
        {"/d/report.txt", "/d/report (restored).txt"},
        {"/d/archive.tar.gz", "/d/archive.tar (restored).gz"},
        {"/d/README", "/d/README (restored)"},
        {"/d.old/README", "/d.old/README (restored)"}, // a dot in the folder is no extension
        {"/d/.profile", "/d/.profile (restored)"},     // nor a leading dot
        {"name.txt", "name (restored).txt"},
#ifdef _WIN32
        {"C:\\d.old\\README", "C:\\d.old\\README (restored)"}, // either separator there
        {"C:\\d\\report.txt", "C:\\d\\report (restored).txt"},
#endif
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(RestoredVariant(Case.Path), Case.Variant) << Case.Path;
}
