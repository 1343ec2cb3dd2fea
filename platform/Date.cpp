/*
 * Converts between the system clock, ISO 8601 text and the stored seconds, with Unix time as the
 * middle step. The parser moves one position through the text using readDigits and expect, which
 * advance it only on a match, and it accepts only when the whole text is consumed. gmtime_r and
 * timegm work in UTC, so the machine's time zone plays no part.
 */
#include "platform/Date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vestari {

Date Date::now() {
    using namespace std::chrono;
    auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return fromUnix(since.count());
}

std::string Date::iso8601() const {
    // Rounds down, not towards zero, so times before 1970 stay in their own second: -0.5 becomes
    // -1, which prints as 23:59:59.
    double unix = std::floor(unixSeconds());
    std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

static bool readDigits(std::string_view s, size_t& pos, int count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

static bool expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) { ++pos; return true; }
    return false;
}

std::optional<Date> Date::fromISO8601(std::string_view s) {
    size_t p = 0;
    int y, mo, d, h, mi, se;
    if (!readDigits(s, p, 4, y) || !expect(s, p, '-') || !readDigits(s, p, 2, mo) || !expect(s, p, '-') ||
        !readDigits(s, p, 2, d) || !expect(s, p, 'T') || !readDigits(s, p, 2, h) || !expect(s, p, ':') ||
        !readDigits(s, p, 2, mi) || !expect(s, p, ':') || !readDigits(s, p, 2, se))
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    double fraction = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        // Each digit weighs a tenth of the one before: ".25" adds 2 × 0.1 and 5 × 0.01. A dot with
        // no digit after it is refused.
        double scale = 0.1;
        size_t start = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            fraction += (s[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) return std::nullopt;
    }
    int offset = 0;
    if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh, om = 0;
        if (!readDigits(s, p, 2, oh)) return std::nullopt;
        // The result is ignored because the colon is optional: "+05:30", "+0530" and "+05" all
        // parse.
        expect(s, p, ':');
        if (p < s.size()) {
            if (!readDigits(s, p, 2, om)) return std::nullopt;
        }
        // The offset says how far the written time is ahead of UTC, so it is subtracted at the
        // end: 12:00:00+02:00 gives 7200 and becomes 10:00:00 UTC.
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    std::time_t t = timegm(&tm);
    return fromUnix(static_cast<double>(t) - offset + fraction);
}

} // namespace vestari
