#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "views/server-panel/BramblecastTokenSaver.h"

using namespace vestari;
using namespace std::chrono_literals;

namespace {

struct Saves {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> calls;
    BramblecastTokenSaver::Save recorder() {
        return [this](const std::string& token) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(token, std::this_thread::get_id());
        };
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

} // namespace

// Typing a token makes one save of the whole token once the typing has settled, and never on the window's thread;
// a token still waiting when the saver goes is saved then.
TEST(BramblecastTokenSaver, TypingSavesTheWholeTokenOnceOffTheWindowsThread) {
    ManualClock clock;
    ManualMainLoop loop(clock);
    Saves saves;
    {
        WorkerPool workers(1);
        BramblecastTokenSaver saver(loop, workers, saves.recorder());
        std::string typed;
        for (char c : std::string("abcdefghi")) {
            typed += c;
            saver.tokenChanged(typed);
            loop.advance(150ms); // a typist's pace: well inside the settling delay
        }
        EXPECT_EQ(saves.count(), 0u) << "nothing is saved while typing goes on";
        loop.advance(BramblecastTokenSaver::settleDelay);
    } // the pool runs what it was given before it goes
    ASSERT_EQ(saves.count(), 1u);
    EXPECT_EQ(saves.calls[0].first, "abcdefghi");
    EXPECT_NE(saves.calls[0].second, std::this_thread::get_id());

    {
        WorkerPool workers(1);
        BramblecastTokenSaver saver(loop, workers, saves.recorder());
        saver.tokenChanged("late");
    }
    ASSERT_EQ(saves.count(), 2u);
    EXPECT_EQ(saves.calls[1].first, "late") << "closing the window does not lose the last edit";
    EXPECT_NE(saves.calls[1].second, std::this_thread::get_id()) << "the closing save runs on the worker";
}

// A closing save that hangs (an unlock prompt nobody answers) holds the closing saver only for its bound, and
// the save still completes once it is let go.
TEST(BramblecastTokenSaver, AClosingSaveThatHangsHoldsTheWindowOnlyForItsBound) {
    ManualClock clock;
    ManualMainLoop loop(clock);
    Saves saves;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    WorkerPool workers(1);
    {
        auto record = saves.recorder();
        BramblecastTokenSaver saver(loop, workers, [record, answered](const std::string& token) {
            answered.wait();
            record(token);
        }, 50ms);
        saver.tokenChanged("held");
    }
    EXPECT_EQ(saves.count(), 0u) << "the saver went while its save was still waiting";
    answer.set_value();
    for (int i = 0; i < 3000 && saves.count() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(saves.count(), 1u);
    EXPECT_EQ(saves.calls[0].first, "held");
}

// At exit the pool's workers are joined; a closing save held by a prompt is not among them, so the pool goes at
// once while the save still waits, and the save finishes when it is let go.
TEST(BramblecastTokenSaver, AClosingSaveThatHangsDoesNotHoldThePoolAtExit) {
    ManualClock clock;
    ManualMainLoop loop(clock);
    Saves saves;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    auto pool = std::make_unique<WorkerPool>(1);
    {
        auto record = saves.recorder();
        BramblecastTokenSaver saver(loop, *pool, [record, answered](const std::string& token) {
            answered.wait();
            record(token);
        }, 50ms);
        saver.tokenChanged("held at exit");
    }
    auto joined = std::async(std::launch::async, [&pool] { pool.reset(); });
    const bool poolWent = joined.wait_for(30s) == std::future_status::ready;
    answer.set_value();
    joined.wait();
    EXPECT_TRUE(poolWent) << "the pool's join waited for the held save";
    for (int i = 0; i < 3000 && saves.count() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(saves.count(), 1u);
    EXPECT_EQ(saves.calls[0].first, "held at exit");
}
