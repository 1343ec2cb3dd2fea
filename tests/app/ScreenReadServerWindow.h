#pragma once
// Halcyra as a separate process with the server's counting cartridge on its catalogue, read and driven over the
// accessibility bus by the AT-SPI client, one command at a time, as a screen-reader user goes through the window.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ScreenReaderProcess.h"
#include "app/TestCartridges.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"

namespace vestari::testing {

class ScreenReadServerWindow {
public:
    // Starts the server and the window, its library holding `library` (each game's file a few bytes); false (with
    // why) when a part is missing.
    ::testing::AssertionResult start(std::vector<ROMItem> library = {}) {
        if (auto can = canStartScreenReadHalcyra(); !can) return can;
        if (!std::filesystem::exists(nestopiaCorePath)) return ::testing::AssertionFailure() << "no Nestopia: tools/install-deps";
        const auto counter = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
        if (!std::filesystem::exists(counter))
            return ::testing::AssertionFailure() << "the cc65 cartridge is built with the suites";
        serveCounterCartridge(server_, read_file(counter));
        UserDefaults(dir_.path() / "config" / "Vestari" / "defaults.json")
            .set("vestari.bramblecast.baseURL", Json(server_.baseURL()));
        if (!library.empty()) {
            // Where the window's own store looks, with no folder named to it.
            ScopedEnv root{"VESTARI_APP_SUPPORT_DIRECTORY", (dir_.path() / "data" / "Vestari").string()};
            ROMLibraryStore store;
            std::filesystem::create_directories(store.romsFolder());
            for (const ROMItem& item : library)
                write_file(store.romsFolder() / item.fileName, Bytes(static_cast<std::size_t>(item.fileSize), 0));
            store.setItems(std::move(library));
            store.saveIndex();
        }
        halcyra_ = startScreenReadHalcyra(dir_.path());
        if (!halcyra_) return ::testing::AssertionFailure() << "Halcyra did not start";
        return ::testing::AssertionSuccess();
    }

    // One command of the client; it and Halcyra's log are shown when it fails or Halcyra is gone after it.
    ::testing::AssertionResult step(const std::vector<std::string>& command) {
        const std::filesystem::path log = dir_.path() / "atspi.log";
        const int status = runAtspiClient(command, log);
        std::string shown;
        for (const std::string& part : command) shown += part + " ";
        if (!halcyra_->isRunning())
            return ::testing::AssertionFailure() << shown << ": Halcyra ended (signal "
                                                 << halcyra_->terminatingSignal().value_or(0) << ")\n"
                                                 << read_text(log) << read_text(dir_.path() / "halcyra.log");
        if (status != 0) {
            runAtspiClient({"dump"}, dir_.path() / "tree.log");
            return ::testing::AssertionFailure() << shown << "\n" << read_text(log) << read_text(dir_.path() / "tree.log");
        }
        return ::testing::AssertionSuccess();
    }

    // A SIGTERM ends the window cleanly.
    void quits() {
        ::kill(halcyra_->pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(*halcyra_, std::chrono::seconds(60)));
        EXPECT_EQ(halcyra_->terminatingSignal(), std::nullopt) << read_text(dir_.path() / "halcyra.log");
        EXPECT_EQ(halcyra_->exitStatus(), std::optional<int>(0)) << read_text(dir_.path() / "halcyra.log");
    }

private:
    TestHTTPServer server_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> halcyra_;
};

} // namespace vestari::testing
