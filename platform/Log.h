#pragma once
#include <string_view>

namespace vestari {

// The system log: standard error, prefixed with subsystem and category.
void log_line(std::string_view subsystem, std::string_view category, std::string_view message);

} // namespace vestari
