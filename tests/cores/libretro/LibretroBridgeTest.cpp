// The shared bridge behaviour, proven on every linked bridge against the scripted fake core.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libretro-common/libretro.h>

#include "LibretroTestSupport.h"
#include "cores/FBNeoLibretroCore.h"
#include "cores/GenesisPlusGXLibretroCore.h"
#include "cores/MGBALibretroCore.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/PCSXReARMedLibretroCore.h"
#include "cores/Snes9xLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// FBNeo follows the shared tables; it joins only the option tests.
enum Bridge { nestopia, genplus, mgba, snes9x, pcsx, bridgeCount, fbneo = bridgeCount };
// Indexed by Bridge, so the order must follow the enum. fbneo has the same value as bridgeCount:
// loops that stop at bridgeCount skip it, and the extra last element is its name.
const char* const kFakeNames[bridgeCount + 1] = {"nestopia", "genesis_plus_gx", "mgba", "snes9x", "pcsx_rearmed",
                                                 "fbneo"};

// pcsx has no case of its own here or in the two switches below; it takes the default branch. A
// bridge added to the enum without a case would therefore be treated as pcsx.
std::unique_ptr<LibretroBridge> make_bridge(Bridge which, const std::filesystem::path& path) {
    switch (which) {
    case nestopia: return std::make_unique<NestopiaLibretroCore>(path);
    case genplus: return std::make_unique<GenesisPlusGXLibretroCore>(path);
    case mgba: return std::make_unique<MGBALibretroCore>(path);
    case snes9x: return std::make_unique<Snes9xLibretroCore>(path);
    case fbneo: return std::make_unique<FBNeoLibretroCore>(path);
    default: return std::make_unique<PCSXReARMedLibretroCore>(path);
    }
}

// Loads something each bridge accepts.
void load_any(LibretroBridge& bridge, Bridge which, const std::filesystem::path& disc) {
    // The content is arbitrary, as the fake core's answer to a load is scripted. Most bridges take
    // the bytes; fbneo and pcsx take a path, which is why Harness writes a disc file.
    const Bytes rom(1024, 7);
    // The casts are unchecked: which must be the value the bridge was made with.
    switch (which) {
    case nestopia: static_cast<NestopiaLibretroCore&>(bridge).loadROMData(rom); break;
    case genplus: static_cast<GenesisPlusGXLibretroCore&>(bridge).loadROMData(rom, "", "md"); break;
    case mgba: static_cast<MGBALibretroCore&>(bridge).loadROMData(rom, "gba"); break;
    case snes9x: static_cast<Snes9xLibretroCore&>(bridge).loadROMData(rom); break;
    case fbneo: static_cast<FBNeoLibretroCore&>(bridge).loadROMAtURL(disc); break;
    default: static_cast<PCSXReARMedLibretroCore&>(bridge).loadROMAtURL(disc); break;
    }
}

// One bridge with the fake core it drives, both opened from the same library file. bridge is
// declared last, so it is destroyed first, while the fake core and the temporary folder are still
// there. Initialisation follows the same order: fake needs path, and disc needs dir.
struct Harness {
    explicit Harness(Bridge which)
        // The file stays mapped between harnesses: nothing an earlier one scripted may reach this bridge.
        : which(which), path(fake_core_path("bridges", kFakeNames[which])), fake(path),
          bridge((fake.reset(), make_bridge(which, path))) {
        // The second reset drops what building the bridge recorded, such as the init call, so
        // counts in the tests start at zero.
        fake.reset();
        fake.setAVInfo(256, 224, 60, 48000);
        write_file(disc, Bytes{1, 2, 3});
    }
    void load() { load_any(*bridge, which, disc); }
    Bridge which;
    std::filesystem::path path;
    FakeCore fake;
    TempDir dir;
    std::filesystem::path disc = dir / "game.cue";
    std::unique_ptr<LibretroBridge> bridge;
};

// A pattern that no expected answer equals, so a slot still holding it was not written.
constexpr unsigned kUntouched = 0xA5A5A5A5u;

// What each bridge answers GET_VARIABLE from; the cores that get no answers declare a key of their own.
const LibretroOptionTable& option_table(Bridge which) {
    static const LibretroOptionTable genplusKeys = {{"genesis_plus_gx_system_hw", "auto"}};
    static const LibretroOptionTable mgbaKeys = {{"mgba_solar_sensor_level", "0"}};
    // genplus and mgba have no answers to offer. Their one key is declared by the fake core just
    // so that a refusal cannot be put down to an undeclared key.
    switch (which) {
    case nestopia: return NestopiaLibretroCore::options();
    case genplus: return genplusKeys;
    case mgba: return mgbaKeys;
    case snes9x: return Snes9xLibretroCore::options();
    case fbneo: return FBNeoLibretroCore::options();
    default: return PCSXReARMedLibretroCore::variables();
    }
}

// Each command is sent straight to the bridge's environment callback with no game loaded. Both the
// returned answer and the bytes written are checked, since a bridge can accept a command without
// writing.
TEST(LibretroBridgeTest, EnvironmentAnswersFollowEachBridgesTable) {
    struct Case {
        unsigned command;
        bool answers[bridgeCount];
        unsigned written[bridgeCount]; // what lands in a 32-bit answer slot
    };
    const unsigned U = kUntouched;
    // Columns follow the Bridge order. GET_LANGUAGE, for example, is answered by snes9x alone,
    // which writes 0; the other four slots keep the pattern. GET_VARIABLE_UPDATE writes a one-byte
    // false, so on a little-endian machine 0xA5A5A5A5 becomes 0xA5A5A500: a bridge that wrote a
    // full word would leave 0 and fail.
    const Case cases[] = {
        {RETRO_ENVIRONMENT_SET_MESSAGE, {1, 1, 1, 1, 1}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_SET_ROTATION, {0, 0, 0, 0, 0}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_GET_CAN_DUPE, {0, 0, 0, 0, 0}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE, {0, 0, 0, 0, 0}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_GET_LOG_INTERFACE, {0, 0, 0, 0, 0}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, {1, 1, 1, 1, 1}, {0xA5A5A500u, 0xA5A5A500u, 0xA5A5A500u, 0xA5A5A500u, 0xA5A5A500u}},
        {RETRO_ENVIRONMENT_SET_SUBSYSTEM_INFO, {0, 0, 0, 1, 0}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_GET_LANGUAGE, {0, 0, 0, 1, 0}, {U, U, U, 0, U}},
        {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, {1, 1, 1, 1, 0}, {2, 2, 2, 2, U}},
        {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, {1, 1, 1, 1, 0}, {1, 1, 1, 1, U}},
        {RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, {0, 0, 0, 0, 1}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK, {0, 0, 0, 0, 1}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, {0, 0, 0, 1, 0}, {U, U, U, 3, U}},
        {RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, {1, 1, 1, 1, 1}, {U, U, U, U, U}},
        {81 | RETRO_ENVIRONMENT_EXPERIMENTAL, {0, 0, 1, 0, 0}, {U, U, 48000, U, U}},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, {1, 1, 1, 1, 1}, {U, U, U, U, U}},
        {RETRO_ENVIRONMENT_SET_GEOMETRY, {1, 1, 1, 1, 1}, {U, U, U, U, U}},
    };
    for (int b = 0; b < bridgeCount; ++b) {
        Harness h(static_cast<Bridge>(b));
        for (const Case& c : cases) {
            // This command is kept apart because a declaration holds pointers for the bridge to
            // follow, and the filled slot would give it wild ones.
            if (c.command == RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2) {
                // A declaration is read, never written: an empty one.
                retro_core_options_v2 empty{};
                EXPECT_EQ(h.fake.environment(c.command, &empty), c.answers[b]) << kFakeNames[b];
                EXPECT_EQ(empty.definitions, nullptr);
                continue;
            }
            unsigned slot[4] = {U, U, U, U};
            EXPECT_EQ(h.fake.environment(c.command, slot), c.answers[b]) << kFakeNames[b] << " command " << c.command;
            EXPECT_EQ(slot[0], c.written[b]) << kFakeNames[b] << " command " << c.command;
        }
        // Answers that write skip a null pointer but still answer.
        EXPECT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, nullptr));
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, nullptr));
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_GET_VARIABLE, nullptr));
        // Nothing for an unknown command.
        EXPECT_FALSE(h.fake.environment(9999, nullptr));
    }
}

TEST(LibretroBridgeTest, OptionTablesAnswerTheirOwnKeysOnly) {
    struct Case {
        Bridge bridge;
        const char* key;
        const char* value; // null: refused
    };
    // Keys are compared exactly: one extra letter or a capital N is enough for a refusal. genplus
    // and mgba refuse even the key their core declares.
    const Case cases[] = {
        {nestopia, "nestopia_palette", "cxa2025as"},
        {nestopia, "nestopia_ram_power_state", "0x00"},
        {nestopia, "nestopia_palettes", nullptr},
        {nestopia, "Nestopia_palette", nullptr},
        {snes9x, "snes9x_sndchan_volume_5", "100"},
        {snes9x, "snes9x_sndchan_volume_9", nullptr},
        {snes9x, "snes9x_sndchan_8", "enabled"},
        {snes9x, "snes9x_layer_5", "enabled"},
        {snes9x, "snes9x_show_advanced_av_settings", "disabled"},
        {pcsx, "pcsx_rearmed_drc", "disabled"},
        {pcsx, "pcsx_rearmed_bios", "auto"},
        {genplus, "genesis_plus_gx_system_hw", nullptr},
        {mgba, "mgba_solar_sensor_level", nullptr},
    };
    for (const Case& c : cases) {
        Harness h(c.bridge);
        // The declaration has to come before the load, because the bridge answers from what the
        // core has declared. The queued query is put during the load and its answer read back
        // afterwards.
        h.fake.declareTable(option_table(c.bridge), RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL);
        h.fake.addVariableQuery(c.key);
        h.load();
        EXPECT_EQ(h.fake.variableAnswer(0), c.value ? 1 : 0) << c.key;
        if (c.value) {
            EXPECT_STREQ(h.fake.variableValue(0), c.value) << c.key;
        } else {
            EXPECT_EQ(h.fake.variableValue(0), nullptr) << c.key;
        }
    }
    EXPECT_EQ(Snes9xLibretroCore::options().size(), 48u);
    EXPECT_EQ(NestopiaLibretroCore::options().size(), 34u);
    EXPECT_EQ(PCSXReARMedLibretroCore::variables().size(), 19u);
    Harness h(nestopia);
    // The value starts as "stale" to show that a refusal clears it; a core that ignored the answer
    // would otherwise read an old pointer.
    retro_variable nullKey{nullptr, "stale"};
    EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_GET_VARIABLE, &nullKey));
    EXPECT_EQ(nullKey.value, nullptr);
}

TEST(LibretroBridgeTest, SupportFoldersAreCreatedOnceAndKept) {
    const char* const folders[bridgeCount] = {"", "Genesis Plus GX", "mGBA", "Snes9x", "PCSXReARMed"};
    for (int b = 0; b < bridgeCount; ++b) {
        Harness h(static_cast<Bridge>(b));
        const char* first = nullptr;
        const char* second = nullptr;
        ASSERT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &first));
        ASSERT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &second));
        // Pointers are compared, not text: a core may keep the first one, so a second request must
        // not move the string.
        EXPECT_EQ(first, second);
        auto base = LibretroHomeEnvironment::vestariFolder();
        // nestopia has an empty name and keeps System and Saves directly in the shared folder; the
        // others get a folder of their own.
        if (*folders[b]) base /= folders[b];
        EXPECT_EQ(std::filesystem::path(first), base / "System");
        EXPECT_TRUE(std::filesystem::is_directory(first));
        const char* saves = nullptr;
        ASSERT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &saves));
        EXPECT_EQ(std::filesystem::path(saves), base / "Saves");
        EXPECT_TRUE(std::filesystem::is_directory(saves));
    }
}

TEST(LibretroBridgeTest, FramesConvertByTheAnnouncedPixelFormat) {
    // XRGB8888: the top byte is ignored, alpha is always 255; rows honour the pitch.
    {
        Harness h(genplus);
        h.fake.setPixelFormatRequest(RETRO_PIXEL_FORMAT_XRGB8888);
        h.load();
        EXPECT_EQ(h.fake.pixelFormatAnswer(), 1);
        // Two pixels fill 8 bytes and the pitch is 12, so each row ends in 4 bytes of padding;
        // reading rows back to back would spoil the second. 0x00ABCDEF still gets alpha 255.
        h.fake.frame32({0xFF123456u, 0x00ABCDEFu, 0x80000000u, 0x00FFFFFFu}, 2, 2, 12);
        h.bridge->runFrame();
        EXPECT_EQ(h.bridge->copyFrameRGBA(),
                  (Bytes{0x12, 0x34, 0x56, 255, 0xAB, 0xCD, 0xEF, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
        EXPECT_EQ(h.bridge->videoWidth(), 2);
        EXPECT_EQ(h.bridge->videoHeight(), 2);
    }
    // RGB565 expands each channel with its top bits; 0RGB1555 is refused and the format stays.
    for (Bridge b : {genplus, mgba, snes9x, pcsx}) {
        Harness h(b);
        h.fake.setPixelFormatRequest(RETRO_PIXEL_FORMAT_RGB565);
        h.load();
        EXPECT_EQ(h.fake.pixelFormatAnswer(), 1);
        retro_pixel_format refused = RETRO_PIXEL_FORMAT_0RGB1555;
        EXPECT_FALSE(h.fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &refused));
        EXPECT_EQ(h.bridge->pixelFormat(), 2);
        // 0x8410 holds red 16, green 32 and blue 16. Red and blue become 16 << 3 | 16 >> 2 = 132,
        // green becomes 32 << 2 | 32 >> 4 = 130. Repeating the top bits lets a full five-bit
        // channel reach 255 instead of 248. The pitch of 10 again leaves 4 bytes of padding after
        // three pixels.
        h.fake.frame16({0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410, 0x0000}, 3, 2, 10);
        h.bridge->runFrame();
        EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255,  //
                                                    0, 0, 255, 255, 132, 130, 132, 255, 0, 0, 0, 255}))
            << kFakeNames[b];
    }
    // Nestopia takes XRGB8888 only and reads every frame as it.
    {
        Harness h(nestopia);
        h.fake.setPixelFormatRequest(RETRO_PIXEL_FORMAT_RGB565);
        h.load();
        EXPECT_EQ(h.fake.pixelFormatAnswer(), 0);
        retro_pixel_format xrgb = RETRO_PIXEL_FORMAT_XRGB8888;
        EXPECT_TRUE(h.fake.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &xrgb));
        h.fake.frame32({0x00102030u}, 1, 1, 4);
        h.bridge->runFrame();
        EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{0x10, 0x20, 0x30, 255}));
    }
}

TEST(LibretroBridgeTest, RepeatedEmptyAndHardwareFramesKeepThePreviousPicture) {
    Harness h(snes9x);
    h.fake.setPixelFormatRequest(RETRO_PIXEL_FORMAT_XRGB8888);
    h.load();
    h.fake.frame32({0x00010203u, 0x00040506u}, 2, 1, 8);
    h.bridge->runFrame();
    const Bytes first = h.bridge->copyFrameRGBA();
    for (int kind : {1 /* null */, 2 /* hardware marker */}) {
        h.fake.setFrameKind(kind);
        h.bridge->runFrame();
        EXPECT_EQ(h.bridge->copyFrameRGBA(), first) << "kind " << kind;
        EXPECT_EQ(h.bridge->videoWidth(), 2);
    }
    const std::uint32_t pixel = 0x00FFFFFFu;
    // Sent straight to the video callback: a zero width, then a zero height, each with a valid
    // pointer, so the size check is what rejects them.
    h.fake.video(&pixel, 0, 1, 4);
    h.fake.video(&pixel, 1, 0, 4);
    EXPECT_EQ(h.bridge->copyFrameRGBA(), first);
}

TEST(LibretroBridgeTest, LoadFallsBackToStartingSizeAndRates) {
    struct Case {
        Bridge bridge;
        std::int64_t width, height;
        double rate;
    };
    const Case cases[] = {{nestopia, 256, 224, 48000}, {genplus, 320, 224, 48000}, {mgba, 240, 224, 48000},
                          {snes9x, 256, 224, 32040}, {pcsx, 320, 224, 44100}};
    for (const Case& c : cases) {
        Harness h(c.bridge);
        // Width, frame rate and sample rate are reported as 0 while the height is a real 224. The
        // missing figures are replaced one by one: mgba ends up with a fallback width of 240
        // beside the reported 224.
        h.fake.setAVInfo(0, 224, 0, 0);
        h.load();
        EXPECT_EQ(h.bridge->videoWidth(), c.width) << kFakeNames[c.bridge];
        EXPECT_EQ(h.bridge->videoHeight(), c.height) << kFakeNames[c.bridge];
        EXPECT_EQ(h.bridge->sampleRate(), c.rate) << kFakeNames[c.bridge];
    }
}

TEST(LibretroBridgeTest, AudioIsMixedToMonoFloatsPerFrame) {
    Harness h(nestopia);
    h.load();
    for (int mode : {0 /* batch */, 1 /* one frame at a time */}) {
        // Four stereo frames, each averaged and divided by 32768. The third is (32767 - 32768) / 2
        // = -0.5, giving -0.5 / 32768 = -0.0000152587890625, so the half must survive: integer
        // averaging would lose it. The first reaches exactly -1.
        h.fake.audio({-32768, -32768, 32767, 32767, 32767, -32768, 1000, 3000}, mode);
        h.bridge->runFrame();
        h.bridge->runFrame(); // only the latest frame's samples are kept
        const Bytes bytes = h.bridge->copyAudioFloatMono();
        // Four frames of one 4-byte float make 16 bytes; 32 would mean that the two runs had piled
        // up.
        ASSERT_EQ(bytes.size(), 16u);
        float s[4];
        std::memcpy(s, bytes.data(), 16);
        EXPECT_EQ(s[0], -1.0f);
        EXPECT_EQ(s[1], 0.999969482421875f);
        EXPECT_EQ(s[2], -0.0000152587890625f);
        EXPECT_FLOAT_EQ(s[3], 2000.0f / 32768.0f);
    }
    EXPECT_EQ(h.fake.audioBatch(nullptr, 5), 5u);
}

TEST(LibretroBridgeTest, InputStateAnswersTheWordForPlayerOnesPadOnly) {
    Harness h(pcsx);
    h.load();
    // 0x8001 presses buttons 0 and 15, the two ends of the word. As a signed 16-bit answer it is
    // negative, hence the casts below.
    h.bridge->setInputMask(0x8001);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_MASK), static_cast<std::int16_t>(0x8001));
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 3, 0), 1);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, 1), 0);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, 15), 1);
    // Button 16 lies past the word and reads as released instead of shifting out of range.
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, 16), 0);
    EXPECT_EQ(h.fake.inputState(1, RETRO_DEVICE_JOYPAD, 0, 0), 0);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 0), 0);
    h.bridge->runFrame();
    EXPECT_EQ(h.fake.lastInputWord(), static_cast<std::int16_t>(0x8001));
    // A new load starts with nothing pressed.
    h.load();
    EXPECT_EQ(h.bridge->currentInputMask(), 0);
}

TEST(LibretroBridgeTest, LoadRunsOutsideTheBufferLockSoCallbacksDuringLoadWork) {
    for (Bridge b : {nestopia, genplus, snes9x}) {
        Harness h(b);
        // The fake core asks for the system folder, sends a picture and sends sound from inside
        // its load call, in place of waiting for the first run.
        h.fake.setCallbacksDuringLoad(true);
        h.fake.setPixelFormatRequest(RETRO_PIXEL_FORMAT_XRGB8888);
        h.fake.frame32({0x00FF0000u}, 1, 1, 4);
        h.fake.audio({100, 100});
        h.load(); // would deadlock if the core's callbacks met a held lock
        EXPECT_NE(h.fake.loadSystemDirectory(), nullptr);
        // The picture sent during the load must still be there afterwards, so the buffers may be
        // cleared before the core's load call but not after it.
        EXPECT_EQ(h.bridge->copyFrameRGBA(), (Bytes{255, 0, 0, 255}));
        EXPECT_TRUE(h.bridge->isLoaded());
    }
}

TEST(LibretroBridgeTest, SaveStatesAreCheckedBeforeTheCoreSeesThem) {
    Harness h(genplus);
    EXPECT_TRUE(h.bridge->serializeState().empty()); // nothing loaded
    EXPECT_EQ(h.fake.count("serialize"), 0);
    // Gives 0 for an accepted state and the error's code otherwise, so the checks below read as a
    // table: 3 with no game loaded, 4 for a state that is refused.
    auto code_of = [&](const Bytes& data) {
        try {
            h.bridge->restoreState(data);
            return 0;
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), "Vestari.GenesisPlusGXCore");
            return e.code();
        }
    };
    EXPECT_EQ(code_of(Bytes(8, 1)), 3);
    h.load();
    // The core's state is 64 bytes. An empty state and one of 65 are turned away by the bridge; 64
    // and 10 reach the core, which makes the two unserialize calls counted below.
    h.fake.setSerializeSize(64);
    const Bytes state = h.bridge->serializeState();
    EXPECT_EQ(state.size(), 64u);
    EXPECT_EQ(code_of({}), 4);
    EXPECT_EQ(code_of(Bytes(65, 1)), 4); // larger than the core's state: refused up front
    EXPECT_EQ(h.fake.count("unserialize"), 0);
    EXPECT_EQ(code_of(state), 0);
    EXPECT_EQ(code_of(Bytes(10, 1)), 0); // shorter states are the core's to judge
    EXPECT_EQ(h.fake.count("unserialize"), 2);
    h.fake.setUnserializeResult(false);
    try {
        h.bridge->restoreState(state);
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.description(), "Genesis Plus GX failed to restore this save state.");
    }
    h.fake.setSerializeSize(0);
    EXPECT_TRUE(h.bridge->serializeState().empty());
}

TEST(LibretroBridgeTest, BatteryMemoryIsCopiedAndCutToTheArea) {
    for (Bridge b : {nestopia, genplus, mgba, pcsx}) {
        Harness h(b);
        h.load();
        auto& bridge = *h.bridge;
        auto copy = [&] {
            if (b == nestopia) return static_cast<NestopiaLibretroCore&>(bridge).copySaveRAMData();
            if (b == genplus) return static_cast<GenesisPlusGXLibretroCore&>(bridge).copySaveRAMData();
            if (b == mgba) return static_cast<MGBALibretroCore&>(bridge).copySaveRAMData();
            return static_cast<PCSXReARMedLibretroCore&>(bridge).copySaveRAMData();
        };
        auto write = [&](const Bytes& data) {
            if (b == nestopia) return static_cast<NestopiaLibretroCore&>(bridge).loadSaveRAMData(data);
            if (b == genplus) return static_cast<GenesisPlusGXLibretroCore&>(bridge).loadSaveRAMData(data);
            if (b == mgba) return static_cast<MGBALibretroCore&>(bridge).loadSaveRAMData(data);
            return static_cast<PCSXReARMedLibretroCore&>(bridge).loadSaveRAMData(data);
        };
        EXPECT_TRUE(copy().empty()); // the game has none
        // Set after the load, so the bridge has to ask for the size at the time of each copy or
        // write.
        h.fake.setSaveRAMSize(4);
        // Six bytes into an area of four: 5 and 6 are dropped rather than written past the end.
        write(Bytes{1, 2, 3, 4, 5, 6});
        EXPECT_EQ(copy(), (Bytes{1, 2, 3, 4}));
        write(Bytes{9});
        EXPECT_EQ(copy(), (Bytes{9, 2, 3, 4}));
        write({});
        EXPECT_EQ(copy(), (Bytes{9, 2, 3, 4}));
    }
}

TEST(LibretroBridgeTest, MissingCoreFilesAndEntryPointsMakeTheCoreUnavailable) {
    // Returns the error's text, or "loaded" if nothing was thrown. pcsx numbers this error 1, the
    // other bridges 2.
    auto unavailable_text = [](LibretroBridge& bridge, Bridge which) {
        try {
            load_any(bridge, which, "/nonexistent.cue");
        } catch (const DomainError& e) {
            EXPECT_EQ(e.code(), which == pcsx ? 1 : 2);
            return e.description();
        }
        return std::string("loaded");
    };
    {
        NestopiaLibretroCore bridge(std::filesystem::path("/nonexistent/nestopia_libretro.so"));
        // Building a bridge on a missing file does not throw; the trouble is reported by
        // isAvailable and by the load.
        EXPECT_FALSE(bridge.isAvailable());
        const std::string text = unavailable_text(bridge, nestopia);
        EXPECT_EQ(text.rfind("Nestopia runtime is unavailable: ", 0), 0u) << text;
        EXPECT_NE(text.find("nestopia_libretro.so"), std::string::npos) << text;
    }
    {
        const auto variant = fake_core_path("variants", "no_serialize_size");
        FakeCore fake(variant);
        GenesisPlusGXLibretroCore bridge(variant);
        EXPECT_EQ(unavailable_text(bridge, genplus),
                  "Genesis Plus GX runtime is unavailable: missing required libretro symbols");
        // Entry points are looked up before the core is started, so a core with a required one
        // missing is not initialised.
        EXPECT_EQ(fake.count("init"), 0);
    }
    {
        // Battery memory entry points are needed only by the bridges that expose battery memory; a Nestopia
        // without them still plays its games, keeping no battery memory.
        const auto variant = fake_core_path("variants", "no_get_memory_size");
        FakeCore fake(variant);
        EXPECT_FALSE(MGBALibretroCore(variant).isAvailable());
        EXPECT_FALSE(PCSXReARMedLibretroCore(variant).isAvailable());
        Snes9xLibretroCore snes(variant);
        EXPECT_TRUE(snes.isAvailable());
        EXPECT_NO_THROW(snes.loadROMData(Bytes(64, 1)));
        NestopiaLibretroCore nes(variant);
        EXPECT_TRUE(nes.isAvailable());
        EXPECT_NO_THROW(nes.loadROMData(Bytes(64, 1)));
        nes.loadSaveRAMData(Bytes{1, 2});
        EXPECT_TRUE(nes.copySaveRAMData().empty());
    }
    EXPECT_FALSE(find_libretro_core("vestari_no_such_core").has_value());
    // The override folder is searched first. It holds a snes9x, which is the one returned;
    // nestopia is not found there, so the search goes on to Debian's.
    set_libretro_core_search_override({fake_core_path("cores", "x").parent_path()});
    EXPECT_EQ(find_libretro_core("snes9x"), fake_core_path("cores", "snes9x"));
    EXPECT_EQ(find_libretro_core("nestopia"), debian_core_path("nestopia"));
    set_libretro_core_search_override({});
}

TEST(LibretroBridgeTest, LifecycleStartsOnceAndTearsDown) {
    const auto path = fake_core_path("bridges", "mgba");
    FakeCore fake(path);
    // Reset before the bridge is built, not after as in Harness, because the init call and the
    // first pad choice are among the things counted.
    fake.reset();
    {
        MGBALibretroCore bridge(path);
        EXPECT_EQ(fake.count("init"), 1);
        // Port 0 gets device 1, libretro's standard joypad, as soon as the bridge is built.
        EXPECT_EQ(fake.deviceCalls(), (std::vector<std::pair<unsigned, unsigned>>{{0, 1}}));
        bridge.reset();
        bridge.runFrame();
        EXPECT_EQ(fake.count("reset"), 0); // nothing loaded: nothing called
        EXPECT_EQ(fake.count("run"), 0);
        bridge.loadROMData(Bytes{1}, "gba");
        bridge.loadROMData(Bytes{1}, "gba");
        EXPECT_EQ(fake.count("unload"), 1);
        fake.setLoadResult(false);
        EXPECT_THROW(bridge.loadROMData(Bytes{1}, "gba"), DomainError);
        EXPECT_EQ(fake.count("unload"), 2); // the previous game went first
        EXPECT_FALSE(bridge.isLoaded());
        fake.setLoadResult(true);
        bridge.loadROMData(Bytes{1}, "gba");
        bridge.reset();
        EXPECT_EQ(fake.count("reset"), 1);
    }
    // Three unloads: before the second load, before the refused one, and when the bridge was
    // destroyed. The load after the refusal adds none, since no game was left loaded.
    EXPECT_EQ(fake.count("unload"), 3);
    EXPECT_EQ(fake.count("deinit"), 1);
}

} // namespace

namespace {

// The five libretro commands by which a core can declare its options, the legacy one first.
const unsigned kDeclarationForms[] = {RETRO_ENVIRONMENT_SET_VARIABLES, RETRO_ENVIRONMENT_SET_CORE_OPTIONS,
                                      RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2,
                                      RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL};

// Keeps the option messages and drops whatever else reached stderr, so unrelated log lines do not
// upset the counts.
std::vector<std::string> option_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[cores] [options] ", 0) == 0) lines.push_back(line);
    return lines;
}

} // namespace

// Four bridges and five declaration forms make 20 combinations, each run through three cases:
// everything offered, one value missing, and nothing useful declared. Each case builds a new
// Harness, so no declaration carries over.
TEST(LibretroBridgeTest, EveryTableIsAnsweredOnlyWithWhatTheCoreDeclaredInAnyForm) {
    for (Bridge which : {nestopia, snes9x, pcsx, fbneo}) {
        const LibretroOptionTable& table = option_table(which);
        const std::string file = std::string(kFakeNames[which]) + "_libretro.so";
        for (unsigned form : kDeclarationForms) {
            SCOPED_TRACE(std::string(kFakeNames[which]) + " form " + std::to_string(form));
            {
                // Every value offered: each key gets the table's value, as the bridge always answered.
                Harness h(which);
                // These bridges refuse the legacy form, as they always did, and still read it.
                EXPECT_EQ(h.fake.declareTable(table, form), form == RETRO_ENVIRONMENT_SET_VARIABLES ? 0 : 1);
                // Queries are queued in table order, so answer i belongs to table[i].
                for (const auto& [key, value] : table) h.fake.addVariableQuery(key);
                ::testing::internal::CaptureStderr();
                h.load();
                EXPECT_TRUE(option_lines(::testing::internal::GetCapturedStderr()).empty());
                for (std::size_t i = 0; i < table.size(); ++i) {
                    EXPECT_EQ(h.fake.variableAnswer(i), 1) << table[i].first;
                    EXPECT_STREQ(h.fake.variableValue(i), table[i].second) << table[i].first;
                }
            }
            {
                // An ordinary value missing: the core's default, logged once however often it asks.
                const auto& [key, value] = table[table.size() / 2];
                // The middle key of the table is the one left without the table's value. The
                // others offer theirs, so a log line can only concern this key.
                Harness h(which);
                for (const auto& [other, otherValue] : table)
                    if (other != key) h.fake.addOption(other, nullptr, otherValue);
                // The core offers alpha and beta with beta as its default, neither being the
                // table's value.
                h.fake.addOption(key, "beta", "alpha|beta");
                h.fake.declareOptions(form);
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
            }
            {
                // A core that declares nothing, or not this key, is answered nothing.
                Harness h(which);
                // Four of the forms run with no declaration at all; the legacy one declares an
                // unrelated key, so both ways of not knowing a key are covered.
                if (form == RETRO_ENVIRONMENT_SET_VARIABLES) {
                    h.fake.addOption("unrelated_option", "on", "on|off");
                    h.fake.declareOptions(form);
                }
                for (const auto& [key, value] : table) h.fake.addVariableQuery(key);
                h.load();
                for (std::size_t i = 0; i < table.size(); ++i) {
                    EXPECT_EQ(h.fake.variableAnswer(i), 0) << table[i].first;
                    EXPECT_EQ(h.fake.variableValue(i), nullptr) << table[i].first;
                }
            }
        }
    }
}
