#pragma once
#include <optional>
#include <string>

namespace vestari {

std::optional<std::string> env_value(const char* name); // none when unset
bool env_flag_is_one(const char* name);                 // exactly "1"

} // namespace vestari
