#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <cstdint>
#include <string>

#include "support/TestSupport.h"
#include "views/sidebar/LibraryBadgeModel.h"

using namespace vestari;

// Sizes and absolute dates read in the user's language: the locale is handed to the formatters here, so the
// table holds whatever locale the machine runs in.
TEST(LibraryBadgeModel, sizesAndDatesFollowTheLocaleTheyAreGiven) {
    struct Size {
        std::int64_t bytes;
        const char* english;
        const char* chinese;
    };
    const Size sizes[] = {
        {0, "Zero KB", "零 KB"},
        {1, "1 byte", "1字节"},
        {512, "512 bytes", "512字节"},
        {3'000'000, "3 MB", "3 MB"},
        {1'500'000, "1.5 MB", "1.5 MB"},
        {2'250'000'000, "2.25 GB", "2.25 GB"},
        {-4'000, "-4 KB", "-4 KB"},
    };
    for (const Size& s : sizes) {
        EXPECT_EQ(library_badges::fileByteCount(s.bytes, "en_US"), s.english) << s.bytes;
        EXPECT_EQ(library_badges::fileByteCount(s.bytes, "zh_CN"), s.chinese) << s.bytes;
    }

    // Local time is the machine's; the table is in UTC.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    struct When {
        double unixSeconds;
        const char* english;
        const char* chinese;
    };
    const When dates[] = {
        {1'798'404'600, "Dec 27, 2026, 8:50\u202FPM", "2026年12月27日 20:50"},
        {1'736'089'440, "Jan 5, 2025, 3:04\u202FPM", "2025年1月5日 15:04"},
        {1'735'689'600, "Jan 1, 2025, 12:00\u202FAM", "2025年1月1日 00:00"},
    };
    for (const When& w : dates) {
        const Date date = Date::fromUnix(w.unixSeconds);
        EXPECT_EQ(library_badges::abbreviatedDateTime(date, "en_US"), w.english) << w.unixSeconds;
        EXPECT_EQ(library_badges::abbreviatedDateTime(date, "zh_CN"), w.chinese) << w.unixSeconds;
    }
}

// With no language of its own (the C locale, as in a service or a bare shell) a process formats sizes and dates
// in the window's language, not in ICU's English.
TEST(LibraryBadgeModel, theCLocaleFallsBackToTheWindowsLanguage) {
    using vestari::testing::ScopedEnv;
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    const Date date = Date::fromUnix(1'736'089'440);
    struct Environment {
        std::optional<std::string> all, messages, lang;
    };
    for (const Environment& e : {Environment{std::nullopt, std::nullopt, "C.UTF-8"}, Environment{"C", std::nullopt, "en_US.UTF-8"},
                                 Environment{std::nullopt, "POSIX", std::nullopt},
                                 Environment{std::nullopt, std::nullopt, std::nullopt}}) {
        ScopedEnv all("LC_ALL", e.all), messages("LC_MESSAGES", e.messages), lang("LANG", e.lang);
        const std::string shown = e.all.value_or("-") + "/" + e.messages.value_or("-") + "/" + e.lang.value_or("-");
        EXPECT_EQ(library_badges::fileByteCount(0), "零 KB") << shown;
        EXPECT_EQ(library_badges::fileByteCount(512), "512字节") << shown;
        EXPECT_EQ(library_badges::abbreviatedDateTime(date), "2025年1月5日 15:04") << shown;
    }
}
