/*
 * Guards the wording the user sees in two independent ways. The first test calls the functions
 * that produce certain texts, some of them by making a resolver fail, and compares each result
 * with the exact sentence expected. The second reads the program's own source folders line by
 * line, takes out the string literals and searches them for words of another platform. The first
 * therefore proves a few texts in full, while the second covers many files but knows only the
 * words in its pattern. The second needs the source tree to be present at VESTARI_SOURCE_DIR when
 * it runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "external-apps/Ares32XCore.h"
#include "external-apps/UpstreamEmulatorRuntime.h"
#include "flycast/DreamcastCore.h"
#include "server/BramblecastClientError.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveGame.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/launch-sheets/Model3LinkSetupModel.h"
#include "views/server-panel/BramblecastCatalogSheetModel.h"
#include "views/sidebar/LibraryDeleteModel.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

// Turns a failing call into its message so that it can be compared like any other text. Only the
// program's own Error is caught; another exception passes through and fails the test. A call that
// does not throw gives the placeholder below, which equals no expected sentence, so that fails as
// well.
template <class F> std::string thrown_by(F call) {
    try {
        call();
    } catch (const Error& error) {
        return error.description();
    }
    return "(nothing thrown)";
}

// The string literals of one line of C++, without what a comment after the code says.
std::vector<std::string> literals(const std::string& line) {
    // The state starts afresh with each line, so adjacent literals on successive lines come out as
    // separate entries.
    std::vector<std::string> found;
    std::string current;
    bool inside = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!inside) {
            // Looked for only outside a literal, so slashes within quotes are kept: f("a//b"); //
            // "c" gives just a//b.
            if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
            // Without this skip, the quote inside the character literal would open a string and
            // turn the rest of the line inside out. The index lands on the closing apostrophe and
            // the loop's own step moves past it.
            if (c == '\'' && i + 2 < line.size() && line[i + 2] == '\'') i += 2; // '"' is a character
            else if (c == '"') inside = true, current.clear();
            continue;
        }
        // The backslash is dropped and the character after it taken as it stands, so an escaped
        // quote does not end the literal: "a\"b" gives a"b, and "\n" gives a plain n.
        if (c == '\\' && i + 1 < line.size()) {
            current += line[++i];
        } else if (c == '"') {
            inside = false;
            found.push_back(current);
        } else {
            current += c;
        }
    }
    // A literal still open at the end of the line is not in the result.
    return found;
}

} // namespace

// The texts the user reads that spoke of another computer: each producing function now says what is true here.
TEST(ShownTexts, SayWhatIsTrueOnThisComputer) {
    // A search path with nothing in it keeps a program installed on the test machine from being
    // found, which would leave the resolvers with no error to report.
    const EnvironmentMap noPrograms{{"PATH", "/nonexistent"}};
    struct Case {
        const char* producer;
        // A function rather than a string, so that constants, calls with arguments and calls that
        // throw share one table, and each is evaluated only when its row is checked.
        std::function<std::string()> shown;
        // The wording that must not appear, kept apart from the expected one so that its return is
        // reported as such.
        const char* before;
        const char* now;
    };
    const Case cases[] = {
        {"LibraryDeleteModel::confirmationMessage", [] { return std::string(LibraryDeleteModel::confirmationMessage); },
         "This removes the downloaded files from this Mac. Files on the Bramblecast server are not changed.",
         "This removes the downloaded files from this computer. Files on the Bramblecast server are not changed."},
        {"CuratedArchiveModel::deleteMessage",
         [] { return CuratedArchiveModel::deleteMessage(ArchiveGame{std::nullopt, std::nullopt, 0, std::nullopt}); },
         "将从这台 Mac 删除“未命名游戏”的游戏文件和封面缓存。Bramblecast 服务器上的文件不会改变。",
         "将从这台电脑删除“未命名游戏”的游戏文件和封面缓存。Bramblecast 服务器上的文件不会改变。"},
        {"Model3LinkSetupModel::soloHint", [] { return std::string(Model3LinkSetupModel::soloHint); },
         "Play normally on this Mac without a network connection.",
         "Play normally on this computer without a network connection."},
        {"Model3LinkSetupModel::modeDescription(cabinetA)",
         [] { return std::string(Model3LinkSetupModel::modeDescription(Model3CabinetNetworkMode::cabinetA)); },
         "Enter the Join device's address here. On the other device, choose Join Match and enter this Mac's address.",
         "Enter the Join device's address here. On the other device, choose Join Match and enter this computer's "
         "address."},
        {"Model3LinkSetupModel::modeDescription(cabinetB)",
         [] { return std::string(Model3LinkSetupModel::modeDescription(Model3CabinetNetworkMode::cabinetB)); },
         "This Mac joins the match. Enter the address shown on the device that chose Create Match.",
         "This computer joins the match. Enter the address shown on the device that chose Create Match."},
        {"Model3LinkSetupModel::localAddressDescription({})",
         [] { return Model3LinkSetupModel::localAddressDescription({}); },
         "This Mac's address is unavailable. Check that Wi-Fi or Ethernet is connected.",
         "This computer's address is unavailable. Check that Wi-Fi or Ethernet is connected."},
        {"Model3LinkSetupModel::localAddressDescription(one)",
         [] { return Model3LinkSetupModel::localAddressDescription({"192.168.1.4"}); }, "This Mac: 192.168.1.4",
         "This computer: 192.168.1.4"},
        {"BramblecastClientError::localNetworkUnavailable",
         [] { return BramblecastClientError::localNetworkUnavailable("192.168.1.20").description(); },
         "Halcyra cannot reach the local Bramblecast server at 192.168.1.20. Allow Local Network access for Halcyra "
         "in System Settings > Privacy & Security > Local Network.",
         "Halcyra cannot reach the local Bramblecast server at 192.168.1.20. Check that this computer is on the same "
         "network as the server and that no firewall blocks Halcyra."},
        {"BramblecastCatalogSheetModel::localNetworkHint",
         [] { return std::string(BramblecastCatalogSheetModel::localNetworkHint); },
         "If Local Network is already enabled, turn Wi-Fi off and on once to refresh macOS network permission state, "
         "then retry.",
         "If the network is already connected, turn Wi-Fi or Ethernet off and on once to refresh this computer's "
         "network state, then retry."},
        {"AresRuntimeResolver::executableURL",
         [] {
             // This resolver is given no environment map, so the variable is removed from the
             // process's own environment while the call runs.
             vestari::testing::ScopedEnv ares{"VESTARI_ARES_APP", std::nullopt};
             return thrown_by([] { AresRuntimeResolver::executableURL(); });
         },
         "Unsupported ROM format: SEGA 32X runtime is missing. Rebuild Halcyra with the bundled ares runtime.",
         "Unsupported ROM format: SEGA 32X runtime is missing. Set VESTARI_ARES_APP to the ares executable."},
        {"PPSSPPRuntimeResolver::resolve",
         [&] { return thrown_by([&] { PPSSPPRuntimeResolver::resolve(noPrograms, "/nonexistent"); }); },
         "Unsupported ROM format: PSP runtime is enabled, but PPSSPPSDL.app was not found. Build it with "
         "BuildSupport/ppsspp/build_ppsspp_macos_runtime.sh or set VESTARI_PPSSPP_HOST_APP.",
         "Unsupported ROM format: PSP runtime is enabled, but PPSSPP was not found. Only a PPSSPP build that writes "
         "Halcyra's frame hand-off files can run PSP games (Debian has no PPSSPP); it is taken from "
         "VESTARI_PPSSPP_HOST_APP, set to that build's executable, or from beside Halcyra."},
        {"DolphinRuntimeResolver::resolve",
         [&] { return thrown_by([&] { DolphinRuntimeResolver::resolve(noPrograms, "/nonexistent"); }); },
         "Unsupported ROM format: GameCube runtime is enabled, but DolphinNoGUI.app was not found. Build it with "
         "BuildSupport/dolphin/build_dolphin_macos_runtime.sh or set VESTARI_DOLPHIN_HOST_APP.",
         "Unsupported ROM format: GameCube runtime is enabled, but Dolphin was not found. Only a Dolphin build that "
         "writes Halcyra's frame hand-off files can run GameCube games (Debian's dolphin-emu writes none); it is taken "
         "from VESTARI_DOLPHIN_HOST_APP, set to that build's dolphin-emu-nogui, or from beside Halcyra."},
        {"DreamcastCoreHostAppResolver::resolve",
         [&] { return thrown_by([&] { DreamcastCoreHostAppResolver::resolve(noPrograms, "/nonexistent"); }); },
         "Unsupported ROM format: Dreamcast runtime is enabled, but the Flycast host app was not found. Set "
         "VESTARI_DREAMCAST_CORE_HOST_APP to the Flycast executable path or bundle Flycast.app with Halcyra.",
         "Unsupported ROM format: Dreamcast runtime is enabled, but the Flycast host app was not found. Set "
         "VESTARI_DREAMCAST_CORE_HOST_APP to the Flycast executable path or put a flycast executable in Halcyra's "
         "folder."},
    };
    for (const Case& c : cases) {
        const std::string shown = c.shown();
        // This also catches a row whose two texts were made equal by mistake, which the next check
        // alone would let pass. Neither check is fatal, so one run reports every wrong row.
        EXPECT_NE(shown, c.before) << c.producer;
        EXPECT_EQ(shown, c.now) << c.producer;
    }
}

// No literal the window, the server client or a runtime can show names another platform's computer, settings or
// application bundles. Listed: bundle names looked for beside the executable, and a stored hand-off field.
TEST(ShownTexts, NoShownTextNamesAnotherPlatform) {
    // The word boundaries keep longer words out: "Mac" and "Mac's" match but "Machine" does not,
    // and "Flycast.app" matches but ".apple" does not. The search is case-sensitive.
    const std::regex foreign(R"(\bMac\b|macOS|System Settings|\.app\b)");
    // Compared with the whole literal, so "Flycast.app" alone is accepted while a sentence that
    // contains it is still reported.
    const std::set<std::string> listed = {
        ".app",                              // the bundle extension a resolver compares with
        "Flycast.app",                       // looked for beside our executable
        "DOSBox Staging.app",                // the same, for each outside program
        "ares.app",
        "PPSSPPSDL.app",
        "DolphinNoGUI.app",
        "Flycast macOS screenshot fallback", // the "source" field of a stored frame file
    };
    const fs::path source = VESTARI_SOURCE_DIR;
    std::vector<std::string> found;
    int files = 0;
    // The tests folder is not among these, so the unwanted sentences in the table above are not
    // found by the scan.
    for (const char* folder : {"views", "app", "server", "cores", "external-apps", "flycast", "model3", "mame-host",
                               "session", "platform"}) {
        // The iterator throws when a folder does not exist, so a renamed folder fails the test
        // instead of silently narrowing the scan.
        for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".h") continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            // Counted from 1, as editors do, so that a find reads as path:line.
            for (int number = 1; std::getline(in, line); ++number)
                for (const std::string& text : literals(line))
                    if (std::regex_search(text, foreign) && !listed.contains(text))
                        found.push_back(fs::relative(entry.path(), source).string() + ":" + std::to_string(number) +
                                        ": \"" + text + "\"");
        }
    }
    // With no file read the list of finds would be empty and the next check would pass for
    // nothing.
    EXPECT_GT(files, 200) << "the source folders were read";
    // The message is built only on failure and lists all the finds, so one run shows everything to
    // change.
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const auto& f : found) all += f + "\n";
        return all;
    }();
}
