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

class RecordingBatterySaves final : public BatterySaveStorage {
public:
    explicit RecordingBatterySaves(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path batterySavesDirectory() const override { return folder_; }
    void save(const Bytes& data, const ROMItem& item) override {
        (void)item;
        saved.push_back(data);
    }
    std::vector<Bytes> saved;

private:
    std::filesystem::path folder_;
};

TEST(LibretroSessionTest, RunsTheCartridgeInNestopiaEndToEnd) {
    register_libretro_cores();
    ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop(clock);
    WorkerPool pool(2);
    FolderSessionLibrary library(home.path() / "ROMs");
    const Bytes rom = read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes");
    write_file(home.path() / "ROMs" / "tone.nes", rom);
    ROMItem item = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", static_cast<std::int64_t>(rom.size()));
    library.add(item);

    auto audio = std::make_shared<RecordingAudio>();
    auto batteries = std::make_shared<RecordingBatterySaves>(home.path() / "BatterySaves");
    SessionServices services;
    services.audioOutput = audio;
    services.batterySaves = batteries;
    auto session = std::make_unique<EmulationSession>(loop, pool, services);

    session->load(item, library);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (session->status()->kind() != EmulatorStatus::Kind::running && std::chrono::steady_clock::now() < limit) {
        loop.runPending();
        loop.waitForPosted(5ms);
    }
    ASSERT_EQ(session->status()->kind(), EmulatorStatus::Kind::running) << session->status()->displayText();
    auto* core = dynamic_cast<NestopiaNESCore*>(session->core());
    ASSERT_NE(core, nullptr);

    const EmulatorFrame first = session->videoOutput().frame();
    EXPECT_EQ(first.width(), 256);
    EXPECT_EQ(first.height(), 240);
    EXPECT_TRUE(EmulationSession::isVisibleFrame(first));

    const std::size_t before = audio->frames;
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / 60.0988));
    for (int i = 0; i < 300; ++i) loop.advance(period);
    const std::size_t stepped = audio->frames - before;
    EXPECT_GE(stepped, 295u);
    EXPECT_LE(stepped, 305u);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->rate, core->audioSampleRate());
    EXPECT_NEAR(static_cast<double>(audio->sampleCount) / static_cast<double>(audio->frames),
                core->audioSampleRate() / 60.0, 60.0);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::running);
    EXPECT_GT(session->videoOutput().frame().presentationID, first.presentationID + 100);

    // The NES exposes no battery memory; states round-trip through the running core.
    EXPECT_TRUE(core->saveRAMData().empty());
    const Bytes state = core->serializeState();
    ASSERT_FALSE(state.empty());
    for (int i = 0; i < 10; ++i) loop.advance(period);
    EXPECT_NO_THROW(core->restoreState(state));
    for (int i = 0; i < 10; ++i) loop.advance(period);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::running);

    session->unloadCurrentROM();
    loop.runPending();
    for (const Bytes& saved : batteries->saved) EXPECT_TRUE(saved.empty());
    session.reset();
}

} // namespace
