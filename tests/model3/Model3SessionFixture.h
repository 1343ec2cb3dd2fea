/*
 * Builds a throwaway world for session tests: a copied runtime tree, a temporary home, a ROM file,
 * environment settings and a clock the test controls. The harness hands a session its services as
 * pointers into itself, so it must outlive the sessions it makes. What the fake runtime writes to
 * its record file is read back through the harness. A test may also write the shared frame mapping
 * itself, driven by the session's own sleeps, so a first-frame wait ends without the fake
 * publishing anything.
 */
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model3/Model3HostError.h"
#include "model3/Model3HostSession.h"
#include "platform/FileOperations.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace vestari::testing {

namespace fs = std::filesystem;

// The test's own hand on a mapping the fake created: publishes chosen frame counts.
class MappingHand {
public:
    explicit MappingHand(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR);
        struct stat st {};
        // The accesses below reach byte 48 at most (offset 40 plus 8 bytes), so the 64-byte
        // minimum keeps them inside the mapping. A missing or still shorter file leaves base_
        // null.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size >= 64) {
            size_ = static_cast<std::size_t>(st.st_size);
            base_ = static_cast<std::uint8_t*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
        }
    }
    ~MappingHand() {
        if (base_) ::munmap(base_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return base_ != nullptr; }
    // Works as a sequence lock: the counter at offset 40 goes from even to odd, the count at
    // offset 24 is stored, and the counter turns even again. A reader can discard a count it read
    // while the counter was odd or changing. Needs a mapping, so check ready() first.
    void publish(std::uint64_t count) {
        std::atomic_ref<std::uint64_t> seq(*reinterpret_cast<std::uint64_t*>(base_ + 40));
        seq.fetch_add(1);
        std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base_ + 24)).store(count);
        seq.fetch_add(1);
    }
    std::uint32_t inputWord() const {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base_ + 36)).load();
    }

private:
    int fd_ = -1;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

// A copy of the fake runtime tree, temporary home folders, a ROM, a manual clock and the fake's record file.
class Model3SessionHarness {
public:
    // Tests may change the copied tree freely, since the fixture folder itself stays untouched.
    // The ROM is a line of text, not a real archive. Variables listed with nullopt are overridden
    // too, so settings in the developer's shell don't steer a test.
    explicit Model3SessionHarness(const std::string& romName = "scud.zip") {
        fs::copy(fs::path(VESTARI_FIXTURES_DIR) / "model3-runtime", tree.path(), fs::copy_options::recursive);
        rom = tree.path() / "roms" / romName;
        write_file(rom, std::string("model 3 set ") + romName);
        env.emplace_back(std::make_unique<ScopedEnv>("VESTARI_MODEL3_HOST_EXECUTABLE", supermodel().string()));
        env.emplace_back(std::make_unique<ScopedEnv>("VESTARI_MODEL3_LINKED_HOST_EXECUTABLE", std::nullopt));
        env.emplace_back(std::make_unique<ScopedEnv>("FAKE_MODEL3_RECORD", recordPath().string()));
        for (const char* name : {"VESTARI_MODEL3_RING_ROOM_INTERNAL", "VESTARI_MODEL3_AUTOTEST_INPUT",
                                 "VESTARI_MODEL3_FULLSCREEN", "VESTARI_MODEL3_AUDIO_CHANNELS",
                                 "VESTARI_MODEL3_NATIVE_DISPLAY", "FAKE_MODEL3_BEHAVIOUR", "FAKE_MODEL3_LOG_SCRIPT",
                                 "FAKE_MODEL3_INPUT_LOG", "FAKE_MODEL3_FPS"}) {
            env.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
    }

    // The guard is kept in env, so the value holds until the harness goes and not just for this
    // call. Call it before the session starts.
    void setEnv(const std::string& name, std::optional<std::string> value) {
        env.emplace_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    }
    fs::path supermodel() const { return tree.path() / "bin" / "supermodel"; }
    fs::path recordPath() const { return home.path() / "record.txt"; }
    fs::path runtimeDirectory() const { return home.path() / ".local/share" / "Vestari" / "Model3Host"; }

    Model3HostSessionServices services() {
        Model3HostSessionServices s;
        s.clock = &clock;
        // Each sleep moves the manual clock by the full duration but costs about half a
        // millisecond of real time: a 10 second timeout polled every 100 ms passes in roughly 50
        // ms. The clock moves before the hook runs, so onSleep sees the new time.
        s.sleep = [this](Nanoseconds d) {
            clock.advance(d);
            if (onSleep) onSleep();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        };
        s.defaults = &defaults;
        s.files = &files;
        return s;
    }
    // Makes the test the writer of the fake's mapping: once the file exists, frame 1 appears at every
    // sleep of the first-frame wait.
    void publishFirstFrameByHand();
    std::unique_ptr<MappingHand> hand;

    std::unique_ptr<Model3HostSession> session() { return std::make_unique<Model3HostSession>(rom, services()); }

    // Reads the record file afresh on each call and returns what follows the prefix, in file
    // order. A file that doesn't exist yet gives an empty list.
    std::vector<std::string> recorded(const std::string& prefix) const {
        std::vector<std::string> out;
        std::ifstream in(recordPath());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
    std::optional<std::string> recordedEnv(const std::string& name) const {
        for (const auto& entry : recorded("env=")) {
            // The "=" belongs to the match, so asking for HOME doesn't find HOME_DIR. The first
            // entry wins, and a variable recorded as empty gives "" rather than nullopt.
            if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
        }
        return std::nullopt;
    }

    // Must stay above defaults, whose initializer asks home for its path; members are built in
    // declaration order.
    ScopedHome home;
    TempDir tree;
    fs::path rom;
    ManualClock clock;
    std::function<void()> onSleep;
    UserDefaults defaults{home.path() / "defaults.json"};
    FaultInjectingFileOperations files;
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

// How a start that fails ends: the error's kind and its text (empty when the start succeeded).
struct Model3StartFailure {
    Model3HostError::Kind kind{};
    std::string text;
};
// Catches Model3HostError alone; another exception passes on to the test. After a successful start
// kind is merely the enum's zero value, so look at text first.
inline Model3StartFailure start_failure(Model3HostSession& session) {
    try {
        session.start();
    } catch (const Model3HostError& e) {
        return {e.kind(), e.description()};
    }
    return {};
}

inline void Model3SessionHarness::publishFirstFrameByHand() {
    onSleep = [this] {
        // A MappingHand tries to open the file just once, in its constructor. One that isn't ready
        // is therefore dropped below, and the next sleep tries again with a new one.
        if (!hand) hand = std::make_unique<MappingHand>(runtimeDirectory() / "model3-shared-state.mmap");
        if (hand->ready()) {
            hand->publish(1);
        } else {
            hand.reset();
        }
    };
}

} // namespace vestari::testing
