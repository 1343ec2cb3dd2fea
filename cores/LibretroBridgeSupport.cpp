/*
 * Lowers text byte by byte; the unsigned char parameter keeps std::tolower defined for bytes above
 * 127.
 */
#include "cores/LibretroBridgeSupport.h"

#include <algorithm>
#include <cctype>

namespace vestari {

std::string libretro_lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace vestari
