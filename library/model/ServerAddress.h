#pragma once
#include <string>
#include <string_view>

namespace vestari {

// A game-library server address as the user typed it, in the one form that requests, storage names and
// look-ups all compare: slashes and white space trimmed from both ends, "htto://"/"htts://" repaired, and
// "http://" added when no scheme is given.
std::string normalized_server_address(std::string_view address);

} // namespace vestari
