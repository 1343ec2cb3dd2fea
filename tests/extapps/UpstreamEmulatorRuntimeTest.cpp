// Where PPSSPP and Dolphin are found and where their work folders lie.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "external-apps/UpstreamEmulatorRuntime.h"
#include "session/NESCoreError.h"
#include "support/TestSupport.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

// The parent folders come first because an ofstream opens no file in a folder that does not exist.
// The stream is a temporary, so it is flushed and closed before chmod sets the execute bits that
// make the file count as a program.
void makeExecutable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
}

using Resolve = fs::path (*)(const EnvironmentMap&, const fs::path&);

// Each case calls resolve with a hand-made environment map and a folder standing for the one
// Halcyra's own executable is in, so neither the variables nor the programs of the machine running
// the test decide the result.
TEST(UpstreamEmulatorRuntimeTest, ExecutableFromTheOverrideOrTheBundleBesideUs) {
    struct Case {
        const char* name;
        Resolve resolve;
        const char* variable;
        // No value leaves the variable out of the map, while an empty string puts it in with
        // nothing in it; both must lead to the search beside the executable.
        std::optional<std::string> value; // "$T" is the temporary folder
        // Paths relative to the case's temporary folder. Those under exe/ can be found, those
        // under path/ are bait on PATH.
        std::vector<std::string> executables;
        std::optional<std::string> expected; // none: the not-found failure
    };
    // The test makes no file under /x or /none, so an absolute override has to come back without a
    // check that it exists. Only the exact ending ".app" is extended: /x/PPSSPPSDL.app becomes
    // /x/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL, while /x/PPSSPPSDL.APP and /x/ppsspp are returned
    // as they stand.
    const Case cases[] = {
        {"bundle override", PPSSPPRuntimeResolver::resolve, "VESTARI_PPSSPP_HOST_APP", "/x/PPSSPPSDL.app", {},
         "/x/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL"},
        {"executable override", PPSSPPRuntimeResolver::resolve, "VESTARI_PPSSPP_HOST_APP", "/x/ppsspp", {}, "/x/ppsspp"},
        {"capital APP is an executable", PPSSPPRuntimeResolver::resolve, "VESTARI_PPSSPP_HOST_APP", "/x/PPSSPPSDL.APP",
         {}, "/x/PPSSPPSDL.APP"},
        {"missing override still wins", DolphinRuntimeResolver::resolve, "VESTARI_DOLPHIN_HOST_APP", "/none/dolphin",
         {"exe/DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui"}, "/none/dolphin"},
        {"Dolphin bundle override", DolphinRuntimeResolver::resolve, "VESTARI_DOLPHIN_HOST_APP", "/x/DolphinNoGUI.app",
         {}, "/x/DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui"},
        {"empty override: the bundle beside us", PPSSPPRuntimeResolver::resolve, "VESTARI_PPSSPP_HOST_APP",
         std::string(), {"exe/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL"}, "$T/exe/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL"},
        {"relative override is ignored", DolphinRuntimeResolver::resolve, "VESTARI_DOLPHIN_HOST_APP",
         std::string("DolphinNoGUI.app"), {"exe/DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui"},
         "$T/exe/DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui"},
        {"nothing beside us", PPSSPPRuntimeResolver::resolve, "VESTARI_PPSSPP_HOST_APP", std::nullopt,
         {"path/PPSSPPSDL"}, std::nullopt},
        {"nothing for Dolphin", DolphinRuntimeResolver::resolve, "VESTARI_DOLPHIN_HOST_APP", std::nullopt,
         {"path/dolphin-emu-nogui"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vestari::testing::TempDir dir;
        // Cutting two characters leaves the slash in place: "$T/exe/x" turns into the temporary
        // folder followed by "/exe/x". Text without the mark passes through unchanged.
        auto expand = [&](std::string text) {
            if (text.starts_with("$T")) text = dir.path().string() + text.substr(2);
            return text;
        };
        for (const auto& file : c.executables) makeExecutable(dir / file);
        // Made even when the case puts nothing in it, so a not-found result comes from the absent
        // program and not from an absent folder.
        fs::create_directories(dir / "exe");
        // PATH names the folder where the two not-found cases hold a program of the right name; a
        // resolver that searched PATH would return it and fail those cases.
        EnvironmentMap env{{"PATH", (dir / "path").string()}};
        if (c.value) env[c.variable] = *c.value;
        if (c.expected) {
            EXPECT_EQ(c.resolve(env, dir / "exe"), fs::path(expand(*c.expected)));
            continue;
        }
        // Reached only by cases without an expected path, since the others have already gone on to
        // the next case.
        EXPECT_THROW(c.resolve(env, dir / "exe"), NESCoreError) << "resolved without a program";
    }
}

// A stock PPSSPP or Dolphin cannot serve (they write no frame hand-off files): the message says which build is
// needed and the two places it is taken from, and the README's line on them says the same.
TEST(UpstreamEmulatorRuntimeTest, NotFoundSaysWhichBuildIsNeededAndWhereItIsTaken) {
    struct Case {
        Resolve resolve;
        const char* message;
        const char* variable;
        const char* bundle; // beside Halcyra
    };
    // The whole text is compared, so a changed word in either resolver's message has to be changed
    // here too, and in the README where it quotes the first sentence.
    const Case cases[] = {
        {PPSSPPRuntimeResolver::resolve,
         "Unsupported ROM format: PSP runtime is enabled, but PPSSPP was not found. Only a PPSSPP build that writes "
         "Halcyra's frame hand-off files can run PSP games (Debian has no PPSSPP); it is taken from "
         "VESTARI_PPSSPP_HOST_APP, set to that build's executable, or from beside Halcyra.",
         "VESTARI_PPSSPP_HOST_APP", "PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL"},
        {DolphinRuntimeResolver::resolve,
         "Unsupported ROM format: GameCube runtime is enabled, but Dolphin was not found. Only a Dolphin build that "
         "writes Halcyra's frame hand-off files can run GameCube games (Debian's dolphin-emu writes none); it is taken "
         "from VESTARI_DOLPHIN_HOST_APP, set to that build's dolphin-emu-nogui, or from beside Halcyra.",
         "VESTARI_DOLPHIN_HOST_APP", "DolphinNoGUI.app/Contents/MacOS/dolphin-emu-nogui"},
    };
    // The README's paragraph on PSP and GameCube games, up to the next one.
    const std::string readme = vestari::testing::read_text(fs::path(VESTARI_SOURCE_DIR) / "README.md");
    const auto at = readme.find("- **PSP and GameCube games do not run**");
    // This has to stop the test: with npos as the start, the substr below would throw out_of_range
    // instead of reporting a missing paragraph.
    ASSERT_NE(at, std::string::npos);
    // Its wrapped lines read as one.
    std::string line;
    // The length is the next bullet's position less this one's. If this is the last bullet, find
    // gives npos, the length is still huge and substr stops at the end of the text.
    for (char c : readme.substr(at, readme.find("\n- **", at + 1) - at)) {
        // Each run of line feeds and spaces shrinks to one space, so "not\n  found" reads "not
        // found" and a phrase is matched wherever the README wraps it.
        if (c == '\n' || c == ' ') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    // The programs on PATH (Debian's dolphin-emu-nogui among them) are never taken.
    vestari::testing::TempDir dir;
    makeExecutable(dir / "path/PPSSPPSDL");
    makeExecutable(dir / "path/dolphin-emu-nogui");
    makeExecutable(dir / "path/ppsspp");
    fs::create_directories(dir / "exe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        // Stays empty if resolve returns normally, which makes the comparison with the message
        // fail.
        std::string shown;
        try {
            c.resolve({{"PATH", (dir / "path").string()}}, dir / "exe");
        } catch (const NESCoreError& error) {
            shown = error.description();
        }
        EXPECT_EQ(shown, c.message);
        // The README quotes the message's first sentence and names the same places, with the path beside Halcyra
        // where such a build is found.
        const std::string sentence = std::string(c.message).substr(std::string("Unsupported ROM format: ").size());
        // " was not found" is 14 characters long, so the quoted part ends with "found" and leaves
        // out the full stop, which the README need not have at that place.
        EXPECT_NE(line.find(sentence.substr(0, sentence.find(" was not found") + 14)), std::string::npos) << line;
        for (const std::string& said : {std::string(c.variable), "`" + std::string(c.bundle) + "`",
                                       std::string("beside `Halcyra`"), std::string("frame hand-off files")})
            EXPECT_NE(line.find(said), std::string::npos) << said << " is not in the README's line: " << line;
        // The bundle is made only after the failure was seen. Both cases share the exe folder, but
        // the bundle names differ, so the first one's program cannot satisfy the second.
        makeExecutable(dir / "exe" / c.bundle);
        EXPECT_EQ(c.resolve({{"PATH", (dir / "path").string()}}, dir / "exe"), dir / "exe" / c.bundle);
    }
}

TEST(UpstreamEmulatorRuntimeTest, FoldersFollowTheWorkFolderAndAreMadeOnlyByCreate) {
    vestari::testing::TempDir dir;
    // Deliberately not created, so that the check after both resolve calls can show that they only
    // compute paths.
    const fs::path w = dir / "w";
    auto dolphin = DolphinRuntimeDirectories::resolve({{"VESTARI_NGC_CORE_WORK_DIR", w.string()}});
    EXPECT_EQ(dolphin, (DolphinRuntimeDirectories{w, w / "User", w / "logs", w / "shared-memory"}));
    auto ppsspp = PPSSPPRuntimeDirectories::resolve({{"VESTARI_PSP_CORE_WORK_DIR", w.string()}});
    EXPECT_EQ(ppsspp, (PPSSPPRuntimeDirectories{w, w / "home", w / "home/.config/ppsspp/PSP/SYSTEM", w / "logs",
                                                w / "shared-memory"}));
    EXPECT_FALSE(fs::exists(w));
    // Both sets share w here, so the second create also meets a work folder that is already there.
    ppsspp.create();
    dolphin.create();
    for (const auto& folder : {ppsspp.configDirectory, ppsspp.logDirectory, ppsspp.sharedMemoryDirectory,
                               dolphin.userDirectory})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    ppsspp.create(); // existing folders are accepted

    // Without the variable (or with it empty): $XDG_DATA_HOME/Vestari, whatever the storage root says.
    const fs::path data = dir / "data";
    // Three rules in one map: the empty PSP variable counts as unset, the absent Dolphin variable
    // does the same, and the storage root must have no influence.
    const EnvironmentMap defaults{{"XDG_DATA_HOME", data.string()},
                                  {"VESTARI_APP_SUPPORT_DIRECTORY", (dir / "root").string()},
                                  {"VESTARI_PSP_CORE_WORK_DIR", ""}};
    EXPECT_EQ(PPSSPPRuntimeDirectories::resolve(defaults).workDirectory, data / "Vestari/PSPCore");
    EXPECT_EQ(DolphinRuntimeDirectories::resolve(defaults).sharedMemoryDirectory,
              data / "Vestari/DolphinCore/shared-memory");
    // Nothing in the test makes this folder, so resolving does; the Vestari folder below it still
    // waits for create.
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::exists(data / "Vestari"));
    // With HOME alone the data folder falls back to .local/share below it.
    EXPECT_EQ(PPSSPPRuntimeDirectories::resolve({{"HOME", (dir / "h").string()}}).workDirectory,
              dir / "h/.local/share/Vestari/PSPCore");
}

TEST(UpstreamEmulatorRuntimeTest, CreateStopsAtTheFirstFolderItCannotMake) {
    vestari::testing::TempDir dir;
    // A regular file where a parent folder is needed makes the failure certain, whatever rights
    // the test runs with.
    std::ofstream(dir / "file") << "not a folder";
    const fs::path w = dir / "w";
    DolphinRuntimeDirectories folders{w, dir / "file/User", w / "logs", w / "shared-memory"};
    EXPECT_THROW(folders.create(), Error);
    // The work folder is made before the failing User folder and is not taken back; logs would
    // come after it and is never reached.
    EXPECT_TRUE(fs::is_directory(w));
    EXPECT_FALSE(fs::exists(w / "logs"));
}

} // namespace
