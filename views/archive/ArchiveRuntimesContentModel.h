#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"

namespace vestari {

// One row of the runtimes pane.
struct ArchiveRuntimeRow {
    ConsoleKind console;
    std::string_view symbol;
    std::string_view runtimeName;
    std::string detail; // the platform's name and this build's platform
    bool hasDivider = true;
};

// What the runtimes pane lists: every platform in declaration order. It tests no core's presence: a launch says
// what is missing.
struct ArchiveRuntimesContentModel {
    static constexpr const char* statusText = "已接入";
    static constexpr const char* note = "启动游戏时会再次检查 BIOS、固件和游戏专用依赖。";

    // " · Linux x86_64" or " · Linux arm64", after the compile target.
    static std::string platformSuffix();
    static std::vector<ArchiveRuntimeRow> rows();
};

} // namespace vestari
