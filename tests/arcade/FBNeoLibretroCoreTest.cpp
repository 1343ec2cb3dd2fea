/*
 * Drives the libretro bridge for arcade sets against a scripted core and checks both sides of the
 * conversation. Most tests follow one path: script the fake, load a small file through
 * `loadError`, run frames, then compare what the bridge hands out with what the fake recorded. The
 * script outlives a load, so loops over cases reset it first, and tests that load twice meet the
 * earlier settings again. The cases cover how log lines become an error message, how pictures are
 * converted and turned, which environment requests are answered, and how states and battery memory
 * move.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArcadeTestSupport.h"
#include "TestZipWriter.h"
#include "cores/FBNeoLibretroCore.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Error.h"
#include "platform/Process.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The bridge is built in SetUp and not in the constructor because gtest's ASSERT macros return
// from the function, which a constructor doesn't allow. It is the last member, so it is destroyed
// before the fake and the temporary folders it was used with.
class FBNeoBridgeTest : public ::testing::Test {
protected:
    FBNeoBridgeTest() : fake(fbneo_fake_path()) { fake.reset(); }
    void SetUp() override {
        bridge = std::make_unique<FBNeoLibretroCore>(fbneo_fake_path());
        ASSERT_TRUE(bridge->isAvailable());
    }
    // The file holds little more than a zip signature and is no readable archive. That is enough
    // here because the scripted core decides the outcome of a load, and only the file's name and
    // path matter to the checks.
    std::filesystem::path set(const std::string& name) {
        const auto path = roms / name;
        write_file(path, std::string("PK\x03\x04 set"));
        return path;
    }
    // The load's error, or none when it succeeded.
    std::optional<DomainError> loadError(const std::filesystem::path& path) {
        // Only DomainError is turned into a value. An exception of another type leaves the helper
        // and fails the test that called it.
        try {
            bridge->loadROMAtURL(path);
            return std::nullopt;
        } catch (const DomainError& e) {
            return e;
        }
    }

    ScopedHome home;
    TempDir roms;
    FBNeoFakeCore fake;
    std::unique_ptr<FBNeoLibretroCore> bridge;
};

struct LogLine {
    int level;
    std::string text;
};

// Builds the log line from which the bridge takes a file name. Index and CRC are the same in each
// line, so lines differ by the name alone.
std::string required(const std::string& name) { return "ROM at index 3 with name " + name + " and CRC 0x1234abcd is required"; }

// The message is chosen from the lines collected during the load, not from the core's yes or no
// alone. In the first case the core accepts the set and the bridge still refuses it, because a
// BIOS file was reported as required. Where two reasons are logged, the more telling one wins
// whatever their order: "not working" is reported although the BIOS line came first.
TEST_F(FBNeoBridgeTest, LoadLogExplainsWhyASetCannotRun) {
    std::vector<std::string> twelve;
    // Twelve names are four more than the message lists, so it ends in "+4 more" after rom8.bin.
    for (int i = 1; i <= 12; ++i) twelve.push_back("rom" + std::to_string(i) + ".bin");
    std::vector<LogLine> twelveLines;
    for (const auto& name : twelve) twelveLines.push_back({1, required(name)});

    struct Case {
        const char* what;
        std::string file;
        std::vector<LogLine> lines;
        bool coreAccepts;
        std::optional<std::string> message; // none: the set loads
    };
    // In the absent parent case three archives are searched for: sfa3u.zip, sfa3.zip and
    // QSound.zip. Two of them are found, as SFA3U.ZIP behind a Windows path and as qsound.zip
    // behind a slash path, so names have to be compared without folder and case. What remains is
    // sfa3.zip, whose line also carries extra spaces and a line end that must not reach the
    // message. In the CPS2 case sfa3.key is logged twice and listed once.
    const std::vector<Case> cases = {
        {"only the Neo Geo BIOS missing, core says yes", "mslug.zip", {{1, required("000-lo.lo")}}, true,
         "Missing Neo Geo BIOS. Import neogeo.zip, then load this game again. Missing BIOS files: 000-lo.lo."},
        {"unknown set named in its own case", "SF2X.zip", {{2, "None of those archives was found"}}, false,
         "FBNeo ROM set \"SF2X\" is not recognized. Arcade sets are matched by zip short name, so rename the zip to "
         "the exact FBNeo set name or use a matching FBNeo romset."},
        {"not working beats BIOS set", "neocd.zip",
         {{1, "Bioses aren't meant to be launched this way"}, {1, "This romset is known but marked as not working"}},
         false, "This FBNeo set is known but marked not working. Try a supported parent set or another clone."},
        {"BIOS set", "neogeo.zip", {{3, "Bioses aren't meant to be launched this way"}}, false,
         "This zip is a BIOS set, not a launchable arcade game."},
        {"driver failed", "kof98.zip", {{3, "Failed initializing driver."}}, false,
         "FBNeo recognized this set but failed to initialize the driver."},
        {"twelve files list eight", "ddtod.zip", twelveLines, false,
         "Known FBNeo set, but this FBNeo version needs missing files: rom1.bin, rom2.bin, rom3.bin, rom4.bin, "
         "rom5.bin, rom6.bin, rom7.bin, rom8.bin, +4 more."},
        {"CPS2 key", "sfa3.zip", {{1, required("sfa3.key")}, {1, required("sz3.03c")}, {1, required("sfa3.key")}}, false,
         "Known FBNeo set, but this FBNeo version needs missing files: sfa3.key, sz3.03c. CPS2 sets must include the "
         "matching .key file inside the zip."},
        {"absent parent", "SFA3U.zip",
         {{1, "Searching all possible locations for romset sfa3u.zip"},
          {1, "Searching all possible locations for romset  sfa3.zip \r\n"},
          {1, "Searching all possible locations for romset QSound.zip"},
          {1, "Romset found at /roms/qsound.zip"},
          {1, "Romset found at C:\\roms\\SFA3U.ZIP"},
          {1, required("sz3.03c")}},
         false,
         "This FBNeo set needs additional parent/BIOS archive(s): sfa3.zip. Import those zip files, then load this "
         "game again. Missing files reported by FBNeo: sz3.03c."},
        {"refused without a reason", "xmcota.zip", {{1, "Loading driver"}}, false,
         "FBNeo ROM set failed to load. Use a matching FBNeo arcade .zip set."},
        {"harmless lines", "ssf2.zip", {{1, "Romset found at /roms/ssf2.zip"}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Logged lines add up in the script, so without this reset a case would also be judged by
        // the lines of the cases before it.
        fake.reset();
        fake.setLoadResult(c.coreAccepts);
        for (const auto& line : c.lines) fake.log(line.level, line.text);
        const auto error = loadError(set(c.file));
        // A case without a message expects a plain success and skips the error checks, which would
        // otherwise read an empty optional.
        if (!c.message) {
            EXPECT_FALSE(error.has_value());
            EXPECT_TRUE(bridge->isLoaded());
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain(), "Vestari.FBNeoCore");
        EXPECT_EQ(error->code(), 2);
        EXPECT_EQ(error->description(), *c.message);
        EXPECT_FALSE(bridge->isLoaded());
        // A set the core accepted is handed back before the refusal.
        EXPECT_EQ(fake.count("unload"), c.coreAccepts ? 1 : 0);
    }
}

// Levels 1 to 3 are kept, 0 and -1 are dropped, so three of the five lines remain and in the order
// they were logged. The 3000 character line is cut to 2047. The list lives as long as the set: it
// can be read after a successful load and is empty after the unload.
TEST_F(FBNeoBridgeTest, LogKeepsInfoAndAboveFormattedAndCut) {
    fake.addLoadLog(0, "debug %s %d", "dropped", 1);
    // Uses both a text and a number argument, which shows that the bridge expands the core's
    // variable arguments and doesn't store the bare format.
    fake.addLoadLog(1, "Searching all possible locations for romset %s (%d)", "sf2.zip", 7);
    fake.addLoadLog(2, "%s", std::string(3000, 'w').c_str(), 0);
    fake.addLoadLog(3, "error %s", "kept", 0);
    fake.addLoadLog(-1, "%s", "below debug", 0);
    ASSERT_FALSE(loadError(set("sf2.zip")));
    const auto lines = bridge->loadLogMessages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Searching all possible locations for romset sf2.zip (7)");
    EXPECT_EQ(lines[1], std::string(2047, 'w'));
    EXPECT_EQ(lines[2], "error kept");
    bridge->unloadROM();
    EXPECT_TRUE(bridge->loadLogMessages().empty());
}

TEST_F(FBNeoBridgeTest, SetLoggingEveryFrameKeepsItsListBounded) {
    fake.log(1, "Loading driver");
    // This line is logged from inside each run, at a level that would be kept during a load. If it
    // were collected there too, the list would grow by 200 entries in the loop below.
    fake.setRunLog(1, "Romset found at /roms/sf2.zip");
    ASSERT_FALSE(loadError(set("sf2.zip")));
    const auto afterLoad = bridge->loadLogMessages();
    for (int i = 0; i < 200; ++i) bridge->runFrame();
    EXPECT_EQ(fake.count("run"), 200);
    EXPECT_EQ(bridge->loadLogMessages(), afterLoad);
    // The next load starts a fresh list, and collects only its own lines.
    fake.log(1, "Second load");
    ASSERT_FALSE(loadError(set("sf2.zip")));
    bridge->runFrame();
    EXPECT_EQ(bridge->loadLogMessages(), (std::vector<std::string>{"Loading driver", "Second load"}));
}

// The announced number counts quarter turns counter-clockwise, taken modulo 4, so 5 is stored as
// 1. Odd values swap width and height. With 1, a source pixel (x, y) lands at (y, W - 1 - x): the
// top right corner (383, 0) goes to (0, 0) and the top left one to (0, 383).
TEST_F(FBNeoBridgeTest, FramesTurnByTheAnnouncedRotation) {
    constexpr unsigned W = 384, H = 224;
    const auto pixels = pattern_frame(W, H);
    struct Case {
        long long announced;
        std::int64_t stored;
        std::size_t width, height;
        // Where the source corners top-left, top-right, bottom-left, bottom-right land.
        std::pair<std::size_t, std::size_t> tl, tr, bl, br;
    };
    // Four corners are enough to tell the four turns from each other and from a mirrored picture,
    // because a mirror image would put at least two of them in the wrong place.
    const std::vector<Case> cases = {
        {0, 0, W, H, {0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}},
        {1, 1, H, W, {0, W - 1}, {0, 0}, {H - 1, W - 1}, {H - 1, 0}},
        {2, 2, W, H, {W - 1, H - 1}, {0, H - 1}, {W - 1, 0}, {0, 0}},
        {3, 3, H, W, {H - 1, 0}, {H - 1, W - 1}, {0, 0}, {0, W - 1}},
        {5, 1, H, W, {0, W - 1}, {0, 0}, {H - 1, W - 1}, {H - 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        fake.reset();
        // Each row is followed by 64 bytes of padding. A bridge that stepped by width * 4 instead
        // of the given pitch would read the lower rows from the wrong place.
        fake.frame32(pixels, W, H, W * 4 + 64);
        fake.setRotationRequest(c.announced);
        ASSERT_FALSE(loadError(set("rotated.zip")));
        // The rotation is known as soon as the load returns, before the first frame has been
        // drawn.
        EXPECT_EQ(bridge->videoRotation(), c.stored);
        bridge->runFrame();
        EXPECT_EQ(bridge->videoWidth(), std::int64_t(c.width));
        EXPECT_EQ(bridge->videoHeight(), std::int64_t(c.height));
        const Bytes frame = bridge->copyFrameRGBA();
        ASSERT_EQ(frame.size(), c.width * c.height * 4);
        EXPECT_EQ(pixel_at(frame, c.width, c.tl.first, c.tl.second), rgba_of(pattern_pixel(0, 0)));
        EXPECT_EQ(pixel_at(frame, c.width, c.tr.first, c.tr.second), rgba_of(pattern_pixel(W - 1, 0)));
        EXPECT_EQ(pixel_at(frame, c.width, c.bl.first, c.bl.second), rgba_of(pattern_pixel(0, H - 1)));
        EXPECT_EQ(pixel_at(frame, c.width, c.br.first, c.br.second), rgba_of(pattern_pixel(W - 1, H - 1)));
    }
    // An unload keeps the rotation; the next load starts upright.
    bridge->unloadROM();
    // The 1 is left from the last case, which announced 5.
    EXPECT_EQ(bridge->videoRotation(), 1);
    fake.setRotationRequest(-1);
    ASSERT_FALSE(loadError(set("upright.zip")));
    EXPECT_EQ(bridge->videoRotation(), 0);
}

TEST_F(FBNeoBridgeTest, PixelFormatsTheCoreMayAnnounce) {
    struct Case {
        int format;
        bool taken;
        std::vector<std::uint16_t> words16; // empty: 32-bit words
        std::vector<std::uint32_t> words32;
        std::uint32_t rgba0, rgba1;
    };
    // The expected words are RGBA bytes read with the lowest byte first, so opaque red is
    // 0xFF0000FF. In the first row 0x7C00 has the five red bits set, and 31 of 31 must widen to
    // 255, not to 248. The last row announces a format the bridge refuses; its picture must still
    // be read as 32-bit XRGB8888.
    const std::vector<Case> cases = {
        {0, true, {0x7C00, 0x001F}, {}, 0xFF0000FF, 0xFFFF0000},     // 0RGB1555 red, blue
        {2, true, {0x07E0, 0xF800}, {}, 0xFF00FF00, 0xFF0000FF},     // RGB565 green, red
        {1, true, {}, {0x000000FF, 0x00FFFFFF}, 0xFFFF0000, 0xFFFFFFFF}, // XRGB8888 blue, white
        {3, false, {}, {0x000000FF, 0x00FFFFFF}, 0xFFFF0000, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        fake.reset();
        fake.setPixelFormatRequest(c.format);
        // Both calls use a pitch of 8 bytes. Two 32-bit pixels fill that exactly, while two 16-bit
        // pixels take 4 bytes and leave 4 of padding.
        if (!c.words16.empty()) fake.frame16(c.words16, 2, 1, 8);
        else fake.frame32(c.words32, 2, 1, 8);
        ASSERT_FALSE(loadError(set("formats.zip")));
        EXPECT_EQ(fake.pixelFormatAnswer(), c.taken ? 1 : 0);
        bridge->runFrame();
        const Bytes frame = bridge->copyFrameRGBA();
        ASSERT_EQ(frame.size(), 8u);
        EXPECT_EQ(pixel_at(frame, 2, 0, 0), c.rgba0);
        EXPECT_EQ(pixel_at(frame, 2, 1, 0), c.rgba1);
    }
}

TEST_F(FBNeoBridgeTest, GeometryRatesAndRepeatedFrames) {
    // A core that reports zeros must not leave the session with an empty picture or a rate of 0,
    // so each value falls back to a default: 384 x 224, 48000 and 60.
    fake.setAVInfo(0, 0, 0, 0);
    fake.frame32(pattern_frame(4, 2), 4, 2, 16);
    ASSERT_FALSE(loadError(set("zero.zip")));
    EXPECT_EQ(bridge->videoWidth(), 384);
    EXPECT_EQ(bridge->videoHeight(), 224);
    EXPECT_EQ(bridge->sampleRate(), 48000.0);
    EXPECT_EQ(bridge->frameRate(), 60.0);
    bridge->runFrame();
    const Bytes first = bridge->copyFrameRGBA();
    // The picture has the size of the delivered frame, 4 x 2, and not the size assumed from the
    // zero geometry.
    ASSERT_EQ(first.size(), 4u * 2 * 4);
    // The core may repeat frames: a null frame keeps the last picture.
    bool canDupe = false;
    EXPECT_TRUE(fake.environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &canDupe));
    EXPECT_TRUE(canDupe);
    // From here on the fake delivers null frames, so the comparison below holds only if the bridge
    // keeps its own copy of the picture.
    fake.setFrameKind(1);
    bridge->runFrame();
    EXPECT_EQ(bridge->copyFrameRGBA(), first);

    // Loads over a set that is still loaded. Size, rates and picture must all come from the new
    // load, with nothing carried over.
    fake.setAVInfo(320, 240, 59.1856, 44100);
    ASSERT_FALSE(loadError(set("rates.zip")));
    EXPECT_EQ(bridge->videoWidth(), 320);
    EXPECT_EQ(bridge->sampleRate(), 44100.0);
    EXPECT_EQ(bridge->frameRate(), 59.1856);
    EXPECT_TRUE(bridge->copyFrameRGBA().empty()); // a load starts without a picture
}

TEST_F(FBNeoBridgeTest, EnvironmentAnswers) {
    const auto path = set("sf2ce.zip");
    fake.declareTable(FBNeoLibretroCore::options(), RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL);
    // The fake asks for these keys during the load, and the answers are read back by index, so the
    // order here must match `expected` below. The unknown key sits before a known one to show that
    // a refused query doesn't spoil the next.
    for (const char* key : {"fbneo-neogeo-mode", "fbneo-lightgun-crosshair-emulation", "fbneo-allow-depth-32",
                            "fbneo-unknown", "fbneo-samplerate"})
        fake.addVariableQuery(key);
    ASSERT_FALSE(loadError(path));
    EXPECT_EQ(fake.loadContentAnswer(), 1);
    // The folder given to the core is the one that holds the zip. It has to be available while the
    // load runs, because the core looks there for parent and BIOS archives.
    EXPECT_EQ(std::string(fake.loadContentDirectory()), roms.path().string());
    EXPECT_EQ(std::string(fake.lastPath()), path.string());
    // The set is handed over by path alone, without its bytes, so the core opens the archive
    // itself.
    EXPECT_TRUE(fake.lastDataNull());
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "DIPSWITCH"}, {1, "hide with lightgun device"}, {1, "enabled"}, {0, ""}, {1, "48000"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fake.variableAnswer(i), expected[i].first) << i;
        // A refused query leaves a null value, and building a std::string from null is undefined,
        // so null is turned into an empty text before the comparison.
        const char* value = fake.variableValue(i);
        EXPECT_EQ(value ? std::string(value) : std::string(), expected[i].second) << i;
    }
    EXPECT_EQ(FBNeoLibretroCore::options().size(), 20u);
    // The content folder stays after the set is unloaded.
    bridge->unloadROM();
    const char* content = nullptr;
    EXPECT_TRUE(fake.environment(RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY, &content));
    EXPECT_EQ(std::string(content), roms.path().string());
    // A request that needs a place to write its answer is refused when that place is null. The
    // display callback below is accepted with null, as there is nothing to write.
    EXPECT_FALSE(fake.environment(RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY, nullptr));

    // Starts at a value that is not the answer, so the 0 below proves that the bridge wrote it. In
    // libretro 0 stands for English.
    unsigned language = 99;
    EXPECT_TRUE(fake.environment(RETRO_ENVIRONMENT_GET_LANGUAGE, &language));
    EXPECT_EQ(language, 0u);
    EXPECT_TRUE(fake.environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK, nullptr));
    EXPECT_FALSE(fake.environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, nullptr));
    EXPECT_FALSE(fake.environment(RETRO_ENVIRONMENT_SET_ROTATION, nullptr));
    EXPECT_FALSE(fake.environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, nullptr));
    int format = 3;
    EXPECT_FALSE(fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
}

TEST_F(FBNeoBridgeTest, SupportFoldersLieUnderTheStorageRootWhereTheStoreImportsTheBIOS) {
    TempDir root;
    // The bridge already exists when the variable is set, so the folders below match only if they
    // are worked out on request and not fixed when the bridge is built.
    ScopedEnv support("VESTARI_APP_SUPPORT_DIRECTORY", root.path().string());
    // The store's Neo Geo BIOS import, under the overridden root.
    TempDir downloads;
    const auto bios = downloads / "neogeo.zip";
    mame::standin::write_zip(bios.string(), mame::standin::named({"000-lo.lo", "sfix.sfix"}));
    ROMLibraryStore store;
    store.importFBNeoBIOS(bios);

    const char* system = nullptr;
    const char* saves = nullptr;
    ASSERT_TRUE(fake.environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system));
    ASSERT_TRUE(fake.environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &saves));
    EXPECT_EQ(std::filesystem::path(system), root.path() / "FBNeo" / "System");
    EXPECT_EQ(std::filesystem::path(saves), root.path() / "FBNeo" / "Saves");
    // This ties the two halves together: the store writes the BIOS, the core reads it from the
    // system folder, and both must mean the same place.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(system) / "neogeo.zip"));
}

TEST_F(FBNeoBridgeTest, CallbacksInsideLoadAndRunDoNotWait) {
    // The core draws, plays, logs, turns and asks for folders from inside the load and the frame,
    // while the bridge holds its core lock.
    fake.setCallbacksDuringLoad(true);
    fake.frame32(pattern_frame(8, 4), 8, 4, 32);
    fake.audio({100, 100, -100, -100});
    fake.log(1, "Romset found at /roms/sf2.zip");
    fake.setRotationRequest(3);
    // Announced while the frame runs, after 3 was taken at the load. The later value counts: 2 is
    // a half turn, so the width stays 8, where the earlier 3 would have made it 4.
    fake.setRunRotationRequest(2);
    fake.setRunLog(2, "frame");
    ASSERT_FALSE(loadError(set("sf2.zip")));
    EXPECT_NE(fake.loadSystemDirectory(), nullptr);
    bridge->setInputMask(0x0101);
    bridge->runFrame();
    EXPECT_EQ(fake.lastInputWord(), 0x0101);
    EXPECT_EQ(bridge->videoRotation(), 2);
    EXPECT_EQ(bridge->videoWidth(), 8);
    // The four scripted values are two stereo pairs, and each pair becomes one sample.
    EXPECT_EQ(bridge->copyAudioSamples().size(), 2u);
}

TEST_F(FBNeoBridgeTest, StatesAndBatteryMemory) {
    try {
        bridge->restoreState(Bytes(8, 1));
        ADD_FAILURE() << "restored without a set";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.description(), "No FBNeo ROM is loaded.");
    }
    // Without a set, saving gives an empty state, whereas restoring throws. Callers have to check
    // a saved state for emptiness.
    EXPECT_TRUE(bridge->serializeState().empty());
    fake.setSerializeSize(64);
    fake.setSaveRAMSize(16);
    ASSERT_FALSE(loadError(set("sf2.zip")));
    const Bytes state = bridge->serializeState();
    EXPECT_EQ(state.size(), 64u);
    EXPECT_NO_THROW(bridge->restoreState(state));
    EXPECT_EQ(fake.count("unserialize"), 1);
    // Bytes from elsewhere (save sync) never reach the core beyond its own state size.
    for (const Bytes& bad : {Bytes{}, Bytes(65, 7)}) {
        try {
            bridge->restoreState(bad);
            ADD_FAILURE() << "restored " << bad.size() << " bytes";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.code(), 4);
            EXPECT_EQ(e.description(), "FBNeo failed to restore this save state.");
        }
    }
    EXPECT_EQ(fake.count("unserialize"), 1);
    EXPECT_EQ(fake.lastUnserializeSize(), 64u);

    // Writes straight into the fake's memory, so the copy below shows that the bridge reads the
    // battery memory as it is now. The way back is checked at index 15, the last of the 16 bytes.
    fake.saveRAM()[0] = 0x5A;
    const Bytes ram = bridge->copySaveRAMData();
    ASSERT_EQ(ram.size(), 16u);
    EXPECT_EQ(ram[0], 0x5A);
    bridge->loadSaveRAMData(Bytes(16, 0x33));
    EXPECT_EQ(fake.saveRAM()[15], 0x33);
}

TEST(FBNeoBridgeMissing, LoadsFailWithoutTheCoreFile) {
    ScopedHome home;
    TempDir empty;
    // The override is needed only while the bridge is built. It is cleared right afterwards, and
    // the error message still names this folder, so the search and its list of folders belong to
    // the construction.
    set_libretro_core_search_override({empty.path()});
    FBNeoLibretroCore bridge;
    set_libretro_core_search_override({});
    EXPECT_FALSE(bridge.isAvailable());
    const auto set = empty / "sf2.zip";
    write_file(set, std::string("PK"));
    try {
        bridge.loadROMAtURL(set);
        ADD_FAILURE() << "loaded without a core";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.description(), "FBNeo runtime is unavailable: fbneo_libretro.so was not found in the cores folders (" +
                                       empty.path().string() + ", " + (executable_directory() / "cores").string() +
                                       ", /usr/lib/x86_64-linux-gnu/libretro)");
    }
    // No path and an empty path are treated alike. Both give code 1 although the core file is
    // absent too, so the path is checked before the runtime.
    for (const std::optional<std::filesystem::path>& url : {std::optional<std::filesystem::path>{},
                                                            std::optional<std::filesystem::path>{""}}) {
        try {
            bridge.loadROMAtURL(url);
            ADD_FAILURE();
        } catch (const DomainError& e) {
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.description(), "Missing FBNeo ROM path.");
        }
    }
}

} // namespace
