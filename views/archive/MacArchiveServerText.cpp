/*
 * Shortens a server address for display by trimming whitespace, removing the scheme and stripping
 * outer slashes; a blank address yields a fixed label.
 */
#include "views/archive/MacArchiveServerText.h"

#include <string_view>

namespace vestari {

namespace {

std::string trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return std::string(text.substr(first, last - first + 1));
}

// The search resumes where the text was erased. The pattern must not be empty, or the loop would
// never end.
void remove_all(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

} // namespace

std::string mac_archive_server_display_text(const std::string& serverURL) {
    std::string text = trimmed(serverURL, " \t\n\r\v\f");
    if (text.empty()) return "未配置";
    remove_all(text, "https://");
    remove_all(text, "http://");
    return trimmed(text, "/");
}

} // namespace vestari
