// What the five run-time loaded bridges share: opening, readiness, the environment table, folders,
// log, geometry, video and save states, proven against the fake runtime core.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libretro-common/libretro.h>

#include "RuntimeTestSupport.h"
#include "cores/BeetlePCFXLibretroCore.h"
#include "cores/BeetleSaturnLibretroCore.h"
#include "cores/LibretroCoreLibrary.h"
#include "cores/Mupen64PlusNextLibretroCore.h"
#include "cores/NP2kaiLibretroCore.h"
#include "cores/Opera3DOLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The values index kNames and kUnavailablePrefix, so all three must keep the same order.
// bridgeCount is the array length and names no bridge.
enum Which { saturn, pcfx, opera, n64, np2kai, bridgeCount };
const char* const kNames[bridgeCount] = {"mednafen_saturn", "mednafen_pcfx", "opera", "mupen64plus_next", "np2kai"};

// The explicit path bypasses the search through the core folders, so a test decides exactly which
// file is opened.
std::unique_ptr<LibretroBridge> make_bridge(Which which, const std::filesystem::path& path) {
    switch (which) {
    case saturn: return std::make_unique<BeetleSaturnLibretroCore>(path);
    case pcfx: return std::make_unique<BeetlePCFXLibretroCore>(path);
    case opera: return std::make_unique<Opera3DOLibretroCore>(path);
    case n64: return std::make_unique<Mupen64PlusNextLibretroCore>(path);
    default: return std::make_unique<NP2kaiLibretroCore>(path);
    }
}

// The load method is reached through the concrete classes, hence the downcasts. They are
// unchecked: which must name the type that make_bridge created, or the behaviour is undefined.
void load_any(LibretroBridge& bridge, Which which, const std::filesystem::path& file) {
    switch (which) {
    case saturn: static_cast<BeetleSaturnLibretroCore&>(bridge).loadROMAtURL(file); break;
    case pcfx: static_cast<BeetlePCFXLibretroCore&>(bridge).loadROMAtURL(file); break;
    case opera: static_cast<Opera3DOLibretroCore&>(bridge).loadROMAtURL(file); break;
    case n64: static_cast<Mupen64PlusNextLibretroCore&>(bridge).loadROMAtURL(file); break;
    default: static_cast<NP2kaiLibretroCore&>(bridge).loadROMAtURL(file); break;
    }
}

const LibretroOptionTable& option_table(Which which) {
    switch (which) {
    case saturn: return BeetleSaturnOptionTable();
    case pcfx: return BeetlePCFXOptionTable();
    case opera: return Opera3DOOptionTable();
    case n64: return Mupen64PlusNextOptionTable();
    default: return NP2kaiOptionTable();
    }
}

// Firmware every bridge needs before it loads, under the storage root.
void install_firmware() {
    // Nintendo 64 has no entry because it needs no firmware. The others get files of plausible
    // size, 512 KiB or 1 MiB, with filler contents.
    const auto root = RuntimeHomeEnvironment::storageRoot();
    write_file(root / "BeetleSaturn/System/sega_101.bin", Bytes(524288, 1));
    write_file(root / "BeetlePCFX/System/pcfx.rom", Bytes(1048576, 2));
    write_file(root / "Opera3DO/System/panafz1.bin", Bytes(1048576, 3));
    for (const char* name : {"bios.rom", "itf.rom", "sound.rom", "font.rom"})
        write_file(root / "NP2kai/System/np2kai" / name, Bytes(16, 4));
}

// Members are built in the order they are declared, not in the order of the initializer list: the
// fake comes before the bridge that opens the same file, and the bridge is destroyed first. When
// the constructor body runs the core is already open, so firmware and game file need only be ready
// for load().
struct Harness {
    explicit Harness(Which which)
        : which(which), path(fake_runtime_path("bridges", kNames[which])), fake(path), bridge(make_bridge(which, path)) {
        install_firmware();
        // All zeros make the bridge use its own default size and rates unless a test sets others.
        fake.setAVInfo(0, 0, 0, 0);
        // The first four bytes are the Nintendo 64 ROM signature, so the one file serves all five
        // bridges despite its cue extension.
        write_file(game, Bytes{0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4});
    }
    void load() { load_any(*bridge, which, game); }
    Which which;
    std::filesystem::path path;
    FakeRuntime fake;
    TempDir dir;
    std::filesystem::path game = dir / "game.cue";
    std::unique_ptr<LibretroBridge> bridge;
};

// The Nintendo 64 slot is null because that bridge has one fixed message. It must not be turned
// into a string, so the test below leaves the loop before using it.
const char* const kUnavailablePrefix[bridgeCount] = {
    "Beetle Saturn runtime is unavailable: ", "Beetle PC-FX runtime is unavailable: ",
    "Opera 3DO runtime is unavailable: ", nullptr, "NP2kai runtime is unavailable: "};

TEST(RuntimeLibretroBridgeTest, MissingCoreFileGivesLoaderTextOnceThenUnknownLoaderError) {
    TempDir dir;
    const auto game = dir / "game.cue";
    write_file(game, Bytes{1});
    for (Which which : {saturn, pcfx, opera, np2kai, n64}) {
        SCOPED_TRACE(kNames[which]);
        // The folder is never created, so opening the core fails in the constructor. The failure
        // stays quiet there and is reported by the load calls.
        auto bridge = make_bridge(which, dir / "cores" / (std::string(kNames[which]) + "_libretro.so"));
        EXPECT_FALSE(bridge->isInitialized());
        const auto first = domain_error_of([&] { load_any(*bridge, which, game); });
        // dlerror hands out its text once and then returns null, so the second attempt falls back
        // to a fixed phrase. Nintendo 64 never shows the loader's text, which is why both of its
        // messages agree.
        const auto second = domain_error_of([&] { load_any(*bridge, which, game); });
        EXPECT_EQ(first.code(), 1);
        EXPECT_EQ(second.code(), 1);
        if (which == n64) {
            EXPECT_EQ(first.description(), "Mupen64Plus-Next runtime is unavailable in this build.");
            EXPECT_EQ(second.description(), first.description());
            continue;
        }
        EXPECT_EQ(first.description().rfind(kUnavailablePrefix[which], 0), 0u) << first.description();
        EXPECT_NE(first.description().find("cannot open shared object file"), std::string::npos) << first.description();
        EXPECT_EQ(second.description(), std::string(kUnavailablePrefix[which]) + "unknown loader error");
    }
}

TEST(RuntimeLibretroBridgeTest, AMissingEntryPointLeavesTheRuntimeNotReadyAndUntouched) {
    TempDir dir;
    const auto game = dir / "game.cue";
    write_file(game, Bytes{1});
    struct Case { Which which; const char* folder; const char* expected; } cases[] = {
        {saturn, "no_get_memory_size", "Beetle Saturn runtime is unavailable: missing required libretro symbols"},
        {np2kai, "no_serialize_size", "NP2kai runtime is unavailable: missing required libretro symbols"},
    };
    // Each folder holds a fake core that lacks one entry point. The file opens, but the runtime
    // must not count as ready.
    for (const auto& c : cases) {
        const auto path = fake_runtime_path(c.folder, kNames[c.which]);
        FakeRuntime fake(path);
        auto bridge = make_bridge(c.which, path);
        const auto error = domain_error_of([&] { load_any(*bridge, c.which, game); });
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), c.expected);
        // Init is held back until the required entry points are all found. Teardown must match
        // that and not call deinit on a core that was never started.
        EXPECT_EQ(fake.count("init"), 0);
        bridge.reset();
        EXPECT_EQ(fake.count("deinit"), 0);
    }
}

TEST(RuntimeLibretroBridgeTest, OpeningStartsTheCoreAndOnlyTheFullTableSelectsTheJoypad) {
    for (Which which : {saturn, n64, np2kai}) {
        Harness h(which);
        // No game has been loaded at this point: opening the file is what starts the core, and it
        // does so once.
        EXPECT_TRUE(h.bridge->isInitialized());
        EXPECT_EQ(h.fake.count("init"), 1);
        EXPECT_EQ(h.fake.count("ports"), which == np2kai ? 0 : 1); // the NP2kai fake has no such entry point
    }
}

TEST(RuntimeLibretroBridgeTest, TeardownUnloadsExceptOnNintendo64) {
    for (Which which : {saturn, n64, np2kai}) {
        Harness h(which);
        h.load();
        // Destroys the bridge while a game is loaded. The Nintendo 64 bridge skips the unload call
        // but still ends the core with deinit, so the two steps must stay separate.
        h.bridge.reset();
        EXPECT_EQ(h.fake.count("unload"), which == n64 ? 0 : 1) << kNames[which];
        EXPECT_EQ(h.fake.count("deinit"), 1) << kNames[which];
    }
}

TEST(RuntimeLibretroBridgeTest, AFolderIsNoGameFile) {
    struct Case { Which which; const char* text; } cases[] = {
        {saturn, "Missing Saturn disc image file."},
        {pcfx, "Missing PC-FX disc image file."},
        {opera, "Missing 3DO disc image file."},
        {np2kai, "Missing PC-98 disk image file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kNames[c.which]);
        Harness h(c.which);
        // The folder carries a disc image's extension, so it is refused for being a folder and not
        // for its name. The error has code 2, unlike code 1 for a missing runtime, and the core is
        // not asked to load.
        const auto folder = h.dir / "disc.cue";
        std::filesystem::create_directories(folder);
        const auto error = domain_error_of([&] { load_any(*h.bridge, c.which, folder); });
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.description(), c.text);
        EXPECT_EQ(h.fake.count("load"), 0);
    }
}

// A count the fake keeps in a static, read through a handle of our own that resets nothing. Only
// meaningful while a bridge holds the file: our handle then shares the bridge's copy.
int fake_static_count(const std::filesystem::path& path, const char* what) {
    // RTLD_NOLOAD returns a handle only when the file is already in the process. Without the flag
    // a closed core would be opened afresh and the count would look valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) {
        ADD_FAILURE() << "the bridge does not hold " << path;
        return -1;
    }
    auto count = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "fakert_count"));
    const int value = count ? count(what) : -1;
    // Gives back just the reference taken above; the bridge's own keeps the file loaded.
    // Forgetting this would hold the core open and spoil the test that expects fresh statics.
    dlclose(handle);
    return value;
}

TEST(RuntimeLibretroBridgeTest, ClosingTheCoreFileGivesAFreshCoreNextTime) {
    install_firmware();
    TempDir dir;
    const auto game = dir / "game.cue";
    write_file(game, Bytes{0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4});
    for (Which which : {saturn, pcfx, opera, n64, np2kai}) {
        SCOPED_TRACE(kNames[which]);
        const auto path = fake_runtime_path("fresh", kNames[which]);
        {
            // The inner scope ends the first bridge, which has to close the core file. The loader
            // then maps it again for the second bridge with its statics reset. A FakeRuntime on
            // the same path would be one more user of the file, so this test reads the counts
            // without one.
            auto first = make_bridge(which, path);
            load_any(*first, which, game);
            EXPECT_EQ(fake_static_count(path, "load"), 1);
        }
        auto second = make_bridge(which, path);
        // A load count of 0 proves the new mapping; had the file stayed open it would still be 1.
        EXPECT_EQ(fake_static_count(path, "load"), 0);
        EXPECT_EQ(fake_static_count(path, "init"), 1);
        if (which != np2kai) continue;
        // NP2kai starts every game in a reopened core file.
        load_any(*second, which, game);
        // Unloading also leaves a reopened core behind: the load count is back to 0 and init has
        // run once in the new copy.
        static_cast<NP2kaiLibretroCore&>(*second).unloadROM();
        EXPECT_EQ(fake_static_count(path, "load"), 0);
        EXPECT_EQ(fake_static_count(path, "init"), 1);
    }
}

TEST(RuntimeLibretroBridgeTest, CoreFileIsFoundInTheCoresFolderFirst) {
    TempDir dir;
    std::filesystem::create_directories(dir / "cores");
    std::filesystem::copy_file(fake_runtime_path("bridges", "mednafen_saturn"), dir / "cores/mednafen_saturn_libretro.so");
    // Replaces the list of folders to search. Copying the fake there under the expected file name
    // lets the constructor without a path find it.
    set_libretro_core_search_override({dir / "cores"});
    {
        BeetleSaturnLibretroCore bridge;
        EXPECT_TRUE(bridge.isInitialized());
        EXPECT_EQ(bridge.runtimePath(), dir / "cores/mednafen_saturn_libretro.so");
    }
    // Nowhere: the last folder looked at, so the loader names what it could not open.
    EXPECT_EQ(LibretroCoreLibrary::locate("nothing_here").filename(), "nothing_here_libretro.so");
    EXPECT_EQ(LibretroCoreLibrary::locate("nothing_here").parent_path(), "/usr/lib/x86_64-linux-gnu/libretro");
    // The override is process-wide, so it is set to the folder of fake cores again before the test
    // ends.
    set_libretro_core_search_override({fake_runtime_path("cores", "np2kai").parent_path()});
}

// A filler pattern for the answer slot: what still holds it was not written. It also shows the
// width of a write, since a one-byte true changes the slot to 0xA5A5A501.
constexpr unsigned U = 0xA5A5A5A5u;

// For these commands the core passes a structure or a list, not a single number, so the test below
// has to give them a larger, empty argument.
bool declares_options(unsigned command) {
    return command == RETRO_ENVIRONMENT_SET_VARIABLES || command == RETRO_ENVIRONMENT_SET_CORE_OPTIONS ||
           command == RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL || command == RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2 ||
           command == RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL;
}

TEST(RuntimeLibretroBridgeTest, EnvironmentAnswersFollowEachColumn) {
    // For each command: whether the bridge accepts it, and what the slot holds afterwards, in the
    // three columns. A slot still equal to U means that nothing was written.
    struct Case {
        unsigned command;
        bool answers[3]; // Saturn family, Nintendo 64, PC-98
        unsigned written[3];
    };
    const unsigned exp = RETRO_ENVIRONMENT_EXPERIMENTAL;
    const Case cases[] = {
        {RETRO_ENVIRONMENT_GET_CAN_DUPE, {0, 1, 1}, {U, 0xA5A5A501u, 0xA5A5A501u}},
        {RETRO_ENVIRONMENT_SET_MESSAGE, {1, 1, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_VARIABLES, {0, 0, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS, {1, 1, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, {1, 1, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, {1, 1, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, {1, 1, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, {1, 1, 1}, {0xA5A5A500u, 0xA5A5A500u, 0xA5A5A500u}},
        {RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, {0, 0, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_GET_LANGUAGE, {1, 1, 1}, {0, 0, 0}},
        {RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS, {0, 0, 1}, {U, U, U}},
        {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, {1, 1, 1}, {2, 2, 2}},
        {RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE, {1, 1, 0}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_MINIMUM_AUDIO_LATENCY, {1, 1, 0}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK, {0, 1, 0}, {U, U, U}},
        {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, {0, 0, 0}, {U, U, U}},
        {RETRO_ENVIRONMENT_SET_ROTATION, {0, 0, 0}, {U, U, U}},
        {47 | exp, {1, 1, 1}, {3, 3, 3}},
        {51 | exp, {1, 1, 0}, {U, U, U}},
    };
    const Which columns[3] = {saturn, n64, np2kai};
    for (int col = 0; col < 3; ++col) {
        Harness h(columns[col]);
        for (const auto& c : cases) {
            if (declares_options(c.command)) {
                // A declaration is read, never written: an empty one of any form.
                std::uint64_t empty[4] = {};
                EXPECT_EQ(h.fake.environment(c.command, empty), c.answers[col]) << "command " << c.command;
                EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0u) << "command " << c.command;
                continue;
            }
            unsigned slot = U;
            EXPECT_EQ(h.fake.environment(c.command, &slot), c.answers[col]) << "command " << c.command << " column " << col;
            EXPECT_EQ(slot, c.written[col]) << "command " << c.command << " column " << col;
        }
        // Null data: answers that must write refuse, except the variable update of the first two columns.
        EXPECT_EQ(h.fake.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, nullptr), col != 2);
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, nullptr));
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, nullptr));
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_GET_VARIABLE, nullptr));
        // A refused lookup must also clear the value, or a core that ignores the result would go
        // on with the stale text.
        retro_variable nullKey{nullptr, "stale"};
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_GET_VARIABLE, &nullKey));
        EXPECT_EQ(nullKey.value, nullptr);
    }
}

TEST(RuntimeLibretroBridgeTest, FoldersLieUnderTheStorageRootAndAreKeptForTheProcess) {
    const auto root = RuntimeHomeEnvironment::storageRoot();
    // The PC-FX core is shown RuntimeSystem, not the System folder where the firmware is
    // installed. Saturn has no assets folder and refuses the request.
    struct Case { Which which; unsigned command; std::optional<std::filesystem::path> expected; } cases[] = {
        {saturn, RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, root / "BeetleSaturn/System"},
        {pcfx, RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, root / "BeetlePCFX/RuntimeSystem"},
        {opera, RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, root / "Opera3DO/Saves"},
        {saturn, RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, std::nullopt},
        {n64, RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, root / "Mupen64PlusNext/Content"},
        {np2kai, RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, root / "NP2kai/Content"},
        {np2kai, RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, root / "NP2kai/System"},
    };
    for (const auto& c : cases) {
        Harness h(c.which);
        const char* first = nullptr;
        const char* second = nullptr;
        EXPECT_EQ(h.fake.environment(c.command, &first), c.expected.has_value());
        // A refused request leaves the pointer null, so it must not be turned into a path.
        if (!c.expected) continue;
        EXPECT_EQ(std::filesystem::path(first), *c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(*c.expected));
        // Moves the storage root for the rest of this pass. The second answer must still be the
        // first one, because the folder is worked out once and then kept.
        ScopedEnv moved("VESTARI_APP_SUPPORT_DIRECTORY", (RuntimeHomeEnvironment::home() / "Elsewhere").string());
        EXPECT_TRUE(h.fake.environment(c.command, &second));
        // Compares the pointers, not the text: a core may hold on to the string it was given, so
        // the same storage has to stay valid.
        EXPECT_EQ(first, second); // the same kept text
    }
}

TEST(RuntimeLibretroBridgeTest, OptionTablesAnswerKnownKeysOnly) {
    // The last two rows expect no answer: one asks Saturn for a key of the PC-FX table, the other
    // changes the case of a known key, and the lookup is exact.
    struct Case { Which which; const char* key; std::optional<std::string> value; } cases[] = {
        {saturn, "beetle_saturn_region", "Auto Detect"},
        {saturn, "beetle_saturn_trigger_deadzone", "15"},
        {pcfx, "pcfx_mouse_sensitivity", "1.25"},
        {opera, "opera_cpu_overclock", "1.0x (12.50Mhz)"},
        {n64, "mupen64plus-rdp-plugin", "angrylion"},
        {n64, "mupen64plus-FrameDuping", "False"},
        {np2kai, "np2kai_model", "PC-9801VX"},
        {np2kai, "np2kai_drive", "FDD2"}, // before any drive was chosen
        {saturn, "pcfx_mouse_sensitivity", std::nullopt},
        {n64, "mupen64plus-framedupinG", std::nullopt},
    };
    for (const auto& c : cases) {
        Harness h(c.which);
        h.fake.declareTable(option_table(c.which), RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL);
        // The drive option is declared on top of the table. Its declared default is FDD1, so the
        // expected FDD2 shows that the bridge answers with its own drive choice.
        if (c.which == np2kai) h.fake.addOption("np2kai_drive", "FDD1", "FDD1|FDD2");
        h.fake.declareOptions(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL);
        EXPECT_EQ(h.fake.variable(c.key), c.value) << c.key;
    }
}

const unsigned kDeclarationForms[] = {RETRO_ENVIRONMENT_SET_VARIABLES, RETRO_ENVIRONMENT_SET_CORE_OPTIONS,
                                      RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2,
                                      RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL};

// Traits are static, so they can be read without opening a core.
const LibretroBridgeTraits& traits_of(Which which) {
    switch (which) {
    case saturn: return BeetleSaturnLibretroCore::traits();
    case pcfx: return BeetlePCFXLibretroCore::traits();
    case opera: return Opera3DOLibretroCore::traits();
    case n64: return Mupen64PlusNextLibretroCore::traits();
    default: return NP2kaiLibretroCore::traits();
    }
}

bool is_plugin_option(Which which, const char* key) {
    // The keys are C strings from different tables, so their text is compared and not their
    // addresses.
    for (const char* plugin : traits_of(which).pluginOptions)
        if (std::string(plugin) == key) return true;
    return false;
}

// Lines the host logged about options.
std::vector<std::string> option_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    // Other output on stderr is skipped, so unrelated log lines can't disturb the count of
    // warnings.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[cores] [options] ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(RuntimeLibretroBridgeTest, EveryTableIsAnsweredOnlyWithWhatTheCoreDeclaredInAnyForm) {
    for (Which which : {saturn, pcfx, opera, n64, np2kai}) {
        const LibretroOptionTable& table = option_table(which);
        const std::string file = std::string(kNames[which]) + "_libretro.so";
        for (unsigned form : kDeclarationForms) {
            SCOPED_TRACE(std::string(kNames[which]) + " form " + std::to_string(form));
            {
                // Every value offered: each key gets the table's value, as the bridge always answered.
                Harness h(which);
                h.fake.declareTable(table, form);
                // Queries are queued on the fake before the load and asked while it runs. Answers
                // are read back by index, in the order in which the queries were added.
                for (const auto& [key, value] : table) h.fake.addVariableQuery(key);
                ::testing::internal::CaptureStderr();
                h.load();
                EXPECT_TRUE(option_lines(::testing::internal::GetCapturedStderr()).empty());
                for (std::size_t i = 0; i < table.size(); ++i) {
                    EXPECT_EQ(h.fake.variableAnswer(i), 1) << table[i].first;
                    EXPECT_STREQ(h.fake.variableValue(i), table[i].second) << table[i].first;
                }
            }
            for (const auto& [key, value] : table) {
                // A plugin option without its value stops the load instead of falling back to a
                // default; the next test covers those.
                if (is_plugin_option(which, key)) continue;
                // An ordinary value missing: the core's default, logged once however often it asks.
                Harness h(which);
                // All other keys offer the table's value, so the single warning expected below can
                // only belong to this key.
                for (const auto& [other, otherValue] : table)
                    if (other != key) h.fake.addOption(other, nullptr, otherValue);
                // The default is deliberately not the first value listed, so a bridge that simply
                // took the first one would answer alpha and fail.
                h.fake.addOption(key, "beta", "alpha|beta");
                h.fake.declareOptions(form);
                // Asked twice, to show that the second answer is the same but brings no second log
                // line.
                h.fake.addVariableQuery(key);
                h.fake.addVariableQuery(key);
                ::testing::internal::CaptureStderr();
                h.load();
                const auto lines = option_lines(::testing::internal::GetCapturedStderr());
                // The legacy form names its default first.
                const std::string offered = form == RETRO_ENVIRONMENT_SET_VARIABLES ? "beta, alpha" : "alpha, beta";
                EXPECT_TRUE(h.bridge->isLoaded());
                for (std::size_t i : {0u, 1u}) {
                    EXPECT_EQ(h.fake.variableAnswer(i), 1) << key;
                    EXPECT_STREQ(h.fake.variableValue(i), "beta") << key;
                }
                ASSERT_EQ(lines.size(), 1u) << key;
                EXPECT_EQ(lines[0], "[cores] [options] " + std::string(h.bridge->traits().displayName) +
                                        ": this build of " + file + " has no \"" + value + "\" for \"" + key +
                                        "\" (it offers: " + offered + "); its default \"beta\" is used");
                break; // one ordinary key per bridge and form; the lookup is the same for all
            }
            {
                // A core that declares nothing, or not this key, is answered nothing.
                Harness h(which);
                // Covers both situations: the legacy form declares one unrelated option, while the
                // other forms declare nothing at all.
                if (form == RETRO_ENVIRONMENT_SET_VARIABLES) {
                    h.fake.addOption("unrelated_option", "on", "on|off");
                    h.fake.declareOptions(form);
                }
                for (const auto& [key, value] : table) h.fake.addVariableQuery(key);
                h.load();
                for (std::size_t i = 0; i < table.size(); ++i) {
                    // The table's value must not leak out here. The core has to be told that the
                    // key is unknown, with a null value.
                    EXPECT_EQ(h.fake.variableAnswer(i), 0) << table[i].first;
                    EXPECT_EQ(h.fake.variableValue(i), nullptr) << table[i].first;
                }
            }
        }
    }
}

TEST(RuntimeLibretroBridgeTest, APluginTheCoreBuildLacksStopsTheLoadBeforeTheCoreSeesIt) {
    struct Case { const char* key; const char* offered; const char* expected; } cases[] = {
        {"mupen64plus-rdp-plugin", "gliden64",
         "Mupen64Plus-Next is unavailable: this build of mupen64plus_next_libretro.so has no \"angrylion\" for "
         "\"mupen64plus-rdp-plugin\" (it offers: gliden64)"},
        {"mupen64plus-rsp-plugin", "hle|parallel",
         "Mupen64Plus-Next is unavailable: this build of mupen64plus_next_libretro.so has no \"cxd4\" for "
         "\"mupen64plus-rsp-plugin\" (it offers: hle, parallel)"},
    };
    // Makes sure that a plugin option added to the traits also gets a row here.
    ASSERT_EQ(Mupen64PlusNextLibretroCore::traits().pluginOptions.size(), std::size(cases));
    for (const auto& c : cases) {
        for (unsigned form : kDeclarationForms) {
            SCOPED_TRACE(std::string(c.key) + " form " + std::to_string(form));
            Harness h(n64);
            // The earlier game matters: it shows that a refused load ends with nothing loaded, not
            // with the old game still counted as running.
            h.load(); // a game that was running
            // Only the key under test lacks its value; the others offer what the table asks for.
            // The form loop repeats this for each kind of declaration, so the check can't depend
            // on how the core lists its options.
            for (const auto& [key, value] : Mupen64PlusNextOptionTable())
                h.fake.addOption(key, nullptr, std::string(key) == c.key ? c.offered : value);
            h.fake.declareOptions(form);
            const auto error = domain_error_of([&] { h.load(); });
            EXPECT_EQ(error.domain(), "Vestari.Mupen64PlusNext");
            EXPECT_EQ(error.code(), 1);
            EXPECT_EQ(error.description(), c.expected);
            // The one call belongs to the first game. The options are checked before the core gets
            // to see the second file.
            EXPECT_EQ(h.fake.count("load"), 1) << "retro_load_game is not called for the second game";
            EXPECT_FALSE(h.bridge->isLoaded());
        }
    }
    // Declared with the value: the same core file plays.
    Harness h(n64);
    h.fake.declareTable(Mupen64PlusNextOptionTable(), RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2);
    h.load();
    EXPECT_TRUE(h.bridge->isLoaded());
}

TEST(RuntimeLibretroBridgeTest, LogInterfaceWritesThePrefixAndTheNoisyCoresDropDebugAndInfo) {
    for (Which which : {saturn, n64}) {
        Harness h(which);
        retro_log_callback log{};
        // Asserted because the calls below go through the function pointer this fills in.
        ASSERT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log));
        ::testing::internal::CaptureStderr();
        log.log(RETRO_LOG_INFO, "hello %d\n", 7);
        log.log(RETRO_LOG_WARN, "careful %s\n", "now");
        // A null format must be accepted and print nothing; the expected texts contain no line for
        // it.
        log.log(RETRO_LOG_ERROR, nullptr);
        const std::string out = ::testing::internal::GetCapturedStderr();
        // The number in the prefix is the libretro log level: info is 1, warning 2. The Nintendo
        // 64 bridge drops the info line and keeps the warning.
        if (which == saturn) EXPECT_EQ(out, "[BeetleSaturn:1] hello 7\n[BeetleSaturn:2] careful now\n");
        else EXPECT_EQ(out, "[Mupen64PlusNext:2] careful now\n");
    }
}

TEST(RuntimeLibretroBridgeTest, GeometryTakesNonZeroSidesAndThePC98BridgeRefusesIt) {
    for (Which which : {saturn, np2kai}) {
        Harness h(which);
        h.load();
        // A width of 0 means no change, so Saturn keeps its 320 and takes the new height of 480.
        // PC-98 refuses the command and stays at 640 by 400.
        retro_game_geometry geometry{0, 480, 0, 0, 0};
        EXPECT_EQ(h.fake.environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry), which == saturn);
        EXPECT_EQ(h.bridge->videoWidth(), which == saturn ? 320 : 640);
        EXPECT_EQ(h.bridge->videoHeight(), which == saturn ? 480 : 400);
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_SET_GEOMETRY, nullptr));
    }
}

TEST(RuntimeLibretroBridgeTest, LoadTakesRatesWithDefaultsForMissingValues) {
    Harness h(saturn);
    // Each value is judged alone: the zero height and sample rate become 240 and 44100, while 352
    // and 59.82 are taken as given.
    h.fake.setAVInfo(352, 0, 59.82, 0);
    h.load();
    EXPECT_EQ(h.bridge->videoWidth(), 352);
    EXPECT_EQ(h.bridge->videoHeight(), 240);
    EXPECT_DOUBLE_EQ(h.bridge->frameRate(), 59.82);
    EXPECT_DOUBLE_EQ(h.bridge->sampleRate(), 44100.0);
    Harness p(np2kai);
    // The harness reported zeros throughout, so these are the PC-98 bridge's own defaults.
    p.load();
    EXPECT_DOUBLE_EQ(p.bridge->frameRate(), 56.4);
    EXPECT_EQ(p.bridge->videoWidth(), 640);
}

TEST(RuntimeLibretroBridgeTest, VideoIgnoresTheHardwareMarkerAndKeepsThePicture) {
    Harness h(n64);
    h.load();
    // XRGB8888 comes out as red, green, blue and a full alpha byte: 0x00112233 gives 11 22 33 FF.
    const std::uint32_t pixel = 0x00112233u;
    h.fake.setFrame(&pixel, 1, 1, 4);
    h.bridge->runFrame();
    EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{0x11, 0x22, 0x33, 0xFF}));
    // Kinds 2 and 1 make the fake deliver frames without ordinary pixels. Neither may be read as a
    // picture, and the last real one has to stay.
    h.fake.setFrameKind(2);
    h.bridge->runFrame();
    h.fake.setFrameKind(1);
    h.bridge->runFrame();
    EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{0x11, 0x22, 0x33, 0xFF}));
}

TEST(RuntimeLibretroBridgeTest, PC98PixelsFollowTheRecordedFormat) {
    Harness h(np2kai);
    h.load();
    // Loading has left RGB565 as the recorded format, before this test sends any format command
    // itself.
    EXPECT_EQ(NP2kaiLibretroCore::pixelFormat(), 2);
    // RGB565 with integer division: 31 -> 255, 1 -> 8; green 63 -> 255, 1 -> 4.
    const std::uint16_t pixels[2] = {static_cast<std::uint16_t>((31 << 11) | (1 << 5) | 1),
                                     static_cast<std::uint16_t>((1 << 11) | (63 << 5) | 31)};
    // Two pixels of two bytes each, so the pitch is 4. The first has red 31, green 1, blue 1 and
    // the second red 1, green 63, blue 31.
    h.fake.setFrame(pixels, 2, 1, 4);
    h.bridge->runFrame();
    EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{255, 4, 8, 255, 8, 255, 255, 255}));
    int format = RETRO_PIXEL_FORMAT_0RGB1555;
    // Refusing a format and recording it are separate: the call returns false and the stored value
    // still changes to 0, so it must be set again before the next frame is converted.
    EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
    EXPECT_EQ(NP2kaiLibretroCore::pixelFormat(), 0); // recorded whatever it is
    format = RETRO_PIXEL_FORMAT_XRGB8888;
    EXPECT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
    const std::uint32_t word = 0xFF0A0B0Cu;
    h.fake.setFrame(&word, 1, 1, 4);
    h.bridge->runFrame();
    EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{0x0A, 0x0B, 0x0C, 0xFF}));
    // The Saturn family takes XRGB8888 only.
    Harness s(saturn);
    format = RETRO_PIXEL_FORMAT_RGB565;
    EXPECT_FALSE(s.fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
}

TEST(RuntimeLibretroBridgeTest, RestoreFailuresAllUseCodeFive) {
    for (Which which : {saturn, pcfx, opera, n64, np2kai}) {
        Harness h(which);
        EXPECT_TRUE(h.bridge->serializeState().empty());
        // Before a game is loaded the two directions differ: saving returns an empty state
        // quietly, while restoring throws.
        EXPECT_EQ(domain_error_of([&] { h.bridge->restoreState(Bytes(4, 1)); }).code(), 5); // nothing loaded
        h.load();
        EXPECT_EQ(h.bridge->serializeState(), Bytes(32, 0x5A));
        EXPECT_EQ(domain_error_of([&] { h.bridge->restoreState({}); }).code(), 5);
        // The core reports 32 bytes, so 33 can't be a state of this core and is refused by its
        // size.
        EXPECT_EQ(domain_error_of([&] { h.bridge->restoreState(Bytes(33, 1)); }).code(), 5); // larger than the core's
        // The size is right now but the core itself says no. This must surface as the same error,
        // under the bridge's own domain.
        h.fake.setSerialize(32, false);
        const auto refused = domain_error_of([&] { h.bridge->restoreState(Bytes(32, 1)); });
        EXPECT_EQ(refused.code(), 5);
        EXPECT_EQ(refused.domain(), h.bridge->traits().errorDomain);
        // With the core willing again the same 32 bytes are accepted, so the earlier refusals left
        // the bridge usable.
        h.fake.setSerialize(32, true);
        EXPECT_NO_THROW(h.bridge->restoreState(Bytes(32, 1)));
    }
}

} // namespace
