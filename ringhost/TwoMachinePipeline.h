/*
 * Declares the state shared between the frame code and the background receive for a two-machine
 * link. The timing record and the worker are each reached through an accessor that returns one
 * process-wide object. A steady clock supplies the time points, so changes to the wall clock do
 * not disturb the measured intervals.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ringhost/TCPReceive.h"

namespace vestari {

using LinkClock = std::chrono::steady_clock;

// Keeps fractions of a millisecond; the result is negative when to is earlier than from.
inline double elapsed_ms(LinkClock::time_point from, LinkClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// State of the two-machine pipelined exchange; one per process, as is the board.
struct TwoMachinePipeline {
    bool receivePending = false;
    std::uint8_t* pendingDestination = nullptr;
    bool exchangeCompleted = false;
    bool pendingTiming = false;
    LinkClock::time_point pendingStartedAt{};
    double pendingSendMs = 0;
    LinkClock::time_point lastSendCompletedAt{};
    bool lastSendValid = false;
    bool awaitingMainBoardStart = false;
    LinkClock::time_point peerCommittedAt{};
    bool mainBoardStarted = false;
    LinkClock::time_point mainBoardStartAt{};
    bool mainBoardFinished = false;
    LinkClock::time_point mainBoardFinishAt{};
    double currentPostSendToBegin = 0;
    double currentPeerCommitToMainBoard = 0;
    double currentStartToFinish = 0;

    // What a board reset clears (after the worker is stopped).
    void clear_for_reset();
};

// The background receive of the peer's segment.
struct VestariTwoMachineReceiveWorker {
    // Guards the flags, receiver and result fields below. The condition is used with it both to
    // wake the loop and to announce a result.
    std::mutex mutex;
    std::condition_variable condition;
    std::thread thread;
    bool stop = false;
    bool request = false;
    bool ready = false;
    TCPReceive* receiver = nullptr;
    int resultStatus = -1;
    std::vector<std::uint8_t> resultBytes;
    LinkClock::time_point completion{};
};

TwoMachinePipeline& two_machine_pipeline();
VestariTwoMachineReceiveWorker& two_machine_worker();
void VestariTwoMachineReceivePrefetchLoop();

} // namespace vestari
