// The real ringhost with eight arguments: its exit statuses, and one cabinet publishing into
// the mapping while this process reads it and writes the input word.
#include <fstream>

#include "ringhost/CBlockFile.h"
#include "ringhost/audio/ToneSupport.h"
#include "ringhost/process/ProcessSupport.h"

using namespace vestari::testing;
using vestari::Bytes;

namespace {

// Runs one cabinet on free ports with its files in a temporary folder. Runs that end by themselves
// go through run(); tests that must look at or signal a living process start the child directly.
class RinghostProcessTest : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it in order of declaration.
    TempDir dir;
    std::filesystem::path logPath = dir / "host.log";
    std::filesystem::path mappingPath = dir / "model3-shared-state.mmap";
    std::filesystem::path userData = dir / "user";

    // Ports of its own: the Model 3 session's suite runs a cabinet on 1970 and 1971.
    const std::string freeIn = std::to_string(free_tcp_port()), freeOut = std::to_string(free_tcp_port());
    // An empty port stands for the fixture's free one. Tests change single entries by index: 0 is
    // the ROM, 1 the game list, 2 the user data and 7 the log.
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
        // Removes the log of an earlier run in the same test, so the text returned belongs to this
        // run alone.
        std::filesystem::remove(logPath);
        ChildProcess child(RINGHOST_EXECUTABLE, arguments, environment, dir / "child", kRinghostVariables);
        // Waits without a limit and sends no signal, so the arguments must lead to a run that ends
        // by itself.
        const int status = child.wait();
        return {status, child.err(), std::filesystem::exists(logPath) ? read_text(logPath) : std::string()};
    }
};

TEST_F(RinghostProcessTest, NumbersAreReadAsTheCLibraryReadsThemOverTheWholeText) {
    struct Case {
        const char* port;
        bool accepted;
    };
    // Leading space and a plus sign pass. A negative number, trailing text and 4294967296, which
    // is one more than 32 bits hold, are refused.
    const Case cases[] = {{" 1970", true}, {"+1970", true}, {"-1", false}, {"1970x", false}, {"4294967296", false}};
    for (const Case& c : cases) {
        auto environment = standin_environment(mappingPath);
        // Ends an accepted run with status 0 without playing, which run() needs since it sends no
        // signal.
        environment["VESTARI_MODEL3_CONFIG_ONLY"] = "1";
        const Run r = run(args("scud", "1", c.port), environment);
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << c.port << r.err;
        } else {
            EXPECT_EQ(r.status, 64) << c.port;
            // The message repeats the argument as it was typed, and the line break in the search
            // makes sure nothing follows it.
            EXPECT_NE(r.err.find(std::string("invalid port-in: ") + c.port + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.log, "") << "nothing reaches a log before the checks pass";
        }
    }
}

TEST_F(RinghostProcessTest, StartFailures) {
    // No machine library: the runtime cannot start.
    auto environment = standin_environment(mappingPath);
    // From here on one environment is changed step by step, so each failure has one cause at a
    // time.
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
    // Status 69 sets a mapping failure apart from a runtime that did not start, which is 68. The
    // machine's name in the log shows that the runtime got that far.
    r = run(args(), environment);
    EXPECT_EQ(r.status, 69);
    EXPECT_NE(r.log.find("[Error] shared mapping failed: No such file or directory"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_MACHINE name=standin-model3-1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A game missing from the list.
    environment = standin_environment(mappingPath);
    const auto bogus = dir / "bogus.zip";
    // A copy of a good ROM set, so the failure comes from the empty game list and not from a
    // damaged archive.
    std::filesystem::copy_file(kStandInFixtures + "/scud.zip", bogus);
    std::filesystem::create_directories(dir / "empty");
    {
        // The inner block closes the stream, and so writes the file out, before the child reads
        // it.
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

// Another program listens on the cabinet's port-in: the start fails at once, naming the port, in
// the log the application reads and by the exit status, instead of "connecting" for ever.
TEST_F(RinghostProcessTest, ATakenLinkPortEndsTheStartNamingThePort) {
    // Holds the port until the test ends, so the cabinet meets it taken however late it tries to
    // listen.
    const LoopbackListener taker(static_cast<std::uint16_t>(std::stoi(freeIn)));
    ASSERT_TRUE(taker.listening()) << taker.error();

    ChildProcess child(RINGHOST_EXECUTABLE, args(), standin_environment(mappingPath), dir / "child",
                       kRinghostVariables);
    // The first text in the log marks the start; process loading is thus kept out of the 3 s
    // measured below.
    ASSERT_TRUE(within_seconds(60, [&] { return std::filesystem::exists(logPath) && !read_text(logPath).empty(); }))
        << child.err();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(within_seconds(3, [&] { return !child.running(); })) << "still running 3 s on\n" << read_text(logPath);
    EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
    EXPECT_EQ(child.wait(), 68);
    const std::string text = "[Error] runtime start failed: NetBoard cannot listen on port " + freeIn +
                             ": Address already in use";
    EXPECT_NE(read_text(logPath).find(text), std::string::npos) << read_text(logPath);
    EXPECT_NE(child.err().find(text), std::string::npos);
}

// The paths the run keeps its log and its NVRAM in are checked at start, as the ROM is; an NVRAM
// file that cannot be read is kept aside, not overwritten at exit without a word.
TEST_F(RinghostProcessTest, LogUserDataAndNVRAMProblems) {
    const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'N', 'V', 'R', 'A', 'M'};
    // A whole NVRAM file as the runtime writes it.
    auto write_nvram = [](const std::filesystem::path& path, std::size_t keep) {
        std::filesystem::create_directories(path.parent_path());
        vestari::CBlockFile file;
        file.Create(path.string(), "Supermodel NVRAM State", "Tarnix Android NVRAM");
        const std::int32_t version = 0;
        file.Write(&version, sizeof version);
        file.WriteString("scud");
        file.NewBlock("93C46", "");
        file.Write(std::vector<std::uint8_t>(166, 0x5A).data(), 166);
        file.NewBlock("Backup RAM", "");
        file.Write(std::vector<std::uint8_t>(131072, 0x5A).data(), 131072);
        // A failed assertion here leaves just this lambda; the case that called it goes on.
        ASSERT_TRUE(file.Close());
        if (keep != 0) std::filesystem::resize_file(path, keep);
    };
    // One start with its expected end. The setup runs before the child is started and the last
    // check after it has exited, as the NVRAM is saved on the way out.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>&)> setup; // changes the arguments or the files
        int status;                                           // 0: the run plays and is stopped
        std::string said;                                     // in standard error
        bool inLog;                                           // and in the log
        std::function<void()> after;
    };
    const auto nv = userData / "NVRAM" / "scud.nv";
    const auto bad = userData / "NVRAM" / "scud.nv.bad";
    const auto fileAsUserData = dir / "user-file";
    const auto deepUserData = dir / "missing" / "user";
    const auto logInMissingFolder = dir / "missing-logs" / "host.log";
    // The first four end by themselves with 68. The other four play, are stopped by a signal and
    // exit with 0. The lambdas hold references to the paths above, which therefore have to outlive
    // the table.
    const std::vector<Case> cases = {
        {"user-data is a file",
         [&](auto& a) {
             write_file(fileAsUserData, Bytes{1, 2, 3});
             a[2] = fileAsUserData.string();
         },
         68, "[Error] runtime start failed: the user-data path '" + fileAsUserData.string() + "' is not a folder", true,
         [&] { EXPECT_EQ(read_file(fileAsUserData), (Bytes{1, 2, 3})); }},
        {"user-data and its parent missing", [&](auto& a) { a[2] = deepUserData.string(); }, 68,
         "[Error] runtime start failed: the user-data folder '" + deepUserData.string() + "' does not exist", true,
         [&] { EXPECT_FALSE(std::filesystem::exists(dir / "missing")); }},
        {"log in a missing folder", [&](auto& a) { a[7] = logInMissingFolder.string(); }, 68,
         "[Error] runtime start failed: cannot open the log file '" + logInMissingFolder.string() +
             "': No such file or directory",
         false, [&] { EXPECT_FALSE(std::filesystem::exists(userData / "NVRAM")); }},
        {"log is a folder", [&](auto& a) { a[7] = dir.path().string(); }, 68,
         "[Error] runtime start failed: cannot open the log file '" + dir.path().string() + "': Is a directory", false,
         [] {}},
        {"corrupt NVRAM", [&](auto&) { write_file(nv, Bytes(garbage.begin(), garbage.end())); }, 0,
         "NVRAM file '" + nv.string() + "' is unreadable; kept aside as '" + bad.string() + "'", false,
         [&] {
             // Two things are checked: the unreadable bytes lie unchanged under the .bad name, and
             // a readable file has taken their old place.
             EXPECT_EQ(read_file(bad), Bytes(garbage.begin(), garbage.end())) << "kept as it was";
             vestari::CBlockFile saved;
             EXPECT_TRUE(saved.Load(nv.string()) && saved.FindBlock("Supermodel NVRAM State")) << "a new one saved";
         }},
        {"truncated NVRAM", [&](auto&) { write_nvram(nv, 70000); }, 0,
         "NVRAM file '" + nv.string() + "' is unreadable; kept aside as '" + bad.string() + "'", false,
         [&] { EXPECT_EQ(std::filesystem::file_size(bad), 70000u); }},
        {"whole NVRAM", [&](auto&) { write_nvram(nv, 0); }, 0, "Loaded NVRAM: " + nv.string(), false,
         [&] { EXPECT_FALSE(std::filesystem::exists(bad)); }},
        {"user-data missing, its parent there", [](auto&) {}, 0, "Saved NVRAM: " + nv.string(), false,
         [&] { EXPECT_TRUE(std::filesystem::exists(nv)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(userData);
        std::filesystem::remove(logPath);
        // A mapping left by the previous case would open at once and pass for a frame of the new
        // child.
        std::filesystem::remove(mappingPath);
        auto a = args();
        // Comes after the clean-up, since some setups write an NVRAM file into the user-data
        // folder just removed.
        c.setup(a);
        ChildProcess child(RINGHOST_EXECUTABLE, a, standin_environment(mappingPath), dir / "child", kRinghostVariables);
        if (c.status == 0) {
            MappingView view;
            // Waits for a published frame, so the signal meets a cabinet that is playing and not
            // one still starting.
            ASSERT_TRUE(within_seconds(60, [&] { return view.open(mappingPath) && view.frame(); })) << child.err();
            ASSERT_TRUE(child.signal(SIGTERM));
        }
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_NE(child.err().find(c.said), std::string::npos) << child.err();
        // Not asked of the other cases: two of them have no usable log file at all, and the NVRAM
        // messages are looked for in standard error alone.
        if (c.inLog) {
            EXPECT_NE(read_text(logPath).find(c.said), std::string::npos) << read_text(logPath);
        }
        c.after();
    }
}

TEST_F(RinghostProcessTest, OneCabinetPublishesWhileAnotherProcessReadsTheMapping) {
    ChildProcess child(RINGHOST_EXECUTABLE, args(), standin_environment(mappingPath), dir / "child", kRinghostVariables);
    MappingView view;
    // Opening is retried until the header can be read and then keeps the same mapping, so the call
    // may stand inside the poll.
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
        // Equal counts are allowed: the reads are 10 ms apart and can meet the same frame twice.
        EXPECT_GE(frame->count, lastCount);
        lastCount = frame->count;
        const std::int64_t difference = std::int64_t(frame_stamp(*frame, view.header())) - std::int64_t(frame->count);
        // The stamp and the count need not start together, but their distance must stay the same.
        // With stamp 12 at count 10 it is 2, and stamp 15 has to come with count 13. Pixels of one
        // frame under the count of another would break this.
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
        // Compares the whole word, so a second input lit by mistake fails as well.
        return f && shown_inputs(*f, view.header()) == 0x2;
    }));
    // The release has to arrive too; an input that stayed set would pass the first half.
    write_input_word(view.base(), 0);
    EXPECT_TRUE(within_seconds(60, [&] {
        const auto f = view.frame();
        return f && shown_inputs(*f, view.header()) == 0;
    }));

    ASSERT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), 0);
    // The view's own mapping outlives the child, so the last frame can still be read after the
    // exit. Its count must be the number that the stop line gives.
    const auto last = view.frame();
    ASSERT_TRUE(last);
    const std::string log = read_text(logPath);
    // The line break ends the number, so that 12 does not match 120.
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
        // 48000 samples of 2 channels with 2 bytes make 192000 bytes a second.
        return view.open(mappingPath) && std::filesystem::exists(recording) &&
               std::filesystem::file_size(recording) > 192000;
    })) << child.err();
    ASSERT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(child.err().find("Model3 audio: device=48000 Hz/2 ch"), std::string::npos) << child.err();
    // Read after the child has exited, when the recording no longer grows. A sample pair takes 4
    // bytes, so the size awaited above gives more than 48000 left samples.
    const std::vector<std::int16_t> left = left_channel_of_recording(recording);
    ASSERT_GT(left.size(), 48000u);
    // A 1 kHz tone has a period of 48 samples. The tolerance lets it be one sample off, 47 giving
    // about 1021 Hz, but 44.1 kHz samples played unconverted would come out near 1088 Hz and fail.
    EXPECT_NEAR(48000.0 / median_period(left), 1000.0, 25.0);
}

} // namespace
