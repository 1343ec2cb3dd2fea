/*
 * These tests pin where an external program is looked for and which candidates are passed over.
 * Each table row builds a small tree in a temporary folder, passes its own variables through a
 * lookup function and compares the path that resolve returns. The expected order is an absolute
 * executable override, then the folder beside the program's own executable, then PATH for DOSBox
 * Staging alone. The last two tests go through the DOSBox resolver, which turns a missing runtime
 * or key map into an error with a fixed text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "external-apps/DOSBoxStagingRuntimeResolver.h"
#include "platform/ExternalProgramResolver.h"
#include "session/NESCoreError.h"
#include "support/TestSupport.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

// The mode is set by chmod after the file is written, because the mode of a newly made file
// depends on the umask. A file with 0644 stands for a candidate that exists but cannot be run.
void makeFile(const fs::path& path, unsigned mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

// Paths are written relative to a folder that exists only while the row runs, so "$T" marks where
// its name goes in. An absent expected path means that nothing may be found.
struct ResolverCase {
    const char* name;
    const ExternalProgram* program;
    std::optional<std::string> overrideValue; // "$T" stands for the temporary folder
    std::vector<std::pair<std::string, unsigned>> files; // relative to the temporary folder
    std::string path;                                    // PATH, "$T" replaced
    std::optional<std::string> expected;                 // relative to the temporary folder
};

// Runs in the given folder for the life of the object.
class InFolder {
public:
    // The working folder belongs to the whole process, so it has to be put back. The object must
    // be declared after the temporary folder it enters: it is then destroyed first and leaves
    // before that folder is removed.
    explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Each search starts again at the front, so the root's own name must not contain "$T", or the loop
// would not end.
std::string expand(std::string text, const fs::path& root) {
    for (auto at = text.find("$T"); at != std::string::npos; at = text.find("$T"))
        text.replace(at, 2, root.string());
    return text;
}

// An override is tried as an executable or as a bundle folder holding one; a relative or
// non-executable override is skipped and the search goes on. In ":rel:$T/bin" the empty entry and
// "rel" would both mean the working folder, where rel/dosbox-staging really exists, so only the
// last entry may give the result.
TEST(ExternalProgramResolverTest, CandidatesInOrderOverridesAbsoluteOnlyAndNeverTheWorkingFolder) {
    const auto& dosbox = ExternalProgramResolver::dosboxStaging();
    const auto& ares = ExternalProgramResolver::ares();
    const auto& ppsspp = ExternalProgramResolver::ppsspp();
    const auto& dolphin = ExternalProgramResolver::dolphin();
    const ResolverCase cases[] = {
        {"plain executable override", &ares, "$T/o/ares-bin", {{"o/ares-bin", 0755}, {"bin/ares", 0755}}, "$T/bin",
         "o/ares-bin"},
        {".app override keeps the bundle rule", &ares, "$T/o/ares.app",
         {{"o/ares.app/Contents/MacOS/ares", 0755}}, "", "o/ares.app/Contents/MacOS/ares"},
        {"DOSBox folder override keeps its executable", &dosbox, "$T/o/staging",
         {{"o/staging/Contents/MacOS/dosbox", 0755}}, "", "o/staging/Contents/MacOS/dosbox"},
        {"DOSBox executable override", &dosbox, "$T/o/dosbox-staging", {{"o/dosbox-staging", 0755}}, "",
         "o/dosbox-staging"},
        {"relative override is ignored", &dosbox, "o/dosbox-staging",
         {{"o/dosbox-staging", 0755}, {"bin/dosbox-staging", 0755}}, "$T/bin", "bin/dosbox-staging"},
        {"empty override is ignored", &dosbox, "", {{"bin/dosbox-staging", 0755}}, "$T/bin", "bin/dosbox-staging"},
        {"relative ares override is ignored", &ares, "o/ares", {{"o/ares", 0755}, {"exe/ares.app/Contents/MacOS/ares", 0755}},
         "", "exe/ares.app/Contents/MacOS/ares"},
        {"ares is never taken from PATH", &ares, std::nullopt, {{"bin/ares", 0755}}, "$T/bin", std::nullopt},
        {"nor as a plain name beside the executable", &ares, std::nullopt, {{"exe/ares", 0755}}, "$T/bin",
         std::nullopt},
        {"non-executable override is skipped", &ares, "$T/o/ares", {{"o/ares", 0644}, {"exe/ares.app/Contents/MacOS/ares", 0755}},
         "", "exe/ares.app/Contents/MacOS/ares"},
        {"bundle beside the executable before PATH", &dosbox, std::nullopt,
         {{"exe/DOSBox Staging.app/Contents/MacOS/dosbox", 0755}, {"bin/dosbox-staging", 0755}}, "$T/bin",
         "exe/DOSBox Staging.app/Contents/MacOS/dosbox"},
        {"plain name beside the executable", &dosbox, std::nullopt, {{"exe/dosbox-staging", 0755}}, "$T/bin",
         "exe/dosbox-staging"},
        {"Debian's dosbox is another program", &dosbox, std::nullopt, {{"bin/dosbox", 0755}}, "$T/bin",
         std::nullopt},
        {"relative and empty PATH entries are skipped", &dosbox, std::nullopt,
         {{"bin/dosbox-staging", 0755}, {"rel/dosbox-staging", 0755}}, ":rel:$T/bin", "bin/dosbox-staging"},
        {"PPSSPP is never taken from PATH", &ppsspp, std::nullopt, {{"bin/PPSSPPSDL", 0755}}, "$T/bin", std::nullopt},
        {"PPSSPP bundle beside the executable", &ppsspp, std::nullopt,
         {{"exe/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL", 0755}}, "", "exe/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL"},
        {"Dolphin is never taken from PATH", &dolphin, std::nullopt, {{"bin/dolphin-emu-nogui", 0755}}, "$T/bin",
         std::nullopt},
        {"Dolphin .app override", &dolphin, "$T/o/DolphinNoGUI.app",
         {{"o/DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui", 0755}}, "",
         "o/DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vestari::testing::TempDir dir;
        for (const auto& [file, mode] : c.files) makeFile(dir / file, mode);
        // Made for every row, so the folder beside the executable exists even when the row puts
        // nothing in it.
        fs::create_directories(dir / "exe");
        // Relative names would be found here if the working folder were searched.
        InFolder cwd(dir.path());
        // Lookups go to this map and not to the real environment, so programs and variables of the
        // machine cannot change a row.
        std::map<std::string, std::string> env;
        if (c.overrideValue) env[c.program->overrideVariable] = expand(*c.overrideValue, dir.path());
        env["PATH"] = expand(c.path, dir.path());
        auto lookup = [&](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto found = ExternalProgramResolver::resolve(*c.program, lookup, dir / "exe");
        if (c.expected) {
            // Fatal, because the next line reads the value.
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, dir / *c.expected);
        } else {
            // The streamed value is read only when the check fails, which is just when there is
            // one.
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

// This goes through the real environment, so both variables are replaced. PATH then holds only a
// plain dosbox, which must not be taken for DOSBox Staging.
TEST(ExternalProgramResolverTest, MissingDOSBoxStagingFailsWithItsText) {
    vestari::testing::TempDir dir;
    vestari::testing::ScopedEnv app("VESTARI_DOSBOX_STAGING_APP", (dir / "none").string());
    vestari::testing::ScopedEnv path("PATH", dir.path().string());
    makeFile(dir / "dosbox", 0755);
    try {
        DOSBoxStagingRuntimeResolver::executableURL();
        ADD_FAILURE() << "no runtime must be found";
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.description(), "Unsupported ROM format: DOSBox Staging runtime is missing from this Halcyra build. "
                                       "Install DOSBox Staging and put dosbox-staging on PATH, or set "
                                       "VESTARI_DOSBOX_STAGING_APP to its executable.");
    }
}

TEST(ExternalProgramResolverTest, KeyMapIsReplacedOnEveryInstallAndItsAbsenceNamed) {
    vestari::testing::TempDir dir;
    fs::create_directories(dir / "runtime");
    // The old content shows that an existing map is overwritten and not kept.
    std::ofstream(dir / "runtime" / DOSBoxStagingRuntimeResolver::mapperFileName) << "stale";
    const fs::path installed = DOSBoxStagingRuntimeResolver::installMapper(dir / "runtime");
    EXPECT_EQ(installed, dir / "runtime" / DOSBoxStagingRuntimeResolver::mapperFileName);
    EXPECT_EQ(vestari::testing::read_text(installed),
              vestari::testing::read_text(fs::path(VESTARI_SOURCE_DIR) / "external-apps" /
                                         DOSBoxStagingRuntimeResolver::mapperFileName));
    try {
        // The good copy from the first half is still in the runtime folder, and the call must fail
        // all the same: an earlier install does not make up for a missing source.
        DOSBoxStagingRuntimeResolver::installMapper(dir / "runtime", dir / "no-resources");
        ADD_FAILURE() << "no key map must be found";
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.text(), "DOSBox mouse-release key map is missing from this Halcyra build.");
    }
}

} // namespace
