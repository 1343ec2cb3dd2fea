/*
 * Runs FlycastServiceSharedMemorySession against a fake service program, from the first request to
 * the stop. Environment variables select the program, its behaviour, its dependency answer and its
 * log, so the fixture has to be set up before the session starts. A start first asks which support
 * files the content needs, then sends the start request with those files, and then waits for the
 * first frame. The tests compare error texts, the connection state and the requests that the fake
 * wrote to its log, one JSON value a line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <set>
#include <thread>

#include "flycast/FlycastProcessSessionSupport.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "platform/Json.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Throws when the program is absent, so an incomplete build shows as such and not as a failed
// connection.
fs::path fakeService() {
    const fs::path path = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast_service" / "fake_flycast_service";
    if (!fs::exists(path)) throw std::runtime_error("fake_flycast_service was not built: " + path.string());
    return path;
}

// One NAOMI game in a ROM folder, run through the fake service.
struct ServiceFixture {
    // The folder comes first because the log path is built from it, and as members are destroyed
    // in reverse it is also the last to go.
    TempDir dir;
    ScopedEnv service{"VESTARI_FLYCAST_RUNTIME_SERVICE", fakeService().string()};
    ScopedEnv log{"FAKE_FLYCAST_SERVICE_LOG", (dir / "service.log").string()};
    // Pointers, because these two are set later than the members above: the mode in the
    // constructor and the dependencies only when a test calls answerWith(). Without that call the
    // fake gives its default answer.
    std::unique_ptr<ScopedEnv> mode, dependencies;
    FlycastHostSessionRequest request;

    explicit ServiceFixture(const char* serviceMode = "normal", const char* romName = "game.zip") {
        mode = std::make_unique<ScopedEnv>("FAKE_FLYCAST_SERVICE_MODE", serviceMode);
        // Takes the fake Flycast, the home folder and the session folders from the shared helper,
        // with 20 seconds for the first frame. The ROM is then moved to a folder of its own, since
        // support files are looked up beside it.
        request = testing::fake_flycast_request(dir, 20);
        request.romURL = dir / "roms" / romName;
        write_file(request.romURL, std::string("ROM"));
        request.runtimeName = "naomi";
        request.environmentOverrides = {{"VESTARI_FLYCAST_ARCADE_MODE", "naomi"}};
    }
    fs::path dataFolder() const { return request.homeDirectory / "Library/Application Support/Flycast/data"; }
    // Sets the comma-separated names that the fake gives as dependencies, and must run before
    // start(). An empty list means that the game needs no firmware, which spares a test from
    // writing naomi.zip.
    void answerWith(const char* names) {
        dependencies = std::make_unique<ScopedEnv>("FAKE_FLYCAST_SERVICE_DEPENDENCIES", names);
    }
    std::vector<Json> logLines() const {
        std::vector<Json> lines;
        for (const auto& line : testing::text_lines(testing::read_text(dir / "service.log")))
            lines.push_back(json_parse(line));
        return lines;
    }
    // Returns the first start in the log, so after a restart it still describes the first run.
    // With no start logged the result is a null value.
    Json startRequest() const {
        for (const Json& line : logLines())
            if (line["request"] == "start") return line;
        return Json();
    }
};

// Replies that come on a loaded machine are waited for generously; only a service that stays silent on
// purpose is given up on quickly.
FlycastServiceWaits shortWaits(bool silentService = false) {
    FlycastServiceWaits w;
    w.dependencyReplySeconds = silentService ? 0.5 : 20;
    w.startReplySeconds = silentService ? 0.5 : 20;
    w.stopReplySeconds = 10; // the exit report comes before the stop reply, so its own wait keeps its half second
    return w;
}

// Turns the outcome into text so that tables can compare it: the error's description, or
// "started". An exception of another type passes through to the test.
std::string startFailure(FlycastServiceSharedMemorySession& session) {
    try {
        session.start();
    } catch (const Error& e) {
        return e.description();
    }
    return "started";
}

TEST(FlycastServiceSharedMemorySession, SurfaceFramesThroughTheService) {
    ServiceFixture f;
    // The fake's default answer asks for naomi.zip, and without this file the start would be
    // refused.
    write_file(f.request.romURL.parent_path() / "naomi.zip", std::string("BIOS"));
    FlycastServiceSharedMemorySession session(f.request, shortWaits());
    session.start();
    EXPECT_TRUE(session.isConnected());
    ASSERT_TRUE(session.lastProcessIdentifier());
    EXPECT_GE(*session.lastProcessIdentifier(), 1);
    const auto frame = session.readFrame();
    EXPECT_EQ(frame.metadata.source, std::optional<std::string>("xpc-iosurface"));
    EXPECT_EQ(frame.descriptor.byteCount, 1228800);
    EXPECT_TRUE(frame.frameData.empty()); // no pixel copied
    ASSERT_TRUE(frame.mappedStorage);
    EXPECT_EQ(frame.mappedStorage->transportName(), "xpc-iosurface");
    EXPECT_GT(frame.mappedStorage->nonZeroColorPixelCount(), 0);
    EXPECT_TRUE(session.latestFrameIndex());

    struct stat input {};
    ASSERT_EQ(stat((f.request.sharedMemoryDirectory / "flycast-input-state.bin").c_str(), &input), 0);
    // Only the owner may read or write the input state.
    EXPECT_EQ(input.st_mode & 0777, 0600u);
    EXPECT_EQ(input.st_size, 2048);
    const Json start = f.startRequest();
    EXPECT_EQ(start["descriptorProblem"], "");
    // The log gives each file's size in bytes: "BIOS" is 4.
    EXPECT_EQ(start["supportFiles"], (Json{{"naomi.zip", 4}}));
    EXPECT_EQ(start["romFileName"], "game.zip");
    const auto arguments = start["arguments"].get<std::vector<std::string>>();
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[0], f.request.appURL.string());
    EXPECT_EQ(arguments[1], "-config");
    // The leading comma shows that the routing options are appended to the product's own list. The
    // text ends at the equals sign, so the resolution itself is not fixed here.
    EXPECT_NE(arguments[2].find(",config:rend.VideoRouting=yes,config:rend.VideoRoutingScale=yes"
                                ",config:rend.VideoRoutingVRes="),
              std::string::npos);
    EXPECT_EQ(arguments[3], f.request.romURL.string());

    // What Flycast itself was given: the nine entries and the override, nothing of ours besides.
    // Frames come from the service's renderer, so Flycast may still be starting: wait for the end of its listing.
    std::string output;
    // At most 1000 rounds of 10 ms, about ten seconds. If the end of the listing never shows, the
    // comparison of names below fails instead of the test hanging.
    for (int i = 0; i < 1000 && output.find("cwd=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        output = testing::read_text(session.stdoutURL());
    }
    std::set<std::string> names;
    for (const auto& line : testing::text_lines(output))
        if (line.rfind("env ", 0) == 0) {
            // Cuts the name out of a line such as "env HOME=/x": the equals sign is at 8, so four
            // characters from position 4 give HOME.
            const std::string name = line.substr(4, line.find('=') - 4);
            if (name != "DISPLAY" && name != "XAUTHORITY") names.insert(name); // the service's own
        }
    EXPECT_EQ(names, (std::set<std::string>{"HOME", "VESTARI_FLYCAST_ARCADE_MODE", "VESTARI_FLYCAST_INPUT_SHARED_MEMORY_PATH",
                                            "VESTARI_FLYCAST_INPUT_STATE_PATH", "VESTARI_FLYCAST_MANAGED_INPUT",
                                            "VESTARI_FLYCAST_XPC_EXPECT_VULKAN", "VESTARI_FLYCAST_XPC_STDERR_PATH",
                                            "VESTARI_FLYCAST_XPC_STDOUT_PATH", "VESTARI_FLYCAST_XPC_VIDEO"}));
    // The log and shared-memory folders lie inside the cleanup folder, which stop() deletes, so
    // whatever is read from them has to be read before this call.
    session.stop();
    EXPECT_FALSE(session.isConnected());
    EXPECT_TRUE(session.lastTerminationStatus()); // the service reported Flycast's end
    EXPECT_FALSE(fs::exists(*f.request.cleanupDirectoryURL));
}

TEST(FlycastServiceSharedMemorySession, StartFailures) {
    const std::string invalid = "Flycast XPC video failed: invalid surface ring";
    // The last column records what a failed start leaves behind. Errors that begin with "Flycast
    // XPC video failed" leave the session connected until stop(); the other rows end without a
    // connection.
    struct Case {
        const char* what;
        const char* mode;
        const char* dependencies; // none: the service's default answer
        // Present in the rows that test something else, so that they do not fail over missing
        // firmware. In the hostile-names row naomi.zip does lie beside the ROM, but the service
        // asks for it under a folder, and such a name is not matched to the plain file.
        bool firmwareBesideROM;
        std::string error;
        bool staysConnected;
    } cases[] = {
        {"lookup never answered", "silent-lookup", nullptr, true, "Flycast XPC dependency lookup timed out.", false},
        {"start never answered", "silent-start", nullptr, true,
         "Flycast XPC launch/content staging request timed out.", false},
        {"process identifier 0", "pid-zero", nullptr, true,
         "Flycast XPC service returned an invalid process identifier.", false},
        {"error reply", "error-reply", nullptr, true, "Flycast could not stage the content.", false},
        {"video failure", "video-failure", nullptr, true, "Flycast XPC video failed: surface allocation failed", true},
        {"short memfd", "short-memfd", nullptr, true, invalid, true},
        {"unsealed memfd", "unsealed-memfd", nullptr, true, invalid, true},
        {"firmware missing", "normal", nullptr, false,
         "Flycast requires naomi.zip next to the selected ROM or in its data directory.", false},
        {"upper-case firmware missing", "normal", "NAOMI.ZIP", false,
         "Flycast requires NAOMI.ZIP next to the selected ROM or in its data directory.", false},
        {"firmware behind a folder", "hostile-names", nullptr, true,
         "Flycast requires sub/naomi.zip next to the selected ROM or in its data directory.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceFixture f(c.mode);
        if (c.dependencies) f.answerWith(c.dependencies);
        if (c.firmwareBesideROM) write_file(f.request.romURL.parent_path() / "naomi.zip", std::string("BIOS"));
        // rfind with position 0 tests for a prefix. Only the silent modes get the half-second
        // waits; the others may take up to 20 seconds to answer.
        FlycastServiceSharedMemorySession session(f.request, shortWaits(std::string(c.mode).rfind("silent-", 0) == 0));
        EXPECT_EQ(startFailure(session), c.error);
        EXPECT_EQ(session.isConnected(), c.staysConnected);
        // Must work after any of these failures, whether or not the connection is still there.
        session.stop();
        EXPECT_FALSE(session.isConnected());
    }
}

TEST(FlycastServiceSharedMemorySession, FailuresBeforeAnyConnection) {
    {
        ServiceFixture f;
        // The ROM is checked before anything is created, so neither the log folder nor the
        // shared-memory folder may appear.
        fs::remove(f.request.romURL);
        FlycastServiceSharedMemorySession session(f.request);
        EXPECT_EQ(startFailure(session), "Missing Dreamcast test image at " + f.request.romURL.string() + ".");
        EXPECT_FALSE(fs::exists(f.request.logDirectory));
        EXPECT_FALSE(fs::exists(f.request.sharedMemoryDirectory));
    }
    // Three ways to have no usable service: no value, a path that is not absolute, and an absolute
    // path to nothing. All end in the same error.
    for (std::optional<std::string> program : {std::optional<std::string>(), std::optional<std::string>("relative/service"),
                                               std::optional<std::string>("/nonexistent/service")}) {
        ServiceFixture f;
        // Made after the fixture, so it takes the place of the fixture's value for the same
        // variable.
        ScopedEnv none("VESTARI_FLYCAST_RUNTIME_SERVICE", program);
        FlycastServiceSharedMemorySession session(f.request);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(startFailure(session), "Flycast XPC service proxy is unavailable.");
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)); // at once, no wait
        EXPECT_FALSE(session.isConnected());
    }
}

TEST(FlycastServiceSharedMemorySession, RealLookupTimeOutIsFiveSeconds) {
    ServiceFixture f("silent-lookup");
    // No waits are passed, so the session's own default applies. The limit of 4900 ms leaves a
    // little room for timer rounding, and there is no upper limit that a slow machine could break.
    FlycastServiceSharedMemorySession session(f.request);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(startFailure(session), "Flycast XPC dependency lookup timed out.");
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4900));
    EXPECT_FALSE(session.isConnected());
}

TEST(FlycastServiceSharedMemorySession, FirstFrameWaitEdges) {
    {
        ServiceFixture f;
        write_file(f.request.romURL.parent_path() / "naomi.zip", std::string("BIOS"));
        // With no time allowed, the wait for the first frame fails at once even though the service
        // works. The session stays connected, as the fault is not the connection's.
        f.request.writerReadySeconds = 0;
        FlycastServiceSharedMemorySession session(f.request, shortWaits());
        EXPECT_EQ(startFailure(session), FlycastSharedMemoryFrameReaderError::liveReadTimedOut(0, std::nullopt).description());
        EXPECT_TRUE(session.isConnected());
    }
    {
        ServiceFixture f("exit-before-frame");
        write_file(f.request.romURL.parent_path() / "naomi.zip", std::string("BIOS"));
        FlycastServiceSharedMemorySession session(f.request, shortWaits());
        const std::string error = startFailure(session);
        // Checks the start of the message, then looks for two lines that Flycast itself printed.
        // They must be part of the error, because the session folder with the logs does not
        // outlive the session's cleanup.
        EXPECT_EQ(error.rfind("Flycast exited before writing the first shared-memory frame. ", 0), 0u) << error;
        EXPECT_NE(error.find("fake_flycast: exiting early"), std::string::npos) << error;
        EXPECT_NE(error.find("fake_flycast: no display"), std::string::npos) << error;
        EXPECT_EQ(session.lastTerminationStatus(), std::optional<std::int32_t>(3));
    }
}

TEST(FlycastServiceSharedMemorySession, SupportFilesAndDiscImages) {
    struct Case {
        const char* what;
        const char* romName;
        std::string runtime;
        const char* dependencies;
        std::vector<std::pair<std::string, std::string>> files; // relative to the test folder, contents
        // Names and sizes as the service received them. The size tells which copy was taken: 4 is
        // "AAAA" beside the ROM, 2 is "BB" in the data folder. For game.zip, disc images come from
        // the folder game beside it, at any depth and with the extension in any case, and are
        // keyed by their path from the ROM folder. The hidden .x.chd and notes.txt are left out.
        Json expected;
    } cases[] = {
        {"beside the ROM wins over the data folder", "game.zip", "naomi", "naomi.zip",
         {{"roms/naomi.zip", "AAAA"}, {"home/Library/Application Support/Flycast/data/naomi.zip", "BB"}},
         Json{{"naomi.zip", 4}}},
        {"data folder", "game.zip", "naomi", "naomi.zip",
         {{"home/Library/Application Support/Flycast/data/naomi.zip", "BB"}}, Json{{"naomi.zip", 2}}},
        {"found ignoring case, keyed as sent", "game.zip", "naomi", "naomi.zip", {{"roms/Naomi.ZIP", "CCC"}},
         Json{{"naomi.zip", 3}}},
        {"names with folders are never joined", "game.zip", "naomi", "../outside.bin,/etc/hostname,plain.bin",
         {{"outside.bin", "X"}, {"roms/plain.bin", "PP"}}, Json{{"plain.bin", 2}}},
        {"dreamcast firmware is optional", "game.gdi", "dreamcast", "", {}, Json::object()},
        {"disc images without the hidden one", "game.zip", "naomi", "",
         {{"roms/game/disc.CHD", "D"}, {"roms/game/sub/track.chd", "TT"}, {"roms/game/.x.chd", "H"},
          {"roms/game/notes.txt", "N"}},
         Json{{"game/disc.CHD", 1}, {"game/sub/track.chd", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceFixture f("normal", c.romName);
        f.request.runtimeName = c.runtime;
        f.answerWith(c.dependencies);
        for (const auto& [path, text] : c.files) write_file(f.dir / path, text);
        FlycastServiceSharedMemorySession session(f.request, shortWaits());
        // The start succeeds in every row, even where two of the three requested names are skipped
        // because they contain folders.
        EXPECT_EQ(startFailure(session), "started");
        EXPECT_EQ(f.startRequest()["supportFiles"], c.expected);
    }
}

// One message carries at most 253 descriptors: a start that needs more is refused in plain words.
TEST(FlycastServiceSharedMemorySession, MoreFilesThanOneMessageCarries) {
    // The two counts lie on either side of the limit: with 250 support files the start still fits
    // into 253 descriptors, so three go to other files, and 251 would make 254.
    for (const int count : {250, 251}) {
        SCOPED_TRACE(count);
        ServiceFixture f;
        std::string names;
        for (int i = 0; i < count; ++i) {
            const std::string name = "part" + std::to_string(i) + ".bin";
            write_file(f.request.romURL.parent_path() / name, std::string("P"));
            names += (i ? "," : "") + name;
        }
        f.answerWith(names.c_str());
        FlycastServiceSharedMemorySession session(f.request, shortWaits());
        const std::string outcome = startFailure(session);
        if (count == 250) {
            EXPECT_EQ(outcome, "started");
            EXPECT_EQ(f.startRequest()["supportFiles"].size(), 250u);
        } else {
            EXPECT_EQ(outcome, "Flycast XPC launch/content staging request holds more than 253 files.");
            // The refusal also ends the connection that the lookup had opened.
            EXPECT_FALSE(session.isConnected());
        }
    }
}

TEST(FlycastServiceSharedMemorySession, EnvironmentOverridesAndRestart) {
    ServiceFixture f;
    f.answerWith("");
    // The session sets HOME itself, so this override must lose, while a name it does not use is
    // passed on. A variable that is merely set in this process must not reach Flycast at all.
    f.request.environmentOverrides["HOME"] = "/wrong";
    f.request.environmentOverrides["EXTRA_SETTING"] = "kept";
    ScopedEnv ours("FAKE_UNRELATED", "not passed");
    FlycastServiceSharedMemorySession session(f.request, shortWaits());
    session.start();
    session.start(); // a restart: the first run is stopped before the second connects
    std::vector<std::string> requests;
    for (const Json& line : f.logLines()) requests.push_back(line["request"]);
    // There is no second stop, because the log is read while the second run is still going.
    EXPECT_EQ(requests, (std::vector<std::string>{"resolve", "start", "stop", "resolve", "start"}));
    const Json env = f.startRequest()["environment"];
    EXPECT_EQ(env["HOME"], f.request.homeDirectory.string());
    EXPECT_EQ(env["EXTRA_SETTING"], "kept");
    EXPECT_FALSE(env.contains("FAKE_UNRELATED"));
    EXPECT_EQ(env.size(), 11u); // nine entries, the arcade mode and the extra override
}

TEST(FlycastServiceSharedMemorySession, BrokenServiceMidGameFailsTheNextRead) {
    ServiceFixture f("break-after-frames");
    f.answerWith("");
    FlycastServiceSharedMemorySession session(f.request, shortWaits());
    session.start();
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads may succeed for a while before the fake breaks off. If no error comes within 20
    // seconds the text stays empty and the comparison below fails.
    while (error.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            session.readFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } catch (const Error& e) {
            error = e.description();
        }
    }
    EXPECT_EQ(error, "Flycast XPC connection was interrupted.");
    // After the break the last frame is no longer offered, although one had been published.
    EXPECT_FALSE(session.latestFrameIndex());
}

// The service cuts the frame-control file through its descriptor: the next poll used to die of SIGBUS.
TEST(FlycastServiceSharedMemorySession, ShortenedFrameControlFileIsAConnectionError) {
    ServiceFixture f("shrink-control");
    f.answerWith("");
    FlycastServiceSharedMemorySession session(f.request, shortWaits());
    session.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This poll is what meets the cut file: latestFrameIndex() has to turn empty instead of
    // raising a signal.
    while (session.latestFrameIndex() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fs::file_size(f.request.sharedMemoryDirectory / "flycast-xpc-frame-control.bin"), 0u);
    EXPECT_FALSE(session.latestFrameIndex());
    // An assertion, because the next lines go through this pointer.
    ASSERT_TRUE(session.receiver());
    EXPECT_FALSE(session.receiver()->frameControl()->snapshot());
    EXPECT_FALSE(session.receiver()->latestSharedSurfaceFrame());
    const std::string shortened = "Flycast XPC frame-control file was shortened.";
    try {
        session.readFrame();
        // ADD_FAILURE does not leave the test, so the second way of asking and the stop are still
        // checked.
        ADD_FAILURE() << "read a frame";
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), shortened);
    }
    try {
        // Gives the same error without reading a frame, so a caller that only watches the
        // connection learns of it too.
        session.throwIfConnectionFailed();
        ADD_FAILURE() << "no connection error";
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), shortened);
    }
    session.stop();
    EXPECT_FALSE(session.isConnected());
}

TEST(FlycastServiceSharedMemorySession, StopOfAServiceThatNeverAnswers) {
    ServiceFixture f("silent-stop");
    f.answerWith("");
    FlycastServiceWaits waits = shortWaits();
    waits.stopReplySeconds = FlycastServiceWaits{}.stopReplySeconds; // the real second
    FlycastServiceSharedMemorySession session(f.request, waits);
    session.start();
    const auto began = std::chrono::steady_clock::now();
    session.stop();
    const auto took = std::chrono::steady_clock::now() - began;
    // The lower limit shows that stop() did wait for the reply, with 100 ms left for timer
    // rounding. The upper one shows that it gave up, and is wide enough for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(session.isConnected());
    session.stop(); // idle: only the folder and the pool
}

// A session that was never started has no service to ask, so it falls back to the raw frame and
// metadata files in its shared-memory folder.
TEST(FlycastServiceSharedMemorySession, WithoutARunTheFrameFilesAreRead) {
    TempDir dir;
    FlycastHostSessionRequest request = testing::fake_flycast_request(dir);
    FlycastServiceSharedMemorySession session(request);
    EXPECT_FALSE(session.latestFrameIndex());
    EXPECT_THROW(session.readFrame(), Error); // the reader's own error, unchanged
    // Two by two pixels of four bytes make 16, which has to agree with byteCount and with two rows
    // of 8 in the metadata below.
    Bytes pixels(4 * 2 * 2, 0x40);
    write_file(session.frameURL(), pixels);
    write_file(session.metadataURL(),
               std::string(R"({"width":2,"height":2,"bytesPerRow":8,"byteCount":16,"pixelFormat":"BGRA8","frameIndex":12})"));
    // The index comes from the metadata file, and readFrame() must report the same one.
    EXPECT_EQ(session.latestFrameIndex(), std::optional<std::uint64_t>(12));
    EXPECT_EQ(session.readFrame().metadata.frameIndex, 12u);
}

} // namespace
} // namespace vestari
