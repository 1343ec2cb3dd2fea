#pragma once
#include <string>

namespace vestari {

// The configured server as the toolbar's help text and the settings pane's "服务器" row show it: trimmed,
// "未配置" when empty, every "https://" then every "http://" removed (case as written), "/" trimmed.
std::string archive_server_display_text(const std::string& serverURL);

} // namespace vestari
