/*
 * Reads environment variables, treating a null name as unset. A variable set to nothing yields an
 * empty string rather than none, and is false as a flag.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <cstring>

namespace vestari {

std::optional<std::string> env_value(const char* name) {
    if (!name) return std::nullopt;
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool env_flag_is_one(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    return value && std::strcmp(value, "1") == 0;
}

} // namespace vestari
