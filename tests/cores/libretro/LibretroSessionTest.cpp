// The session running the cc65 cartridge in the real Nestopia core, headless, on a manual clock.
#include <gtest/gtest.h>

#include <chrono>

#include "LibretroTestSupport.h"
#include "cores/LibretroCoreFactory.h"
#include "cores/NestopiaNESCore.h"
#include "session/EmulationSession.h"
#include "support/FolderSessionLibrary.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

// Counts what the session hands over. frames is the number of enqueue calls and sampleCount the
// total over them, so their quotient is the mean buffer length; channels and rate keep just the
// latest call's values.
class RecordingAudio final : public SessionAudioOutput {
public:
    void enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) override {
        ++frames;
        sampleCount += samples.size();
        channels = channelCount;
        rate = sourceSampleRate;
    }
    std::size_t frames = 0, sampleCount = 0;
    int channels = 0;
    double rate = 0;
};

// Keeps every write, and puts it where the next load looks for it.
class RecordingBatterySaves final : public BatterySaveStorage {
public:
    explicit RecordingBatterySaves(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path batterySavesDirectory() const override { return folder_; }
    void save(const Bytes& data, const ROMItem& item) override {
        // The copy in saved gives the tests a history in call order, while the file holds the
        // latest write for its item.
        saved.push_back(data);
        write_file(batterySaveURL(item), data);
    }
    std::vector<Bytes> saved;

private:
    std::filesystem::path folder_;
};

// The cast drops the fraction: 1e9 / 60.0988 gives 16639267 ns, about 16.64 ms a frame. On this
// clock 300 periods come to about 4.99 s and 330 to about 5.49 s.
const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / 60.0988));

// Gives each test its own home, clock, loop, pool and session. Members are built in the order they
// are declared, so home must stay above library and batteries, and clock above loop, because their
// initialisers use them.
class LibretroSessionTest : public ::testing::Test {
protected:
    LibretroSessionTest() : loop(clock), pool(2), library(home.path() / "ROMs") {
        // The cores are registered before the session exists, so they are in place for its first
        // load.
        register_libretro_cores();
        SessionServices services;
        services.audioOutput = audio;
        services.batterySaves = batteries;
        session = std::make_unique<EmulationSession>(loop, pool, services);
    }
    // The session goes first, while the loop, the pool and the recorders it was given still exist.
    ~LibretroSessionTest() override { session.reset(); }

    // The fixture cartridge `fileName` in the library.
    ROMItem add(const std::string& fileName) {
        const Bytes rom = read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / fileName);
        write_file(home.path() / "ROMs" / fileName, rom);
        // The item's title is the file name without its extension, so "tone.nes" becomes "tone",
        // and the recorded size is that of the bytes just written.
        ROMItem item = ROMItem::make(std::filesystem::path(fileName).stem().string(), ConsoleKind::nes, fileName,
                                     static_cast<std::int64_t>(rom.size()));
        library.add(item);
        return item;
    }
    ::testing::AssertionResult playing(const ROMItem& item) {
        // The load needs the main loop to be pumped before the status turns to running, and
        // nothing but this helper pumps it here.
        session->load(item, library);
        // The deadline is in real time, because the fixture's own clock stands still unless a test
        // advances it. After 20 s the loop gives up and the failure carries the session's status
        // text.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (session->status()->kind() != EmulatorStatus::Kind::running && std::chrono::steady_clock::now() < limit) {
            loop.runPending();
            loop.waitForPosted(5ms);
        }
        if (session->status()->kind() == EmulatorStatus::Kind::running) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << session->status()->displayText();
    }
    void advance(int frames) {
        // The clock moves one period at a time, so the session meets each frame's time in turn and
        // not one long jump.
        for (int i = 0; i < frames; ++i) loop.advance(period);
    }

    ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop;
    WorkerPool pool;
    FolderSessionLibrary library;
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<RecordingBatterySaves> batteries =
        std::make_shared<RecordingBatterySaves>(home.path() / "BatterySaves");
    std::unique_ptr<EmulationSession> session;
};

TEST_F(LibretroSessionTest, RunsTheCartridgeInNestopiaEndToEnd) {
    ASSERT_TRUE(playing(add("tone.nes")));
    auto* core = dynamic_cast<NestopiaNESCore*>(session->core());
    ASSERT_NE(core, nullptr);

    const EmulatorFrame first = session->videoOutput().frame();
    EXPECT_EQ(first.width(), 256);
    EXPECT_EQ(first.height(), 240);
    EXPECT_TRUE(EmulationSession::isVisibleFrame(first));

    // Audio may already have arrived while the cartridge was loading, so the count is taken as a
    // difference from here.
    const std::size_t before = audio->frames;
    advance(300);
    const std::size_t stepped = audio->frames - before;
    // Five frames either way are allowed for 300 periods, since the stepping need not line up
    // exactly with the clock.
    EXPECT_GE(stepped, 295u);
    EXPECT_LE(stepped, 305u);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->rate, core->audioSampleRate());
    // Checks the mean buffer length against a sixtieth of a second. At a rate of 48000, for
    // example, that is 800 samples, and 740 to 860 would pass.
    EXPECT_NEAR(static_cast<double>(audio->sampleCount) / static_cast<double>(audio->frames),
                core->audioSampleRate() / 60.0, 60.0);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::running);
    // This bound is far looser than the audio count: it shows that new pictures kept reaching the
    // output, not how many.
    EXPECT_GT(session->videoOutput().frame().presentationID, first.presentationID + 100);

    // The tone cartridge has no battery, so it keeps no battery memory; states round-trip through the running core.
    EXPECT_TRUE(core->saveRAMData().empty());
    const Bytes state = core->serializeState();
    ASSERT_FALSE(state.empty());
    // The core runs on past the saved state, so the restore has to take it back, and the frames
    // after it show that the session still runs.
    advance(10);
    EXPECT_NO_THROW(core->restoreState(state));
    advance(10);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::running);

    session->unloadCurrentROM();
    loop.runPending();
    // Passes with no writes at all as well as with empty ones; what it rules out is battery data
    // for this cartridge.
    for (const Bytes& saved : batteries->saved) EXPECT_TRUE(saved.empty());
}

// The battery cartridge saves "NESB" and the count it read at power-on plus one: the periodic write keeps it, and
// the next load hands it back to the game. The same cartridge without the header's battery bit saves nothing.
TEST_F(LibretroSessionTest, ANESBatterySaveIsWrittenAsTheGamePlaysAndReadBackAtTheNextLoad) {
    const ROMItem game = add("battery.nes");
    ASSERT_TRUE(playing(game));
    // 330 periods are about 5.49 s of manual time, enough for one periodic write and too short for
    // a second.
    advance(330);
    ASSERT_EQ(batteries->saved.size(), 1u) << "one periodic write in 330 frames";
    const Bytes first = batteries->saved.back();
    ASSERT_EQ(first.size(), 8192u);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "NESB");
    // Byte 4 follows the four letters and holds the count: nothing was saved before, so 0 plus 1
    // is written.
    EXPECT_EQ(first[4], 1);
    session->unloadCurrentROM();
    // The loop is not pumped between the unload and this check, so the write has to be done by the
    // time the call returns.
    ASSERT_EQ(batteries->saved.size(), 2u) << "the unload writes it once more";

    ASSERT_TRUE(playing(game));
    advance(330);
    // Two writes came from the first run, and the second run's periodic write is the third.
    ASSERT_EQ(batteries->saved.size(), 3u);
    EXPECT_EQ(batteries->saved.back()[4], 2) << "the game read back the count it saved";
    session->unloadCurrentROM();

    // The earlier game has been unloaded, so its last write is already in this count and a later
    // rise could come just from the plain cartridge.
    const std::size_t before = batteries->saved.size();
    const ROMItem plain = add("nobattery.nes");
    ASSERT_TRUE(playing(plain));
    advance(330);
    session->unloadCurrentROM();
    EXPECT_EQ(batteries->saved.size(), before);
    EXPECT_FALSE(std::filesystem::exists(batteries->batterySaveURL(plain)));
}

} // namespace
