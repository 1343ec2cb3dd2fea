#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vestari {

// Seconds since 2001-01-01 00:00:00 UTC, as the library index stores dates.
struct Date {
    double secondsSinceReferenceDate = 0;

    static constexpr double unixOffset = 978307200.0;

    static Date now();
    static Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixOffset}; }
    double unixSeconds() const { return secondsSinceReferenceDate + unixOffset; }

    // "YYYY-MM-DDTHH:MM:SSZ"; sub-seconds are dropped.
    std::string iso8601() const;
    // Accepts "YYYY-MM-DDTHH:MM:SS" with optional fraction and "Z" or "+hh:mm".
    static std::optional<Date> fromISO8601(std::string_view text);

    Date addingSeconds(double s) const { return Date{secondsSinceReferenceDate + s}; }
    auto operator<=>(const Date&) const = default;
};

} // namespace vestari
