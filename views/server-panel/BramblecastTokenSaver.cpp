#include "views/server-panel/BramblecastTokenSaver.h"

#include <future>
#include <memory>
#include <thread>

#include "platform/WorkerPool.h"

namespace vestari {

BramblecastTokenSaver::BramblecastTokenSaver(MainLoop& loop, WorkerPool& workers, Save save,
                                             std::chrono::milliseconds closeWait)
    : loop_(loop), workers_(workers), save_(std::move(save)), closeWait_(closeWait) {}

BramblecastTokenSaver::~BramblecastTokenSaver() {
    if (task_) loop_.cancel(task_);
    if (!waiting_ || !save_) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> saved = done->get_future();
    // A thread of its own, not the pool: at exit the pool joins its workers, and a save held by a prompt would
    // hold the process there for ever. Past the bound the save goes on alone; it holds its own copies.
    std::thread([save = save_, token = std::move(*waiting_), done] {
        try {
            save(token);
        } catch (...) {
        }
        done->set_value();
    }).detach();
    saved.wait_for(closeWait_);
}

void BramblecastTokenSaver::tokenChanged(const std::string& token) {
    waiting_ = token;
    if (task_) loop_.cancel(task_);
    task_ = loop_.postAfter(settleDelay, [this] {
        task_ = 0;
        saveNow();
    });
}

void BramblecastTokenSaver::saveNow() {
    if (!waiting_ || !save_) return;
    workers_.submit([save = save_, token = std::move(*waiting_)] { save(token); });
    waiting_.reset();
}

} // namespace vestari
