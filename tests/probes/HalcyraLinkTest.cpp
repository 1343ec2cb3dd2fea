// Halcyra's own link: the libraries that only some probe modes or the window use are loaded on their first
// call rather than at start, so that a probe starts light; the window library still links them itself.
// The modes that do call them run end to end elsewhere in this suite (curl: SyncProbeTest; X11: the Flycast
// host probe's screenshot).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/Process.h"
#include "probes/HalcyraProbeRun.h"
#include "support/TestSupport.h"

// Headless builds make no Halcyra to start.
#if VESTARI_BUILDS_HALCYRA
namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

std::string readelf(const std::string& option, const fs::path& binary) {
    TempDir dir;
    ProcessOptions options;
    options.executable = "/usr/bin/readelf";
    options.arguments = {option, "-W", binary.string()};
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    const int status = ChildProcess::spawn(options)->wait();
    EXPECT_EQ(status, 0) << read_text(dir / "err");
    return read_text(dir / "out");
}

std::set<std::string> needed(const fs::path& binary) {
    std::set<std::string> names;
    std::istringstream lines(readelf("-d", binary));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("Shared library: [");
        if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos) continue;
        const auto start = open + 17;
        names.insert(line.substr(start, line.find(']', start) - start));
    }
    return names;
}

// The names the binary defines in its dynamic symbol table: what another object loaded into it could bind to.
std::set<std::string> exported(const fs::path& binary) {
    std::set<std::string> names;
    std::istringstream lines(readelf("--dyn-syms", binary));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, visibility, index, name;
        if (fields >> num >> value >> size >> type >> bind >> visibility >> index >> name && index != "UND" &&
            num.back() == ':')
            names.insert(name);
    }
    return names;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
    for (const auto& n : names)
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST_F(HalcyraProbeTest, LibrariesOnlySomeModesUseAreNotLoadedAtStart) {
    const fs::path ui = binary_.parent_path() / "libhalcyra-ui.so";
    const auto halcyraNeeds = needed(binary_);
    const auto uiNeeds = needed(ui);
    const auto halcyraExports = exported(binary_);
    ASSERT_FALSE(halcyraNeeds.empty()) << "readelf found no NEEDED entry in " << binary_;

    struct Lazy {
        const char* soname; // prefix, whatever the version
        const char* functions; // prefix of the functions that come from it
    };
    const Lazy lazy[] = {{"libSDL2-2.0.so.", "SDL_"},        {"libcurl.so.", "curl_"},
                         {"libarchive.so.", "archive_"},     {"libicui18n.so.", "_ZN6icu_"},
                         {"libX11.so.", "XOpenDisplay"},     {"libXcomposite.so.", "XComposite"}};
    for (const Lazy& l : lazy) {
        EXPECT_FALSE(anyStartsWith(halcyraNeeds, l.soname)) << "Halcyra still needs " << l.soname << " at start";
        // The window library links the real one, and Halcyra offers it nothing of that name to bind to instead.
        EXPECT_TRUE(anyStartsWith(uiNeeds, l.soname)) << "libhalcyra-ui.so does not link " << l.soname;
        EXPECT_FALSE(anyStartsWith(halcyraExports, l.functions)) << "Halcyra exports a " << l.functions << " symbol";
    }
}

// The core runtime probe calls none of them: in its whole run the dynamic loader maps none of them.
TEST_F(HalcyraProbeTest, CoreRuntimeProbeRunsWithTheLazyLibrariesOutOfReach) {
    ASSERT_TRUE(haveNestopia()) << "Nestopia (libretro-nestopia) or the cc65 cartridge " << rom_ << " is missing";
    HalcyraRun r = run(coreProbe("nes", rom_.string(), {{"VESTARI_CORE_PROBE_FRAMES", "4"}, {"LD_DEBUG", "files"}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines().at(0), "VESTARI_CORE_RUNTIME_PROBE_OK");
    for (const char* library : {"libSDL2", "libcurl", "libarchive", "libicui18n", "libX11", "libXcomposite"})
        EXPECT_EQ(r.err.find(std::string("file=") + library), std::string::npos) << library << " was loaded";
}

} // namespace
} // namespace vestari::testing
#endif
