/*
 * Keeps settings as text and converts them on each read, so a value's type is chosen by the
 * reader. The typed getters fetch through text(), which throws on a missing key, while the
 * optional one searches the map itself.
 */
#include "ringhost/ConfigTree.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace vestari {

namespace {

std::uint64_t parse_number(const std::string& text) {
    // Numbers are decimal or 0x-prefixed hexadecimal; anything unreadable reads as 0.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // errno catches overflow and an unmoved end means no digits. Trailing text is ignored, so
    // "12abc" gives 12.
    if (errno != 0 || end == text.c_str()) {
        return 0;
    }
    return value;
}

} // namespace

const std::string& ConfigTree::text(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        throw ConfigKeyMissingError(key);
    }
    return it->second;
}

bool ConfigTree::boolean(const std::string& key) const {
    const std::string& value = text(key);
    if (strcasecmp(value.c_str(), "true") == 0 || strcasecmp(value.c_str(), "yes") == 0) {
        return true;
    }
    if (strcasecmp(value.c_str(), "false") == 0 || strcasecmp(value.c_str(), "no") == 0) {
        return false;
    }
    // Other text counts as a number: "2" is true, "on" parses to 0 and is false.
    return parse_number(value) != 0;
}

std::uint32_t ConfigTree::u32(const std::string& key) const {
    return static_cast<std::uint32_t>(parse_number(text(key)));
}

std::uint16_t ConfigTree::u16(const std::string& key) const {
    // Keeps the low 16 bits, so "65537" reads as 1.
    return static_cast<std::uint16_t>(parse_number(text(key)));
}

std::optional<std::uint32_t> ConfigTree::optional_u32(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(parse_number(it->second));
}

} // namespace vestari
