/*
 * Copies the process environment into a map and reads typed settings from it. The parsers accept a
 * value only as a whole and answer none otherwise, so a caller can apply its default with
 * value_or; absent and malformed values look the same to it. Lookups take the map as an argument,
 * so they also work on one built by hand.
 */
#include "probes/ProbeEnvironment.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

extern char** environ;

namespace vestari {

ProbeEnvironment probe_process_environment() {
    ProbeEnvironment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        // An entry without '=' has no name to file it under. The split is at the first '=', so
        // "A=b=c" becomes the name "A" with the value "b=c".
        if (eq == std::string_view::npos) continue;
        // The first occurrence wins, as getenv() sees it.
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

std::optional<std::string> probe_value(const ProbeEnvironment& env, std::string_view name) {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

bool probe_switch(const ProbeEnvironment& env, std::string_view name) {
    auto it = env.find(name);
    return it != env.end() && it->second == "1";
}

std::optional<std::int64_t> parse_probe_integer(std::string_view text) {
    std::string_view digits = text;
    // Only one sign is removed, and the loop below then insists on digits. That is what refuses
    // "+-5", which would otherwise reach from_chars as "-5".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a leading '-' but not '+'.
    std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // The error code catches overflow: 9223372036854775807 is accepted and 9223372036854775808
    // gives none.
    if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> probe_integer(const ProbeEnvironment& env, std::string_view name) {
    auto value = probe_value(env, name);
    if (!value) return std::nullopt;
    return parse_probe_integer(*value);
}

std::optional<double> parse_probe_double(std::string_view text) {
    // strtod skips leading white space by itself, so " 1" has to be refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // Created once and kept for the life of the process. It fixes '.' as the decimal point
    // whatever locale the program has set; if it cannot be created, the plain strtod below follows
    // the current locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(text); // strtod needs a terminated string; an inner NUL ends it early
    if (copy.find('\0') != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = cLocale ? strtod_l(copy.c_str(), &end, cLocale) : std::strtod(copy.c_str(), &end);
    // The end must be the end of the text: "2.5s" stops at the 's' and gives none.
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<double> probe_double(const ProbeEnvironment& env, std::string_view name) {
    auto value = probe_value(env, name);
    if (!value) return std::nullopt;
    return parse_probe_double(*value);
}

std::optional<std::string> probe_optional_path(const ProbeEnvironment& env, std::string_view name) {
    auto value = probe_value(env, name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

} // namespace vestari
