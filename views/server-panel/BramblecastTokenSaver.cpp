#include "views/server-panel/BramblecastTokenSaver.h"

#include "platform/WorkerPool.h"

namespace vestari {

BramblecastTokenSaver::BramblecastTokenSaver(MainLoop& loop, WorkerPool& workers, Save save)
    : loop_(loop), workers_(workers), save_(std::move(save)) {}

BramblecastTokenSaver::~BramblecastTokenSaver() {
    if (task_) loop_.cancel(task_);
    if (waiting_ && save_) save_(*waiting_);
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
