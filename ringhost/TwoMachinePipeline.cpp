/*
 * Holds the state of the two-machine exchange and runs the loop that receives the peer's frames in
 * the background. The loop sleeps until request is set, reads one frame with the mutex released,
 * then publishes status, bytes and completion time under the mutex and raises ready. The pipeline
 * record is not covered by that mutex. Stopping joins the thread before clearing the shared
 * fields.
 */
#include "ringhost/TwoMachinePipeline.h"

#include "ringhost/CSimNetBoard.h"
#include "ringhost/NetBoardTelemetry.h"

namespace vestari {

// Leaves mainBoardStarted and lastSendValid alone; VestariStopTwoMachineReceivePrefetch clears
// those.
void TwoMachinePipeline::clear_for_reset() {
    receivePending = false;
    pendingDestination = nullptr;
    netboard_telemetry().consecutiveDeferred = 0;
    pendingTiming = false;
    exchangeCompleted = false;
    pendingSendMs = 0;
    awaitingMainBoardStart = false;
    mainBoardFinished = false;
    currentPeerCommitToMainBoard = 0;
}

TwoMachinePipeline& two_machine_pipeline() {
    static TwoMachinePipeline pipeline;
    return pipeline;
}

VestariTwoMachineReceiveWorker& two_machine_worker() {
    static VestariTwoMachineReceiveWorker worker;
    return worker;
}

void VestariTwoMachineReceivePrefetchLoop() {
    auto& w = two_machine_worker();
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.condition.wait(lock, [&w] { return w.stop || w.request; });
        if (w.stop) {
            return;
        }
        // Copied under the lock so that the slow receive below can run without holding it.
        TCPReceive* receiver = w.receiver;
        lock.unlock();

        std::vector<std::uint8_t> frame;
        int status = kReceiveNothingYet;
        for (;;) {
            status = vestari_tcp_receive_try_frame(receiver, &frame);
            if (status != kReceiveNothingYet) {
                break;
            }
            // Wait on the socket itself: it wakes the moment the peer's bytes arrive, where a
            // timed sleep between polls would add up to its length to every frame. The 1 ms
            // bound is how late a stop request may be seen.
            receiver->CheckDataAvailable(1);
            lock.lock();
            const bool stopped = w.stop;
            lock.unlock();
            if (stopped) {
                break;
            }
        }

        const auto completion = LinkClock::now();
        lock.lock();
        // A stop also ends the inner loop with kReceiveNothingYet; returning here keeps that
        // unfinished result from being published.
        if (w.stop) {
            return;
        }
        w.completion = completion;
        w.resultStatus = status;
        // Only a positive status carries a frame. Otherwise the buffer is cleared, so an earlier
        // frame cannot be taken for this one.
        if (status > 0) {
            w.resultBytes.swap(frame);
        } else {
            w.resultBytes.clear();
        }
        w.request = false;
        w.ready = true;
        w.condition.notify_all();
    }
}

void VestariStopTwoMachineReceivePrefetch() {
    auto& w = two_machine_worker();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stop = true;
        w.condition.notify_all();
    }
    // Joined outside the lock, because the loop needs the mutex to see stop.
    if (w.thread.joinable()) {
        w.thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Lowered only after the join, so the old loop cannot miss it and a new one does not quit
        // at once.
        w.stop = false;
        w.request = false;
        w.ready = false;
        w.receiver = nullptr;
        w.resultStatus = -1;
        w.resultBytes.clear();
    }
    auto& t = netboard_telemetry();
    t.prefetchWait = {};
    t.prefetchCount = 0;
    t.prefetchIndex = 0;
    t.prefetchWaitMax = 0;
    auto& p = two_machine_pipeline();
    p.mainBoardStarted = false;
    p.lastSendValid = false;
    p.currentPostSendToBegin = 0;
    p.currentStartToFinish = 0;
    t.postSendToBegin = {};
    t.startToFinish = {};
}

} // namespace vestari
