// The link protocol of the board once its machines are connected: the handshake, the
// synchronous ring exchange and the pipelined two-machine exchange.
#include <SDL.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/LinkLog.h"
#include "ringhost/NetBoardTelemetry.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/TwoMachinePipeline.h"

namespace vestari {

namespace {

// Stores a 16-bit word low byte first at word index `word`, so 0x1234 at word 2 puts 0x34 in byte
// 4 and 0x12 in byte 5. The caller keeps the index inside the half.
void put_le(std::uint8_t* half, std::size_t word, std::uint16_t value) {
    half[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    half[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// High byte first: 0x1234 at word 3 puts 0x12 in byte 6 and 0x34 in byte 7. The header mixes both
// orders, so each word must keep the helper it is written with.
void put_be(std::uint8_t* half, std::size_t word, std::uint16_t value) {
    half[2 * word] = static_cast<std::uint8_t>(value >> 8);
    half[2 * word + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Sent in place of the build check to report a mismatch. It has the same 8 bytes of length, so the
// receiver's size test still passes and the comparison is what fails.
constexpr std::uint8_t kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// The size is compared first, so memcmp never reads past a shorter frame.
bool is_build_check(const std::vector<std::uint8_t>& frame) {
    return frame.size() == sizeof kNetBoardBuildCheck &&
           std::memcmp(frame.data(), kNetBoardBuildCheck, sizeof kNetBoardBuildCheck) == 0;
}

// Passed to HandshakePoll to skip its size test. An empty frame is still not taken as a message
// there, so after Received f[0] can be read.
constexpr std::size_t kAnySize = 0;

} // namespace

// False without a sender. The handshake steps do not look at the result: they move on, and a
// message that was not delivered shows only as waiting in a later poll.
bool CSimNetBoard::HandshakeSend(const void* data, int length) { return sender_ && sender_->Send(data, length); }

// Every receive of the board is bounded and ends early on a stop request: a silent peer must
// not hold the frame loop (and with it the process's exit) for ever.
int CSimNetBoard::ReceiveBounded(std::vector<std::uint8_t>& frame) {
    return vestari_tcp_receive_frame_within(receiver_.get(), &frame, kLinkWaitMs, ringhost_running());
}

// Forgets everything, including that the build check was sent. A rewind inside HandshakePoll only
// sets the step back to 0 and can keep that record.
void CSimNetBoard::ResetHandshake() {
    handshake_ = HandshakeProgress{};
}

// One look at the previous hop, without waiting: the handshake must not hold the machine's
// frame. A message that has not come yet is looked for again next frame, where the
// handshake left off; only a previous hop silent for the link's whole bound is given up.
CSimNetBoard::HandshakeStep CSimNetBoard::HandshakePoll(std::vector<std::uint8_t>& frame, std::size_t expectedSize) {
    const int status = vestari_tcp_receive_try_frame(receiver_.get(), &frame);
    if (status == kReceiveFrame && !frame.empty()) {
        // A message ends the current wait, so the next step gets the link's full bound again.
        handshake_.waiting = false;
        if (expectedSize != kAnySize && frame.size() != expectedSize) {
            // The empty frame tells the next hop that this machine left the exchange; a hop still
            // in its own handshake goes back to its first step on it.
            SendEmptyFrame();
            state_ = kNetBoardStateDisconnected;
            return HandshakeStep::Failed;
        }
        return HandshakeStep::Received;
    }
    // Tested before the rewind below, so that a hop which keeps leaving or sending empty frames
    // still runs into the bound.
    if (HandshakeGivesUp(expectedSize)) {
        return HandshakeStep::Failed;
    }
    if (status == kReceiveFrame && frame.empty()) {
        handshake_.buildCheckSent = false; // the hop left the exchange and starts it again
    }
    // When the connection is gone, buildCheckSent stays set. The master then sends a new check
    // only if peerGeneration() shows another connection.
    if (status == kReceiveGone || (status == kReceiveFrame && frame.empty())) {
        // The previous hop left: the next frame starts again from the first message. The
        // silence bound keeps running, so a hop that never comes back is still given up.
        handshake_.step = 0;
    }
    return HandshakeStep::Later;
}

// Starts the wait for the previous hop when none runs; once the wait has lasted the link's
// bound, the hop is given up.
bool CSimNetBoard::HandshakeGivesUp(std::size_t expectedSize) {
    const auto now = LinkClock::now();
    // The start time is taken once per wait, not per poll. Only a received message or
    // ResetHandshake clears it, so rewinds and drains share one clock.
    if (!handshake_.waiting) {
        handshake_.waiting = true;
        handshake_.waitingSince = now;
    }
    if (elapsed_ms(handshake_.waitingSince, now) < kLinkWaitMs) {
        return false;
    }
    auto& t = netboard_telemetry();
    // The status is logged as a timeout whatever the last poll returned, because the elapsed time
    // is what decided.
    InfoLog("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=handshake status=%d actual=0 expected=%zu "
            "status0=0x%04x status1=0x%04x resets=%u step=%d",
            kReceiveTimedOut, expectedSize, static_cast<unsigned>(status0_), static_cast<unsigned>(status1_),
            t.resetCount.load(), handshake_.step);
    SendEmptyFrame();
    MarkDisconnected();
    t.disconnectCount.fetch_add(1);
    return true;
}

// Drops what an earlier attempt left waiting, so the build check's answer is the first frame
// read after it. A bounded number a frame: the rest waits for the next frame, and a previous
// hop that never stops sending is given up like a silent one. True once nothing waits.
bool CSimNetBoard::HandshakeDrain() {
    for (int n = 0; n < kHandshakeDrainPerFrame; ++n) {
        // Empty frames are dropped like the others, and a status other than a frame, such as a
        // lost connection, counts as nothing waiting.
        if (vestari_tcp_receive_try_frame(receiver_.get(), &frame_) != kReceiveFrame) {
            return true;
        }
    }
    // The result is not needed: the caller returns in either case. The call starts the silence
    // clock on the first full drain and ends the attempt once the bound has passed.
    HandshakeGivesUp(kAnySize);
    return false;
}

// Runs as many steps as there are messages waiting, then returns. The master starts each message
// and waits for it to come round: the build check passes twice, first to compare and then to
// spread the verdict, and after that one pass numbers the machines and one tells them the totals.
void CSimNetBoard::Handshake() {
    std::vector<std::uint8_t>& f = frame_;
    HandshakeProgress& h = handshake_;
    // The role is read only at the first step and kept in the progress record, so a change of the
    // word in net RAM cannot switch sides halfway through.
    if (h.step == 0) {
        h.type1 = IsType1();
        // Read as signed: 0 is the master, a positive word a slave, and a negative one such as
        // 0xFFFF a relay, which takes an index but does not add to the second count.
        const auto roleWord = static_cast<std::int16_t>(h.type1 ? NetRAM16(0x400) : NetRAM16(0x200));
        h.master = roleWord == 0;
        h.relay = roleWord < 0;
    }
    // Each case either moves on to the next step or returns until a later frame.
    for (;;) {
        if (h.master) {
            switch (h.step) {
            case 0:
                if (!HandshakeDrain()) {
                    return;
                }
                // Once per connection of the previous hop: a restart while that hop is gone
                // waits for the check already sent, since the next hop would take copies for
                // later steps.
                if (!h.buildCheckSent || h.buildCheckPeer != receiver_->peerGeneration()) {
                    HandshakeSend(kNetBoardBuildCheck, sizeof kNetBoardBuildCheck);
                    h.buildCheckSent = true;
                    h.buildCheckPeer = receiver_->peerGeneration();
                }
                h.step = 1;
                break;
            case 1:
                if (HandshakePoll(f, 8) != HandshakeStep::Received) {
                    return;
                }
                // If one machine on the way saw a mismatch it sent zeros, and each machine after
                // it passed zeros on, so this one comparison covers the whole ring.
                h.matched = is_build_check(f);
                HandshakeSend(h.matched ? kNetBoardBuildCheck : kZeros, 8);
                h.step = 2;
                break;
            case 2:
                if (HandshakePoll(f, kAnySize) != HandshakeStep::Received) {
                    return;
                }
                // The verdict dates from the first pass. The master still waits for the second to
                // return, so the zeros have gone round before it stops.
                if (!h.matched) {
                    ErrorLog("unable to verify connection. Make sure all machines are using same build!");
                    state_ = kNetBoardStateDisconnected;
                    return;
                }
                if (h.type1) {
                    // Each slave adds one and passes the index on. With three machines 0 becomes
                    // 1, then 2, and the master reads 2 in step 3 as the number of other machines.
                    const std::uint8_t index = 0;
                    HandshakeSend(&index, 1);
                    h.step = 3;
                } else {
                    // Low byte for the index, high byte for the count without relays. Through a
                    // slave, a relay and a slave, {0,0} becomes {1,1}, {2,1} and {3,2}: three
                    // others, two of them not relays.
                    const std::uint8_t start[2] = {0, 0};
                    HandshakeSend(start, 2);
                    h.step = 5;
                }
                break;
            case 3:
                if (HandshakePoll(f, kAnySize) != HandshakeStep::Received) {
                    return;
                }
                h.others = f[0];
                // The second numbering pass tells each slave the total, which it could not know
                // when it took its own index.
                HandshakeSend(&h.others, 1);
                h.step = 4;
                break;
            case 4:
                if (HandshakePoll(f, kAnySize) != HandshakeStep::Received) {
                    return;
                }
                // The master completes only when the total has come back, so by then each slave
                // has read and forwarded it.
                CompleteHandshake(h.others, 0, 0, 0);
                return;
            case 5:
                if (HandshakePoll(f, 2) != HandshakeStep::Received) {
                    return;
                }
                h.finalWord[0] = f[0];
                h.finalWord[1] = f[1];
                // Sent on unchanged, so that all machines build their header and status from the
                // same totals.
                HandshakeSend(h.finalWord, 2);
                h.step = 6;
                break;
            default:
                if (HandshakePoll(f, kAnySize) != HandshakeStep::Received) {
                    return;
                }
                CompleteHandshake(h.finalWord[0], 0, 0,
                                  static_cast<std::uint16_t>(h.finalWord[0] | (h.finalWord[1] << 8)));
                return;
            }
            // The breaks above leave only the inner switch. Without this, the master would fall
            // into the slave's steps with its own step number.
            continue;
        }

        // Slave or relay: check both passes, then take part in the numbering.
        switch (h.step) {
        case 0:
            if (HandshakePoll(f, 8) != HandshakeStep::Received) {
                return;
            }
            // A mismatch does not stop this machine yet. It sends zeros on, and the master's
            // second pass brings the verdict to all machines.
            HandshakeSend(is_build_check(f) ? kNetBoardBuildCheck : kZeros, 8);
            h.step = 1;
            break;
        case 1: {
            if (HandshakePoll(f, 8) != HandshakeStep::Received) {
                return;
            }
            const bool matched = is_build_check(f);
            // Forwarded before the test below, so the machines further on learn of the mismatch
            // too and do not sit out the silence bound.
            HandshakeSend(matched ? kNetBoardBuildCheck : kZeros, 8);
            if (!matched) {
                ErrorLog("unable to verify connection. Make sure all machines are using same build!");
                state_ = kNetBoardStateDisconnected;
                return;
            }
            h.step = h.type1 ? 2 : 4;
            break;
        }
        case 2:
            if (HandshakePoll(f, kAnySize) != HandshakeStep::Received) {
                return;
            }
            // One more than the previous hop's index; the first slave receives 0 and becomes 1.
            h.ownIndex = static_cast<std::uint8_t>(f[0] + 1);
            HandshakeSend(&h.ownIndex, 1);
            h.step = 3;
            break;
        case 3: {
            if (HandshakePoll(f, kAnySize) != HandshakeStep::Received) {
                return;
            }
            const std::uint8_t others = f[0];
            HandshakeSend(&others, 1);
            CompleteHandshake(others, h.ownIndex, 0, 0);
            return;
        }
        case 4: {
            if (HandshakePoll(f, 2) != HandshakeStep::Received) {
                return;
            }
            h.receivedHigh = f[1];
            h.ownIndex = static_cast<std::uint8_t>(f[0] + 1);
            h.ownFlag = static_cast<std::uint8_t>(h.receivedHigh + 1);
            // A relay passes the high byte on as it came, so the next slave's flag continues from
            // the last slave. Both kinds advance the index.
            const std::uint8_t word[2] = {h.ownIndex, h.relay ? h.receivedHigh : h.ownFlag};
            HandshakeSend(word, 2);
            h.step = 5;
            break;
        }
        default: {
            if (HandshakePoll(f, 2) != HandshakeStep::Received) {
                return;
            }
            const std::uint8_t finalWord[2] = {f[0], f[1]};
            HandshakeSend(finalWord, 2);
            if (h.relay) {
                // Replaces the value set in step 4. A relay that received high byte 1 ends with
                // flag 0x81, or with plain 0x01 for "dirtdvls".
                h.ownFlag = NameIs("dirtdvls") ? h.receivedHigh : static_cast<std::uint8_t>(h.receivedHigh | 0x80);
            }
            CompleteHandshake(finalWord[0], h.ownIndex, h.ownFlag,
                              static_cast<std::uint16_t>(finalWord[0] | (finalWord[1] << 8)));
            return;
        }
        }
    }
}

// Turns the numbering into machine count, status words and the header at the start of the send
// half. It reads the segment size from net RAM as it is now, so a later change there does not
// reach segmentSize_ through this path.
void CSimNetBoard::CompleteHandshake(std::uint32_t others, std::uint8_t ownIndex, std::uint8_t ownFlag,
                                     std::uint16_t finalWord) {
    // The total came back as 0, so no other machine raised the index. That is accepted only when
    // the link loops back to this machine.
    if (others == 0 && !LoopbackLink()) {
        ErrorLog("no slave machines detected. Make sure only one machine is set to master!");
        if (NameIs("dirtdvls")) {
            status1_ = 0x8085;
        }
        state_ = kNetBoardStateDisconnected;
        return;
    }
    machines_ = static_cast<std::uint8_t>(others + 1);
    frameCounter_ = 0;
    // High byte of the final word, the count without relays. Type 1 passes 0 as the final word and
    // does not use it.
    const auto playable = static_cast<std::uint8_t>(finalWord >> 8);
    if (IsType1()) {
        status0_ = 0;
        // For index 1 with two others this is 1 + 64 + 0x2021 = 0x2062.
        status1_ = static_cast<std::uint16_t>(ownIndex + 32 * others + 0x2021);
        segmentSize_ = NetRAM16(0x404);
        const std::uint16_t config0 = NetRAM16(0x402);
        put_le(sendHalf_, 0, NetRAM16(0x400));
        put_le(sendHalf_, 1, static_cast<std::uint16_t>(others));
        put_le(sendHalf_, 2, ownIndex);
        put_be(sendHalf_, 3, frameCounter_);
        put_be(sendHalf_, 4, static_cast<std::uint16_t>(segmentSize_ + 0x100));
        // With a segment of 0x400 and config0 of 0x2000, words 4, 5 and 7 become 0x0500, 0x1BFF
        // and 0x1E00. The casts keep the low 16 bits if a subtraction goes below zero.
        put_be(sendHalf_, 5, static_cast<std::uint16_t>(config0 - segmentSize_ - 1));
        put_le(sendHalf_, 6, 1);
        put_be(sendHalf_, 7, static_cast<std::uint16_t>(config0 - segmentSize_ + 0x200));
    } else {
        status0_ = 5;
        // For flag 1 and a count of 2 this gives 0x7421 for "dirtdvls" and 0x0201 otherwise.
        status1_ = NameIs("dirtdvls") ? static_cast<std::uint16_t>(ownFlag | (playable << 4) | 0x7400)
                                      : static_cast<std::uint16_t>(ownFlag + 256 * playable);
        segmentSize_ = NetRAM16(0x204);
        const std::uint16_t config1 = NetRAM16(0x206);
        put_le(sendHalf_, 0, NetRAM16(0x200));
        // Written low byte first, so the number of others lands in byte 2 and the count without
        // relays in byte 3. The next word likewise puts the index in byte 4 and the flag in byte
        // 5.
        put_le(sendHalf_, 1, static_cast<std::uint16_t>((playable << 8) | (others & 0xFF)));
        put_le(sendHalf_, 2, static_cast<std::uint16_t>((ownFlag << 8) | ownIndex));
        put_be(sendHalf_, 3, frameCounter_);
        put_be(sendHalf_, 4, static_cast<std::uint16_t>(segmentSize_ + 0x100));
        put_be(sendHalf_, 5, config1);
        put_le(sendHalf_, 6, 1);
        put_be(sendHalf_, 7, static_cast<std::uint16_t>(config1 + 0x80));
        // The ring exchange swaps the halves each frame, so the other half needs the same header.
        // Afterwards RingExchange refreshes only the frame counter word.
        if (machines_ >= 3) {
            std::memcpy(gameHalf_, sendHalf_, kNetHeaderBytes);
        }
    }
    state_ = kNetBoardStateReady;
}

// Each pass sends slot m and stores what arrives in slot m + 1. With three machines, pass 0 sends
// the own segment, passes 1 and 2 forward what came in, and the last receive brings the own
// segment back into slot 3. Hence the machines + 1 slots.
void CSimNetBoard::RingExchange() {
    ++frameCounter_;
    put_be(sendHalf_, 3, frameCounter_);
    const std::uint32_t expected = ExpectedTotalMembers().value_or(0);
    // No segment size is set yet in a ring of three or more, so there is nothing to exchange. The
    // link stays up and the halves are not swapped.
    if (segmentSize_ == 0 && expected >= 3 && machines_ > 2) {
        if (frameCounter_ == 1) {
            InfoLog("VESTARI_MODEL3_NETBOARD_ENUMERATION_WAIT machines=%u expected=%u",
                    static_cast<unsigned>(machines_), expected);
        }
        return;
    }
    // Must come before the loop, which computes slot addresses from the machine count and segment
    // size.
    if (!ValidLayout()) {
        ErrorLog("NetBoard rejected unsafe layout: machines=%u segment=%u bytes=%zu", static_cast<unsigned>(machines_),
                 static_cast<unsigned>(segmentSize_),
                 (static_cast<std::size_t>(machines_) + 1) * segmentSize_ + kNetHeaderBytes);
        SendEmptyFrame();
        MarkDisconnected();
        return;
    }
    const auto resets = netboard_telemetry().resetCount.load();
    for (int m = 0; m < machines_; ++m) {
        auto sendStart = LinkClock::now();
        // Each machine sends before it receives. If all received first, each would wait for a hop
        // that is itself waiting.
        const bool sent = sender_->Send(Slot(sendHalf_, static_cast<std::size_t>(m)), segmentSize_);
        ringSendMs_ += elapsed_ms(sendStart, LinkClock::now());
        if (!sent) {
            InfoLog("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=send-multi status=-1 actual=%u expected=%u "
                    "status0=0x%04x status1=0x%04x resets=%u machine=%d",
                    static_cast<unsigned>(segmentSize_), static_cast<unsigned>(segmentSize_),
                    static_cast<unsigned>(status0_), static_cast<unsigned>(status1_), resets, m);
            MarkDisconnected();
            break;
        }
        auto receiveStart = LinkClock::now();
        const int status = ReceiveBounded(frame_);
        ringReceiveMs_ += elapsed_ms(receiveStart, LinkClock::now());
        // The size must match exactly: the copy below reads a full segment from the frame.
        if (status == kReceiveFrame && frame_.size() == segmentSize_) {
            std::memcpy(Slot(sendHalf_, static_cast<std::size_t>(m) + 1), frame_.data(), segmentSize_);
            continue;
        }
        InfoLog("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=receive-multi status=%d actual=%zu expected=%u "
                "status0=0x%04x status1=0x%04x resets=%u machine=%d",
                status, frame_.size(), static_cast<unsigned>(segmentSize_), static_cast<unsigned>(status0_),
                static_cast<unsigned>(status1_), resets, m);
        SendEmptyFrame();
        MarkDisconnected();
        break;
    }
    // Also reached after a failed pass, with the slots filled so far.
    SwapHalves();
}

void CSimNetBoard::ExchangeError(const char* phase, int status, std::size_t actual) {
    auto& t = netboard_telemetry();
    InfoLog("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=%s status=%d actual=%zu expected=%u status0=0x%04x "
            "status1=0x%04x resets=%u",
            phase, status, actual, static_cast<unsigned>(segmentSize_), static_cast<unsigned>(status0_),
            static_cast<unsigned>(status1_), t.resetCount.load());
    SendEmptyFrame();
    state_ = kNetBoardStateDisconnected;
    // Drops the outstanding receive, so that no later frame copies into the remembered
    // destination.
    auto& p = two_machine_pipeline();
    p.receivePending = false;
    p.pendingDestination = nullptr;
    p.pendingTiming = false;
    if (IsType1()) {
        status1_ = 0x40;
    }
    t.disconnectCount.fetch_add(1);
}

// First half of the two-machine exchange: takes in the segment whose receive EndFrame started in
// the previous frame. False means this path does not apply; true means the frame was dealt with
// here, even if the link failed.
bool CSimNetBoard::BeginFrame() {
    if (!IsRunning() || state_ != kNetBoardStateReady || machines_ != 2) {
        return false;
    }
    auto& p = two_machine_pipeline();
    auto& t = netboard_telemetry();
    const auto begin = LinkClock::now();
    // Zero until a first send has completed, since there is no time to measure from.
    p.currentPostSendToBegin = p.lastSendValid ? elapsed_ms(p.lastSendCompletedAt, begin) : 0;
    const std::uint32_t role = VestariNetNodeRole(config_);
    if (role >= 1 && role <= 3) {
        WriteRoleWords(role);
    }
    ++frameCounter_;
    put_be(sendHalf_, 3, frameCounter_);

    // Three slots are needed: own, peer's and the copy of the own segment. The largest segment
    // that fits is 65280 / 3 = 21760 bytes.
    if (segmentSize_ == 0 || 3u * segmentSize_ > kNetSlotSpace) {
        ErrorLog("NetBoard rejected unsafe split layout: machines=%u segment=%u bytes=%zu",
                 static_cast<unsigned>(machines_), static_cast<unsigned>(segmentSize_),
                 3 * static_cast<std::size_t>(segmentSize_) + kNetHeaderBytes);
        SendEmptyFrame();
        MarkDisconnected();
        t.disconnectCount.fetch_add(1);
        return true;
    }

    // In the first frame nothing is outstanding, so only the counter moves on and EndFrame starts
    // the first exchange.
    if (p.receivePending) {
        auto& w = two_machine_worker();
        const auto waitStart = LinkClock::now();
        int status = -1;
        std::vector<std::uint8_t> bytes;
        LinkClock::time_point completion{};
        bool haveResult = false;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            // Noted before waiting: the frame counts as deferred if the peer's segment was not
            // there on arrival, however short the wait then is.
            const bool deferred = !w.ready && !w.stop;
            // Bounded like every link wait; slices let a stop request end it early.
            const auto deadline = waitStart + std::chrono::milliseconds(kLinkWaitMs);
            const auto& running = ringhost_running();
            // The peer's segment is usually moments away: a short spin first saves the cost of
            // waking from the condition variable, which is larger than such a wait.
            const auto spinUntil = waitStart + std::chrono::microseconds(50);
            while (!w.ready && !w.stop && LinkClock::now() < spinUntil) {
                // The worker needs this mutex to hand over its result, so it is released on each
                // turn of the spin.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            while (!w.ready && !w.stop && LinkClock::now() < deadline && running.load(std::memory_order_acquire)) {
                // The stop request is a separate flag and not part of the predicate, so the wait
                // wakes every 10 ms to let the loop look at it.
                w.condition.wait_for(lock, std::chrono::milliseconds(10), [&w] { return w.ready || w.stop; });
            }
            if (deferred) {
                ++t.deferredFrames;
                ++t.consecutiveDeferred;
                if (t.consecutiveDeferred > t.maxConsecutiveDeferred) {
                    t.maxConsecutiveDeferred = t.consecutiveDeferred;
                }
            }
            if (w.ready && !w.stop) {
                status = w.resultStatus;
                bytes.swap(w.resultBytes);
                completion = w.completion;
                haveResult = true;
                // Frees the hand-over for the next round: EndFrame refuses to start a receive
                // while a result is still marked ready.
                w.ready = false;
                w.receiver = nullptr;
            } else if (!w.stop) {
                status = kReceiveTimedOut; // the peer stayed silent, or the process is stopping
            }
        }
        const auto waitEnd = LinkClock::now();
        const double waitMs = elapsed_ms(waitStart, waitEnd);
        t.record_prefetch_wait(waitMs);
        const double exchangeMs =
            p.pendingTiming ? elapsed_ms(p.pendingStartedAt, haveResult ? completion : waitEnd) : 0;
        t.record_exchange(exchangeMs, p.pendingSendMs, waitMs);
        p.pendingTiming = false;

        if (status < 0) {
            ExchangeError("receive-begin", status, 0);
        } else if (bytes.size() != segmentSize_) {
            ExchangeError("receive-size-begin", status, bytes.size());
        } else {
            // Goes to slot 1 of the half EndFrame sent from, remembered by address because the
            // halves may have been swapped since. The copy must precede the swap below.
            std::memcpy(p.pendingDestination, bytes.data(), segmentSize_);
            p.receivePending = false;
            p.pendingDestination = nullptr;
            t.consecutiveDeferred = 0;
            p.exchangeCompleted = true;
            SwapHalves();
            p.peerCommittedAt = completion;
            p.awaitingMainBoardStart = true;
        }
        if (t.exchangeCount % 600 == 0) {
            PublishTwoMachineSegments();
        }
        t.state.store(state_);
        PublishFields();
    }
    return true;
}

// Times only the first start after a peer segment was taken in. Further starts, or one without a
// new segment, record 0 and leave mainBoardStarted false, so the matching finish records 0 too.
void CSimNetBoard::NotifyMainBoardStart() {
    auto& p = two_machine_pipeline();
    const auto now = LinkClock::now();
    const bool awaiting = p.awaitingMainBoardStart;
    if (awaiting) {
        p.currentPeerCommitToMainBoard = elapsed_ms(p.peerCommittedAt, now);
        auto& t = netboard_telemetry();
        if (p.currentPeerCommitToMainBoard > t.peerCommitToMainBoardMax) {
            t.peerCommitToMainBoardMax = p.currentPeerCommitToMainBoard;
        }
        p.awaitingMainBoardStart = false;
        p.mainBoardStartAt = now;
    } else {
        p.currentPeerCommitToMainBoard = 0;
    }
    p.mainBoardStarted = awaiting;
}

void CSimNetBoard::NotifyMainBoardFinish() {
    auto& p = two_machine_pipeline();
    const auto now = LinkClock::now();
    p.mainBoardFinishAt = now;
    p.currentStartToFinish = p.mainBoardStarted ? elapsed_ms(p.mainBoardStartAt, now) : 0;
    p.mainBoardStarted = false;
    // EndFrame reads and clears this to measure the gap between the main board's finish and the
    // send.
    p.mainBoardFinished = true;
}

// Second half of the two-machine exchange: sends the own segment and has the worker receive the
// peer's while the rest of the frame runs. The next BeginFrame collects it.
void CSimNetBoard::EndFrame() {
    auto& p = two_machine_pipeline();
    // At most one receive is outstanding. Starting another would overwrite the destination of the
    // first.
    if (!IsRunning() || state_ != kNetBoardStateReady || machines_ != 2 || p.receivePending) {
        return;
    }
    if (segmentSize_ == 0 || 3u * segmentSize_ > kNetSlotSpace) {
        return; // BeginFrame refuses this layout; never copy outside the half
    }
    auto& t = netboard_telemetry();
    // After a completed exchange BeginFrame has swapped the halves, so the segment to send is in
    // the game's half; before the first one it is still in the send half.
    std::uint8_t* base = p.exchangeCompleted ? gameHalf_ : sendHalf_;
    // In a ring the own segment returns in the last slot, which is slot 2 for two machines. Here
    // it is copied locally, which saves the second trip over the link.
    std::memcpy(Slot(base, 2), Slot(base, 0), segmentSize_);
    const auto sendStart = LinkClock::now();
    const double finishToSend = p.mainBoardFinished ? elapsed_ms(p.mainBoardFinishAt, sendStart) : 0;
    const bool sent = sender_ && sender_->Send(Slot(base, 0), segmentSize_);
    const auto sendEnd = LinkClock::now();
    p.pendingSendMs = elapsed_ms(sendStart, sendEnd);
    p.mainBoardFinished = false;

    auto failureTail = [&] {
        p.pendingTiming = false;
        if (IsType1()) {
            status1_ = 0x40;
        }
        t.disconnectCount.fetch_add(1);
    };
    if (!sent) {
        InfoLog("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=send-end status=-1 actual=%u expected=%u "
                "status0=0x%04x status1=0x%04x resets=%u",
                static_cast<unsigned>(segmentSize_), static_cast<unsigned>(segmentSize_),
                static_cast<unsigned>(status0_), static_cast<unsigned>(status1_), t.resetCount.load());
        state_ = kNetBoardStateDisconnected;
        failureTail();
        return;
    }
    p.receivePending = true;
    p.pendingDestination = Slot(base, 1);
    p.pendingStartedAt = sendStart;
    p.pendingTiming = true;
    p.lastSendCompletedAt = sendEnd;
    p.lastSendValid = true;

    auto& w = two_machine_worker();
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        // A request not yet served or a result not yet collected means the hand-over is still in
        // use. The own segment has already been sent here, so the board disconnects and does not
        // carry on one frame out of step.
        if (!receiver_ || w.stop || w.request || w.ready) {
            lock.unlock();
            InfoLog("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=receive-prefetch-start status=-1 actual=0 "
                    "expected=%u status0=0x%04x status1=0x%04x resets=%u",
                    static_cast<unsigned>(segmentSize_), static_cast<unsigned>(status0_),
                    static_cast<unsigned>(status1_), t.resetCount.load());
            state_ = kNetBoardStateDisconnected;
            p.receivePending = false;
            p.pendingDestination = nullptr;
            failureTail();
            return;
        }
        // Started on first use and then kept for later frames.
        if (!w.thread.joinable()) {
            w.thread = std::thread([] {
                VestariTwoMachineReceivePrefetchLoop();
                // SDL frees its thread-local data by itself only for threads it created, so a
                // std::thread has to do it before it ends.
                SDL_TLSCleanup();
            });
        }
        // A borrowed pointer: receiver_ keeps ownership, so it must outlive the worker's use of
        // it.
        w.receiver = receiver_.get();
        w.resultStatus = 0;
        w.resultBytes.clear();
        // Set under the lock after the old result is cleared, so the worker sees a complete
        // request when it wakes.
        w.request = true;
        w.condition.notify_all();
    }
    t.record_phases(p.currentPostSendToBegin, p.currentStartToFinish, p.currentPeerCommitToMainBoard, finishToSend);
    // Pairs with the swap in BeginFrame. From the second exchange on there are two swaps a frame,
    // so BeginFrame writes its counter into the half that was just sent.
    if (p.exchangeCompleted) {
        SwapHalves();
    }
}

} // namespace vestari
