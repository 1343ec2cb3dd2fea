/*
 * Shortens the configured server address for display.
 */
#include "views/archive/ArchiveServerText.h"

#include "server/TextSupport.h"

namespace vestari {

std::string archive_server_display_text(const std::string& serverURL) {
    const std::string text = text::trimmed(serverURL);
    if (text.empty()) return "未配置";
    // Slashes are trimmed after the schemes are gone, and only at the ends: "host/app/" becomes
    // "host/app".
    return text::trimmedCharacters(text::removingAll(text::removingAll(text, "https://"), "http://"), "/");
}

} // namespace vestari
