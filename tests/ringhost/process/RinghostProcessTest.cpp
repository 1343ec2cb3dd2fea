// The real ringhost with eight arguments: its exit statuses, and one cabinet publishing into
// the mapping while this process reads it and writes the input word.
#include <fstream>

#include "ringhost/audio/ToneSupport.h"
#include "ringhost/process/ProcessSupport.h"

using namespace vestari::testing;

namespace {

class RinghostProcessTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path logPath = dir / "host.log";
    std::filesystem::path mappingPath = dir / "model3-shared-state.mmap";
    std::filesystem::path userData = dir / "user";

    // Ports of its own: the Model 3 session's suite runs a cabinet on 1970 and 1971.
    const std::string freeIn = std::to_string(free_tcp_port()), freeOut = std::to_string(free_tcp_port());
    std::vector<std::string> args(const std::string& game = "scud", const std::string& role = "1",
                                  const std::string& in = "", const std::string& out = "") {
        return {kStandInFixtures + "/" + game + ".zip", kStandInFixtures + "/Games.xml", userData.string(), role,
                in.empty() ? freeIn : in, out.empty() ? freeOut : out, "127.0.0.1", logPath.string()};
    }
    struct Run {
        int status;
        std::string err, log;
    };
    Run run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
        std::filesystem::remove(logPath);
        ChildProcess child(RINGHOST_EXECUTABLE, arguments, environment, dir / "child", kRinghostVariables);
        const int status = child.wait();
        return {status, child.err(), std::filesystem::exists(logPath) ? read_text(logPath) : std::string()};
    }
};

TEST_F(RinghostProcessTest, NumbersAreReadAsTheCLibraryReadsThemOverTheWholeText) {
    struct Case {
        const char* port;
        bool accepted;
    };
    const Case cases[] = {{" 1970", true}, {"+1970", true}, {"-1", false}, {"1970x", false}, {"4294967296", false}};
    for (const Case& c : cases) {
        auto environment = standin_environment(mappingPath);
        environment["VESTARI_MODEL3_CONFIG_ONLY"] = "1";
        const Run r = run(args("scud", "1", c.port), environment);
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << c.port << r.err;
        } else {
            EXPECT_EQ(r.status, 64) << c.port;
            EXPECT_NE(r.err.find(std::string("invalid port-in: ") + c.port + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.log, "") << "nothing reaches a log before the checks pass";
        }
    }
}

TEST_F(RinghostProcessTest, StartFailures) {
    // No machine library: the runtime cannot start.
    auto environment = standin_environment(mappingPath);
    environment.erase("VESTARI_MODEL3_MACHINE_LIBRARY");
    Run r = run(args(), environment);
    EXPECT_EQ(r.status, 68);
    EXPECT_NE(r.log.find("[Error] runtime start failed: the Model 3 emulator is not part of this build"),
              std::string::npos)
        << r.log;
    // A relative library path is not searched for.
    environment["VESTARI_MODEL3_MACHINE_LIBRARY"] = std::filesystem::path(MODEL3_STANDIN_MACHINE).filename().string();
    EXPECT_EQ(run(args(), environment).status, 68);

    // The mapping's folder does not exist: the runtime started, then stops.
    environment = standin_environment(dir / "missing" / "model3-shared-state.mmap");
    r = run(args(), environment);
    EXPECT_EQ(r.status, 69);
    EXPECT_NE(r.log.find("[Error] shared mapping failed: No such file or directory"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_MACHINE name=standin-model3-1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A game missing from the list.
    environment = standin_environment(mappingPath);
    const auto bogus = dir / "bogus.zip";
    std::filesystem::copy_file(kStandInFixtures + "/scud.zip", bogus);
    std::filesystem::create_directories(dir / "empty");
    {
        std::ofstream xml(dir / "empty" / "Games.xml");
        xml << "<games/>\n";
    }
    auto a = args();
    a[0] = bogus.string();
    a[1] = (dir / "empty" / "Games.xml").string();
    r = run(a, environment);
    EXPECT_EQ(r.status, 68);
    EXPECT_NE(r.log.find("[Error] runtime start failed: Supermodel failed to load the Model 3 ROM"), std::string::npos)
        << r.log;
}

TEST_F(RinghostProcessTest, OneCabinetPublishesWhileAnotherProcessReadsTheMapping) {
    ChildProcess child(RINGHOST_EXECUTABLE, args(), standin_environment(mappingPath), dir / "child", kRinghostVariables);
    MappingView view;
    ASSERT_TRUE(within_seconds(60, [&] { return view.open(mappingPath) && view.frame() && view.frame()->count >= 3; }))
        << child.err();
    EXPECT_EQ(view.header().width, 496u);
    EXPECT_EQ(view.header().height, 384u);

    // The frames' stamps rise with the count; the stamp is drawn in the picture's upper half,
    // so a stamp read at all proves the rows are stored bottom first.
    std::optional<std::int64_t> offset;
    std::uint64_t lastCount = 0;
    for (int i = 0; i < 20; ++i) {
        const auto frame = view.frame();
        ASSERT_TRUE(frame);
        EXPECT_GE(frame->count, lastCount);
        lastCount = frame->count;
        const std::int64_t difference = std::int64_t(frame_stamp(*frame, view.header())) - std::int64_t(frame->count);
        if (!offset) offset = difference;
        EXPECT_EQ(difference, *offset) << "count " << frame->count;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto first = view.frame();
    EXPECT_EQ(picture_pixel(*first, view.header(), 0, 0)[0], 0) << "the border is black";
    EXPECT_EQ(picture_pixel(*first, view.header(), 0, 0)[3], 255);

    // Start 1 (bit 1) from the reader reaches the machine's inputs in a later frame.
    write_input_word(view.base(), 0x2);
    EXPECT_TRUE(within_seconds(60, [&] {
        const auto f = view.frame();
        return f && shown_inputs(*f, view.header()) == 0x2;
    }));
    write_input_word(view.base(), 0);
    EXPECT_TRUE(within_seconds(60, [&] {
        const auto f = view.frame();
        return f && shown_inputs(*f, view.header()) == 0;
    }));

    ASSERT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), 0);
    const auto last = view.frame();
    ASSERT_TRUE(last);
    const std::string log = read_text(logPath);
    EXPECT_NE(log.find("[Info] VESTARI_MODEL3_EXACT_HOST_STOP frames=" + std::to_string(last->count) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Info] VESTARI_MODEL3_NETBOARD_STATE state=connecting"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(userData / "NVRAM" / "scud.nv"));
}

TEST_F(RinghostProcessTest, TheMachinesToneReachesTheAudioDevice) {
    // SDL's disk driver records what the device played: the stand-in machine's 1 kHz tone, made at
    // 44.1 kHz, mixed to stereo and converted to the device's 48 kHz.
    const auto recording = dir / "played.raw";
    auto environment = standin_environment(mappingPath);
    environment["SDL_AUDIODRIVER"] = "disk";
    environment["SDL_DISKAUDIOFILE"] = recording.string();
    ChildProcess child(RINGHOST_EXECUTABLE, args(), environment, dir / "child", kRinghostVariables);
    MappingView view;
    // A second of sound at 48 kHz, 16-bit stereo.
    ASSERT_TRUE(within_seconds(60, [&] {
        return view.open(mappingPath) && std::filesystem::exists(recording) &&
               std::filesystem::file_size(recording) > 192000;
    })) << child.err();
    ASSERT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(child.err().find("Model3 audio: device=48000 Hz/2 ch"), std::string::npos) << child.err();
    const std::vector<std::int16_t> left = left_channel_of_recording(recording);
    ASSERT_GT(left.size(), 48000u);
    EXPECT_NEAR(48000.0 / median_period(left), 1000.0, 25.0);
}

} // namespace
