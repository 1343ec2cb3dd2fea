#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vestari {

// The process environment as the probe modes read it: taken once at start-up, name to value.
using ProbeEnvironment = std::map<std::string, std::string, std::less<>>;

ProbeEnvironment probe_process_environment();

// The value when the variable is present (possibly empty).
std::optional<std::string> probe_value(const ProbeEnvironment& env, std::string_view name);
// On only for the exact text "1": "true", "yes", "01" or " 1" select nothing.
bool probe_switch(const ProbeEnvironment& env, std::string_view name);
// The whole value as a decimal integer with at most one leading sign and no white space, within
// the signed 64-bit range; none for an absent, empty or any other value.
std::optional<std::int64_t> probe_integer(const ProbeEnvironment& env, std::string_view name);
std::optional<std::int64_t> parse_probe_integer(std::string_view text);
// The whole value as a C-library floating-point number (decimal or hexadecimal, "inf", "nan"),
// with no leading white space and nothing after it; none otherwise. Read in the C locale.
std::optional<double> probe_double(const ProbeEnvironment& env, std::string_view name);
std::optional<double> parse_probe_double(std::string_view text);
// Present and not empty; the value is never trimmed.
std::optional<std::string> probe_optional_path(const ProbeEnvironment& env, std::string_view name);

} // namespace vestari
