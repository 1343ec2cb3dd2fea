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
    bool isPresent = false; // a load would find its runtime on this computer
    bool hasDivider = true;
};

// What the runtimes pane lists: every platform in declaration order, each present or not by the check a
// load makes first.
struct ArchiveRuntimesContentModel {
    static constexpr const char* statusText = "已接入";
    static constexpr const char* missingText = "运行环境不可用";
    static constexpr const char* note = "启动游戏时会再次检查 BIOS、固件和游戏专用依赖。";

    // " · Linux x86_64" or " · Linux arm64", after the compile target.
    static std::string platformSuffix();
    static std::vector<ArchiveRuntimeRow> rows();
};

} // namespace vestari
