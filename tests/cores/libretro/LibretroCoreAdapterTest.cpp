// The adapters over the linked bridges: button words, frames, resampling, errors, factory rows.
#include <gtest/gtest.h>

#include <cmath>

#include "LibretroTestSupport.h"
#include "cores/GenesisPlusGXCore.h"
#include "cores/LibretroCoreFactory.h"
#include "cores/MGBACore.h"
#include "cores/NestopiaNESCore.h"
#include "cores/PCSXReARMedCore.h"
#include "cores/Snes9xCore.h"
#include "platform/Process.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Builds the expected word by setting one bit per listed number, so bits({1, 3}) is 2 + 8 = 10.
// Numbers must stay within 0 to 15, as the cast back to 16 bits drops anything higher.
std::uint16_t bits(std::initializer_list<int> numbers) {
    std::uint16_t w = 0;
    for (int n : numbers) w = static_cast<std::uint16_t>(w | (1u << n));
    return w;
}

TEST(LibretroCoreAdapterTest, ButtonWordsFollowEachAdaptersTable) {
    struct Row {
        const char* name;
        const RetroPadLayout& layout;
        int a, b, x, y, l, r, start, select; // -1: sets nothing
    };
    // Numbers are libretro RetroPad ids: 0 B, 1 Y, 2 Select, 3 Start, 8 A, 9 X, 10 L, 11 R. Ids 4
    // to 7 are the d-pad, which has no column here and is added in the all-buttons check.
    const Row rows[] = {
        {"NestopiaNESCore", retropad_layouts::nestopia, 8, 0, 8, 0, -1, -1, 3, 2},
        {"GenesisPlusGXCore", retropad_layouts::genesisPlusGX, 1, 0, 9, 8, 10, 11, 3, 2},
        {"MGBACore", retropad_layouts::mgba, 8, 0, 8, 0, 10, 11, 3, 2},
        {"Snes9xCore", retropad_layouts::snes9x, 8, 0, 9, 1, 10, 11, 3, 2},
        {"PCSXReARMedCore", retropad_layouts::pcsxReARMed, 8, 0, 9, 1, 10, 11, 3, 2},
        {"BeetleSaturnCore", retropad_layouts::beetleSaturn, 0, 8, 1, 9, 10, 11, 3, -1},
        {"BeetlePCFXCore", retropad_layouts::beetlePCFX, 8, 0, 9, 1, 10, 11, 3, 2},
        {"Opera3DOCore", retropad_layouts::opera3DO, 1, 0, 8, 2, 10, 11, 3, 2},
        {"N64Core", retropad_layouts::n64, 0, 1, -1, -1, 10, 11, 3, 2},
    };
    for (const Row& row : rows) {
        // Same order as the buttons array below; the loop pairs the two by index, so a change to
        // one must be made in the other.
        const int expected[] = {row.a, row.b, row.x, row.y, row.l, row.r, row.start, row.select};
        const ControllerButton buttons[] = {ControllerButton::a, ControllerButton::b, ControllerButton::x,
                                            ControllerButton::y, ControllerButton::l, ControllerButton::r,
                                            ControllerButton::start, ControllerButton::select};
        std::uint16_t all = 0;
        for (int i = 0; i < 8; ++i) {
            ControllerState s;
            s.set(buttons[i], true);
            // The -1 case has to be caught before bits(), because shifting by a negative count is
            // undefined.
            const std::uint16_t want = expected[i] < 0 ? 0 : bits({expected[i]});
            EXPECT_EQ(row.layout.word(s), want) << row.name << " " << controller_button::rawValue(buttons[i]);
            all = static_cast<std::uint16_t>(all | want);
        }
        ControllerState every;
        for (ControllerButton b : controller_button::allCases()) every.set(b, true);
        if (std::string(row.name) != "N64Core") {
            // Two buttons sharing an id must leave its bit set. For Nestopia the ids 8, 0, 8, 0,
            // 3, 2 combine to 0x10D, and the d-pad adds 0xF0, giving 0x1FD.
            EXPECT_EQ(row.layout.word(every), all | bits({4, 5, 6, 7})) << row.name; // never cancel
        }
    }
    ControllerState dpad;
    dpad.up = dpad.left = true;
    EXPECT_EQ(retropad_layouts::snes9x.word(dpad), bits({4, 6}));
    ControllerState ax;
    ax.a = ax.x = true;
    EXPECT_EQ(retropad_layouts::nestopia.word(ax), bits({8}));
    ControllerState saturn;
    saturn.y = saturn.select = true;
    // Select has no id in this layout, so only Y's bit 9 remains.
    EXPECT_EQ(retropad_layouts::beetleSaturn.word(saturn), bits({9}));
    ControllerState sticks;
    sticks.leftStickX = 1.0f;
    sticks.physicalLeftShoulderPressed = true;
    // Stick position and the physical shoulder flag are separate from the digital buttons and add
    // no bits to the word.
    EXPECT_EQ(retropad_layouts::genesisPlusGX.word(sticks), 0);
}

// One adapter over a bridge on the fake core.
template <class Adapter, class Bridge>
struct Rig {
    // The fake and the bridge are given the same library path, so what a test sets through the
    // fake shows up in what the bridge reads. The defaults (256x224, 59.5 fps, 38400 Hz) are in
    // place before a test calls load; tests needing others override them first.
    explicit Rig(const char* fakeName, ConsoleKind console)
        : path(fake_core_path("bridges", fakeName)), fake(path), bridge(path), adapter(console, bridge) {
        fake.reset();
        fake.setAVInfo(256, 224, 59.5, 38400);
    }
    // Declaration order matters: members are constructed top to bottom, so the path exists before
    // the fake and bridge use it, and the bridge before the adapter. Destruction runs in reverse,
    // so the adapter goes before its bridge.
    std::filesystem::path path;
    FakeCore fake;
    Bridge bridge;
    Adapter adapter;
};

TEST(LibretroCoreAdapterTest, InputReachesTheCoreForPlayerZeroOnly) {
    Rig<Snes9xCore, Snes9xLibretroCore> rig("snes9x", ConsoleKind::snes);
    rig.adapter.load(Bytes(64, 1), std::nullopt);
    ControllerState s;
    s.y = s.start = true;
    rig.adapter.setControllerState(s, 0);
    ControllerState other;
    other.a = true;
    rig.adapter.setControllerState(other, 1);
    rig.adapter.stepFrame();
    // Y is id 1 and Start id 3, giving 10. Had player 1's A leaked in, bit 8 would add 256.
    EXPECT_EQ(rig.fake.lastInputWord(), static_cast<std::int16_t>(bits({1, 3})));
}

TEST(LibretroCoreAdapterTest, StepFrameReturnsTheBridgePictureOrZerosOfItsSize) {
    Rig<NestopiaNESCore, NestopiaLibretroCore> rig("nestopia", ConsoleKind::nes);
    // A reported width of 0 exercises the fallback: the blank frame below is 256 wide, while the
    // height still comes from the core's 224.
    rig.fake.setAVInfo(0, 224, 60, 44100);
    rig.adapter.load(Bytes(64, 1), std::nullopt);
    EmulatorFrame frame = rig.adapter.stepFrame(); // no picture yet
    EXPECT_EQ(frame.width(), 256);
    EXPECT_EQ(frame.height(), 224);
    EXPECT_EQ(frame.pixels(), Bytes(256u * 224u * 4u, 0));
    EXPECT_EQ(frame.pixelFormat, EmulatorFramePixelFormat::rgba8);
    EXPECT_FALSE(frame.isVerticallyFlipped);
    EXPECT_FALSE(frame.sourceFrameID.has_value());

    // The last argument is the row pitch in bytes: 2 pixels of 4 bytes. Each XRGB word comes out
    // as R, G, B with alpha forced to 255.
    rig.fake.frame32({0x00112233u, 0x00445566u}, 2, 1, 8);
    // Two stereo pairs become two mono floats, scaled by 32768: 16384 gives 0.5.
    rig.fake.audio({16384, 16384, -16384, -16384});
    frame = rig.adapter.stepFrame();
    EXPECT_EQ(frame.width(), 2);
    EXPECT_EQ(frame.height(), 1);
    EXPECT_EQ(frame.pixels(), (Bytes{0x11, 0x22, 0x33, 255, 0x44, 0x55, 0x66, 255}));
    EXPECT_EQ(frame.audioSamples(), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(frame.audioChannelCount, 1);
    EXPECT_EQ(rig.adapter.audioSampleRate(), 44100);
    // The core reported 60, so this adapter answers with its own fixed rate; the Genesis adapter,
    // tested further down, passes on the core's figure.
    EXPECT_EQ(rig.adapter.nominalFrameRate(), 60.0988);
    EXPECT_TRUE(rig.adapter.saveRAMData().empty());

    // A float takes 4 bytes and an incomplete tail is dropped: 3 bytes give no sample, 9 bytes
    // give two.
    EXPECT_EQ(LibretroCoreAdapter::samplesFromBytes(Bytes{1, 2, 3}).size(), 0u);
    EXPECT_EQ(LibretroCoreAdapter::samplesFromBytes(Bytes(9, 0)).size(), 2u);
}

// Ten pairs at 38400 Hz become 10 * 48000 / 38400 = 12.5 samples at 48000 Hz. The Genesis adapter
// rounds that to 13, the Snes9x one truncates to 12.
TEST(LibretroCoreAdapterTest, ResamplingAdaptersRoundOrTruncateTheCount) {
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 10; ++i) {
        // Both channels carry the same ramp, so the mono value of pair i is i * 1000 and a
        // sample's origin can be read from its value.
        stereo.push_back(static_cast<std::int16_t>(i * 1000));
        stereo.push_back(static_cast<std::int16_t>(i * 1000));
    }
    Rig<GenesisPlusGXCore, GenesisPlusGXLibretroCore> gen("genesis_plus_gx", ConsoleKind::md);
    Rig<Snes9xCore, Snes9xLibretroCore> snes("snes9x", ConsoleKind::snes);
    gen.adapter.load(Bytes(64, 1), std::nullopt);
    snes.adapter.load(Bytes(64, 1), std::nullopt);
    gen.fake.audio(stereo);
    snes.fake.audio(stereo);
    EXPECT_EQ(gen.adapter.stepFrame().audioSamples().size(), 13u);
    EXPECT_EQ(snes.adapter.stepFrame().audioSamples().size(), 12u);
    EXPECT_EQ(gen.adapter.audioSampleRate(), 48000);
    // The final input sample is kept so the next frame can interpolate from it.
    EXPECT_FLOAT_EQ(*gen.adapter.lastInputSample(), 9000.0f / 32768.0f);

    // The carried sample leads the next frame's source.
    const auto next = snes.adapter.stepFrame().audioSamples();
    // The ramp itself starts at 0, so 9000 at the front can only have come from the previous
    // frame.
    EXPECT_FLOAT_EQ(next.front(), 9000.0f / 32768.0f);

    // Reset, load and restoring a state each break the audio stream, so each must forget the
    // carried sample; otherwise old sound would blend into the new.
    gen.adapter.reset();
    EXPECT_FALSE(gen.adapter.lastInputSample().has_value());
    snes.adapter.load(Bytes(64, 1), std::nullopt);
    EXPECT_FALSE(snes.adapter.lastInputSample().has_value());
    // Refills the carried sample that reset cleared; without this step the check after
    // restoreState would pass trivially.
    gen.adapter.stepFrame();
    gen.fake.setSerializeSize(16);
    gen.adapter.restoreState(gen.adapter.serializeState());
    EXPECT_FALSE(gen.adapter.lastInputSample().has_value());

    // Near-equal rates pass through; only the carried sample moves.
    gen.fake.setAVInfo(256, 224, 60, 48000);
    gen.adapter.load(Bytes(64, 1), std::nullopt);
    // Source and target are only 40 Hz apart, so ten samples come out as ten, and index 3 still
    // holds 3000 instead of being shifted by the carried sample.
    gen.adapter.setAudioSampleRate(48040);
    const auto passed = gen.adapter.stepFrame().audioSamples();
    ASSERT_EQ(passed.size(), 10u);
    EXPECT_FLOAT_EQ(passed[3], 3000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(*gen.adapter.lastInputSample(), 9000.0f / 32768.0f);

    // Rejected rates leave the previous one in force. The lower bound is exclusive: 8000 is
    // refused, while 8000.5 below is accepted.
    for (double ignored : {8000.0, 0.0, -44100.0, std::nan(""), double(INFINITY)}) {
        gen.adapter.setAudioSampleRate(ignored);
        EXPECT_EQ(gen.adapter.audioSampleRate(), 48040);
    }
    gen.adapter.setAudioSampleRate(8000.5);
    EXPECT_EQ(gen.adapter.audioSampleRate(), 8000.5);
}

TEST(LibretroCoreAdapterTest, LoadsHandTheBridgeWhatItNeeds) {
    {
        Rig<GenesisPlusGXCore, GenesisPlusGXLibretroCore> rig("genesis_plus_gx", ConsoleKind::masterSystem);
        rig.adapter.load(Bytes{1, 2}, std::nullopt);
        // With no path given, the adapter makes up a file name whose extension comes from the
        // console.
        EXPECT_EQ(std::filesystem::path(rig.fake.lastPath()).filename(), "Vestari-GenesisPlusGX.sms");
        EXPECT_EQ(rig.adapter.nominalFrameRate(), 59.5);
        rig.fake.setSaveRAMSize(2);
        // Three bytes go into a 2-byte save RAM; the excess 9 is dropped.
        rig.adapter.loadSaveRAMData(Bytes{7, 8, 9});
        EXPECT_EQ(rig.adapter.saveRAMData(), (Bytes{7, 8}));
    }
    for (auto [console, name] : {std::pair{ConsoleKind::gb, "Vestari.gb"}, {ConsoleKind::gbc, "Vestari.gbc"},
                                 {ConsoleKind::gba, "Vestari.gba"}}) {
        Rig<MGBACore, MGBALibretroCore> rig("mgba", console);
        // mGBA gets a name chosen by console, even when a path is supplied.
        rig.adapter.load(Bytes{1}, std::filesystem::path("/games/ignored.zip"));
        EXPECT_STREQ(rig.fake.lastPath(), name);
        EXPECT_EQ(rig.adapter.audioSampleRate(), 38400); // not resampled
    }
    EXPECT_STREQ(GenesisPlusGXCore::fileExtension(ConsoleKind::gameGear), "gg");
    EXPECT_STREQ(GenesisPlusGXCore::fileExtension(ConsoleKind::sg1000), "sg");
    EXPECT_STREQ(GenesisPlusGXCore::fileExtension(ConsoleKind::md), "md");

    Rig<PCSXReARMedCore, PCSXReARMedLibretroCore> ps("pcsx_rearmed", ConsoleKind::ps1);
    try {
        ps.adapter.load(Bytes{1, 2, 3}, std::nullopt);
        // FAIL() returns from the test and does not throw, so the catch below cannot swallow it.
        FAIL();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: Missing PS1 disc image path.");
    }
    TempDir dir;
    write_file(dir / "disc.cue", Bytes{1});
    // The reverse of the cartridge adapters: the disc path is what counts, and the ROM bytes may
    // be empty.
    ps.adapter.load({}, dir / "disc.cue");
    EXPECT_EQ(std::filesystem::path(ps.fake.lastPath()), dir / "disc.cue");
    // A state size of zero means there is nothing to save, which the adapter reports as its own
    // error kind instead of returning empty bytes.
    ps.fake.setSerializeSize(0);
    try {
        ps.adapter.serializeState();
        FAIL();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.kind(), NESCoreError::Kind::invalidSaveState);
    }
    // Bridge refusals pass through unchanged.
    try {
        ps.adapter.restoreState({});
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.description(), "PCSX ReARMed failed to restore this save state.");
    }
}

TEST(LibretroCoreAdapterTest, FactoryRowsMakeAdaptersOverOneSharedBridge) {
    // Must come before any makeCore call, since it adds the rows the factory looks up.
    register_libretro_cores();
    struct Case {
        ConsoleKind console;
        std::function<bool(EmulatorCore*)> isRight;
    };
    const Case cases[] = {
        {ConsoleKind::nes, [](EmulatorCore* c) { return dynamic_cast<NestopiaNESCore*>(c) != nullptr; }},
        {ConsoleKind::snes, [](EmulatorCore* c) { return dynamic_cast<Snes9xCore*>(c) != nullptr; }},
        {ConsoleKind::md, [](EmulatorCore* c) { return dynamic_cast<GenesisPlusGXCore*>(c) != nullptr; }},
        {ConsoleKind::masterSystem, [](EmulatorCore* c) { return dynamic_cast<GenesisPlusGXCore*>(c) != nullptr; }},
        {ConsoleKind::gameGear, [](EmulatorCore* c) { return dynamic_cast<GenesisPlusGXCore*>(c) != nullptr; }},
        {ConsoleKind::sg1000, [](EmulatorCore* c) { return dynamic_cast<GenesisPlusGXCore*>(c) != nullptr; }},
        {ConsoleKind::gb, [](EmulatorCore* c) { return dynamic_cast<MGBACore*>(c) != nullptr; }},
        {ConsoleKind::gbc, [](EmulatorCore* c) { return dynamic_cast<MGBACore*>(c) != nullptr; }},
        {ConsoleKind::gba, [](EmulatorCore* c) { return dynamic_cast<MGBACore*>(c) != nullptr; }},
        {ConsoleKind::ps1, [](EmulatorCore* c) { return dynamic_cast<PCSXReARMedCore*>(c) != nullptr; }},
    };
    for (const Case& c : cases) {
        auto first = EmulatorCoreFactory::makeCore(c.console);
        auto second = EmulatorCoreFactory::makeCore(c.console);
        // Stops the test on a wrong or null core, because the static_casts below are valid only
        // once the dynamic_cast check has passed.
        ASSERT_TRUE(c.isRight(first.get())) << console_kind::rawValue(c.console);
        EXPECT_EQ(first->console(), c.console);
        // Both cores are alive here, so equal addresses prove one bridge is shared and not merely
        // that memory was reused.
        EXPECT_EQ(&static_cast<LibretroCoreAdapter&>(*first).bridge(),
                  &static_cast<LibretroCoreAdapter&>(*second).bridge());
    }
    // A console with no libretro row yields null, not an exception.
    EXPECT_EQ(make_libretro_core(ConsoleKind::mame), nullptr);
    auto nes = EmulatorCoreFactory::makeCore(ConsoleKind::nes);
    EXPECT_EQ(&static_cast<LibretroCoreAdapter&>(*nes).bridge(), &NestopiaNESCore::sharedBackend());
}

TEST(LibretroCoreAdapterTest, ACoreMissingFromEveryFolderFailsToLoadInPlainWords) {
    // Genesis Plus GX is not packaged by Debian; without a copy beside the program it is unavailable.
    if (find_libretro_core("genesis_plus_gx")) GTEST_SKIP() << "a Genesis Plus GX core is installed";
    // Construction succeeds without the library; its absence surfaces only at load.
    GenesisPlusGXCore core(ConsoleKind::md);
    try {
        core.load(Bytes{1, 2, 3}, std::nullopt);
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 2);
        // The message names the folders searched, in order. The first depends on where the test
        // program sits, so it is computed at run time.
        EXPECT_EQ(e.description(), "Genesis Plus GX runtime is unavailable: genesis_plus_gx_libretro.so was not "
                                   "found in the cores folders (" +
                                       (executable_directory() / "cores").string() +
                                       ", /usr/lib/x86_64-linux-gnu/libretro)");
    }
}

} // namespace
