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

void makeExecutable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
}

using Resolve = fs::path (*)(const EnvironmentMap&, const fs::path&);

TEST(UpstreamEmulatorRuntimeTest, ExecutableFromTheOverrideOrTheBundleBesideUs) {
    struct Case {
        const char* name;
        Resolve resolve;
        const char* variable;
        std::optional<std::string> value; // "$T" is the temporary folder
        std::vector<std::string> executables;
        std::optional<std::string> expected; // none: the not-found failure
    };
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
        auto expand = [&](std::string text) {
            if (text.starts_with("$T")) text = dir.path().string() + text.substr(2);
            return text;
        };
        for (const auto& file : c.executables) makeExecutable(dir / file);
        fs::create_directories(dir / "exe");
        EnvironmentMap env{{"PATH", (dir / "path").string()}};
        if (c.value) env[c.variable] = *c.value;
        if (c.expected) {
            EXPECT_EQ(c.resolve(env, dir / "exe"), fs::path(expand(*c.expected)));
            continue;
        }
        try {
            c.resolve(env, dir / "exe");
            ADD_FAILURE() << "resolved without a program";
        } catch (const NESCoreError& error) {
            const bool psp = c.resolve == PPSSPPRuntimeResolver::resolve;
            EXPECT_EQ(error.description(),
                      psp ? "Unsupported ROM format: PSP runtime is enabled, but PPSSPP was not found. Set "
                            "VESTARI_PPSSPP_HOST_APP to the PPSSPP executable."
                          : "Unsupported ROM format: GameCube runtime is enabled, but Dolphin was not found. Set "
                            "VESTARI_DOLPHIN_HOST_APP to the dolphin-emu-nogui executable.");
        }
    }
}

TEST(UpstreamEmulatorRuntimeTest, FoldersFollowTheWorkFolderAndAreMadeOnlyByCreate) {
    vestari::testing::TempDir dir;
    const fs::path w = dir / "w";
    auto dolphin = DolphinRuntimeDirectories::resolve({{"VESTARI_NGC_CORE_WORK_DIR", w.string()}});
    EXPECT_EQ(dolphin, (DolphinRuntimeDirectories{w, w / "User", w / "logs", w / "shared-memory"}));
    auto ppsspp = PPSSPPRuntimeDirectories::resolve({{"VESTARI_PSP_CORE_WORK_DIR", w.string()}});
    EXPECT_EQ(ppsspp, (PPSSPPRuntimeDirectories{w, w / "home", w / "home/.config/ppsspp/PSP/SYSTEM", w / "logs",
                                                w / "shared-memory"}));
    EXPECT_FALSE(fs::exists(w));
    ppsspp.create();
    dolphin.create();
    for (const auto& folder : {ppsspp.configDirectory, ppsspp.logDirectory, ppsspp.sharedMemoryDirectory,
                               dolphin.userDirectory})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    ppsspp.create(); // existing folders are accepted

    // Without the variable (or with it empty): $XDG_DATA_HOME/Vestari, whatever the storage root says.
    const fs::path data = dir / "data";
    const EnvironmentMap defaults{{"XDG_DATA_HOME", data.string()},
                                  {"VESTARI_APP_SUPPORT_DIRECTORY", (dir / "root").string()},
                                  {"VESTARI_PSP_CORE_WORK_DIR", ""}};
    EXPECT_EQ(PPSSPPRuntimeDirectories::resolve(defaults).workDirectory, data / "Vestari/PSPCore");
    EXPECT_EQ(DolphinRuntimeDirectories::resolve(defaults).sharedMemoryDirectory,
              data / "Vestari/DolphinCore/shared-memory");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::exists(data / "Vestari"));
    EXPECT_EQ(PPSSPPRuntimeDirectories::resolve({{"HOME", (dir / "h").string()}}).workDirectory,
              dir / "h/.local/share/Vestari/PSPCore");
}

TEST(UpstreamEmulatorRuntimeTest, CreateStopsAtTheFirstFolderItCannotMake) {
    vestari::testing::TempDir dir;
    std::ofstream(dir / "file") << "not a folder";
    const fs::path w = dir / "w";
    DolphinRuntimeDirectories folders{w, dir / "file/User", w / "logs", w / "shared-memory"};
    EXPECT_THROW(folders.create(), Error);
    EXPECT_TRUE(fs::is_directory(w));
    EXPECT_FALSE(fs::exists(w / "logs"));
}

} // namespace
