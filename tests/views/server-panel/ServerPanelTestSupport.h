/*
 * Runs a panel model end to end against an HTTP server with canned answers. SetUp builds the model
 * over the store, session, loop and workers, points it at the server's address and then registers
 * the routes for one game. Worker results reach the model only when a test runs the loop, so a
 * test starts an action, calls pumpUntil or settle, and then reads the outcome from the panel
 * state, the recorded session calls, the gated list or the server's request log.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/LaunchTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastRuntimeCapabilityCatalog.h"
#include "server/ServerTestSupport.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"
#include "views/server-panel/BramblecastServerPanelModel.h"

namespace vestari::testing {

// SetUp copies this file with copy_file, which throws when the source does not exist, so without
// the core at this path each test fails in SetUp.
inline const std::filesystem::path debianNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

// A scripted game-library server on the loopback with one NES game ("7", the cc65 counter cartridge) and
// the panel model over a real store, a manual main loop and a real worker pool. The runtimes offered are
// read from a cores folder of the test's own, holding Debian's Nestopia.
class ServerPanelFixture : public ::testing::Test {
protected:
    using Response = TestHTTPServer::Response;

    // Declaration order matters: defaults takes its path from home, and loop takes clock. The
    // model comes last, so it is destroyed before the state, loop and workers it was given.
    ScopedHome home;
    ScopedTemporaryFolder tmp;
    TestHTTPServer server;
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool workers{2};
    ROMLibraryStore library;
    RecordingSessionControls session;
    UserDefaults defaults{home.path() / "defaults.json"};
    BramblecastPanelState state;
    TempDir cores;
    Bytes rom = read_file(VESTARI_FIXTURES_DIR "/nes/counter.nes");
    // One entry for each call of the model's load callback, in order: the item and whether it came
    // already authorised.
    std::vector<std::pair<ROMItem, bool>> gated;
    std::unique_ptr<BramblecastServerPanelModel> model;

    void SetUp() override {
        std::filesystem::copy_file(debianNestopia, cores / "nestopia_libretro.so");
        model = std::make_unique<BramblecastServerPanelModel>(
            state, library, session, defaults, loop, workers, "tok",
            [this](const ROMItem& item, bool authorised) { gated.emplace_back(item, authorised); });
        auto env = BramblecastRuntimeCapabilityCatalog::Environment::current();
        // Replaces the folder list and leaves the rest of the environment as current() reports it,
        // so a core installed elsewhere on the machine does not change what is offered.
        env.coreDirectories = {cores.path()};
        model->setCapabilityProvider(
            [env](const BramblecastGame& game) { return BramblecastRuntimeCapabilityCatalog::capabilities(game, env); });
        model->setBramblecastBaseURL(server.baseURL());
        serveInfo(R"({})");
        serveGame("7", "Counter", rom);
    }

    // The argument is pasted in as raw JSON, so it must be one complete value, such as {} for no
    // capabilities.
    void serveInfo(const std::string& capabilities) {
        server.route("/api/client/info", Response::json(R"({"serviceName":"Bramblecast","apiVersion":"1",
            "supportedFormats":[],"capabilities":)" + capabilities + "}"));
    }

    // Strings are joined without escaping, so an id or title must not hold quotes or backslashes.
    // Size and SHA-1 are computed from the data, which keeps the record in step with the bytes
    // served.
    static std::string gameJSONText(const std::string& id, const std::string& title, const Bytes& data,
                                    const std::string& platform = "nes") {
        return R"({"id":")" + id + R"(","title":")" + title + R"(","platform":")" + platform +
               R"(","format":"nes","size":)" + std::to_string(data.size()) + R"(,"sha1":")" + sha1_hex(data) +
               R"(","manifestUrl":"/api/client/games/)" + id + R"(/manifest"})";
    }
    // Goes through the real decoder, so the result has the form a fetched catalogue entry would
    // have. The platform stays at its default, nes.
    BramblecastGame catalogueGame(const std::string& id, const std::string& title, const Bytes& data) {
        return BramblecastGame::decode(json_parse(gameJSONText(id, title, data)));
    }

    // The entry file must carry the same name as the one item in files. For id "7" both say
    // game7.nes, while the download address is /files/7.nes.
    static std::string manifestText(const std::string& id, const std::string& title, const Bytes& data) {
        const std::string file = "/files/" + id + ".nes";
        const std::string files = R"([{"name":"game)" + id + R"(.nes","url":")" + file +
                                  R"(","role":"entry","size":)" + std::to_string(data.size()) + R"(,"checksum":"sha1:)" +
                                  sha1_hex(data) + R"("}])";
        const std::string manifest = R"({"game":)" + gameJSONText(id, title, data) + R"(,"entryFile":"game)" + id +
                                     R"(.nes","files":)" + files + "}";
        return manifest;
    }

    // The game's file, its manifest, its details record and a resolver that answers with a libretro profile.
    void serveGame(const std::string& id, const std::string& title, const Bytes& data) {
        serveGameOn(server, id, title, data);
    }
    // Static, with the server as a parameter, so that a test can put the same game on a second
    // server.
    static void serveGameOn(TestHTTPServer& server, const std::string& id, const std::string& title, const Bytes& data) {
        Response file;
        file.headers = {{"Content-Type", "application/octet-stream"}};
        file.body = data;
        server.route("/files/" + id + ".nes", file);
        const std::string manifest = manifestText(id, title, data);
        server.route("/api/client/games/" + id + "/manifest", Response::json(manifest));
        server.route("/api/client/games/" + id + "/details", Response::json(R"({"game":)" + gameJSONText(id, title, data) + "}"));
        // The manifest embedded here is the same text as the manifest route gives, so both ways to
        // it agree. Id "7" gets the profile p-7.
        server.route("/api/client/games/" + id + "/resolve",
                     Response::json(R"({"launchProfileId":"p-)" + id +
                                    R"(","profileRevision":1,"runtime":{"id":"libretro"},"manifest":)" + manifest + "}"));
    }

    // Runs posted work before testing the condition, and tests the condition before the deadline,
    // so work that is just finished never counts as late. The deadline uses real time because the
    // workers do, not the manual clock. A timeout records a failure but does not end the test.
    template <class P>
    void pumpUntil(P done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            loop.runPending();
            if (done()) return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the model did not finish in time";
                return;
            }
            // Sleeps until something is posted, for 50 ms at the longest, so the condition and the
            // deadline are looked at again even when no post comes.
            loop.waitForPosted(std::chrono::milliseconds(50));
        }
    }
    // Both flags must be down. If the action has not raised one of them yet, the wait ends at
    // once.
    void settle() {
        pumpUntil([&] { return !state.isSyncingBramblecast && !state.isLoadingBramblecastCatalog; });
        workers.submit([] {});
        loop.runPending();
    }

    // An indicator without a progress value is written as -1, which keeps it apart from a real 0:
    // no value followed by 0.5 gives {-1, 0.5}.
    std::vector<double> progressTrace() const {
        std::vector<double> out;
        for (const auto& indicator : session.indicators) out.push_back(indicator.progress.value_or(-1));
        return out;
    }
    std::size_t requestCount(const std::string& path) const { return server.requestsFor(path).size(); }
};

} // namespace vestari::testing
