#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/MainLoop.h"

namespace vestari {

class WorkerPool;

// Saves the server token once an edit has settled, on a worker: each save is a Secret Service call that can
// wait behind an unlock prompt, so neither every keystroke nor the window's thread may wait for it. A token
// still waiting when the saver goes is saved then, on a thread of its own, and the saver waits for that save
// at most closeWait: a prompt nobody answers must hold neither the closing window nor the process's exit.
class BramblecastTokenSaver {
public:
    using Save = std::function<void(const std::string&)>;
    static constexpr Nanoseconds settleDelay = std::chrono::milliseconds(800);
    static constexpr std::chrono::milliseconds defaultCloseWait{3000};

    BramblecastTokenSaver(MainLoop& loop, WorkerPool& workers, Save save,
                          std::chrono::milliseconds closeWait = defaultCloseWait);
    ~BramblecastTokenSaver();
    BramblecastTokenSaver(const BramblecastTokenSaver&) = delete;
    BramblecastTokenSaver& operator=(const BramblecastTokenSaver&) = delete;

    // The token as it now stands; the save follows once it has not changed for settleDelay.
    void tokenChanged(const std::string& token);

private:
    void saveNow();

    MainLoop& loop_;
    WorkerPool& workers_;
    Save save_;
    std::chrono::milliseconds closeWait_;
    std::optional<std::string> waiting_;
    TaskID task_ = 0;
};

} // namespace vestari
