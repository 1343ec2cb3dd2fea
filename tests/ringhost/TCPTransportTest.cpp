#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ringhost/TCPReceive.h"
#include "ringhost/TCPSend.h"
#include "ringhost/RinghostTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class TCPTransportTest : public ::testing::Test {
protected:
    std::uint16_t port = free_tcp_port();
    TCPReceive receiver{port};
    std::vector<std::uint8_t> frame;

    void attach(RawPeer& peer) {
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(eventually([&] { return receiver.Connected(); }));
    }
};

TEST_F(TCPTransportTest, FrameReadOverSeveralCallsCompletesOnItsLastByte) {
    RawPeer peer(port);
    attach(peer);
    EXPECT_EQ(vestari_tcp_receive_try_frame(&receiver, &frame), kReceiveNothingYet);
    peer.send({3, 0});
    ASSERT_TRUE(eventually([&] { return receiver.CheckDataAvailable(0); }));
    EXPECT_EQ(vestari_tcp_receive_try_frame(&receiver, &frame), kReceiveNothingYet);
    peer.send({0, 0, 0xAA});
    ASSERT_TRUE(eventually([&] { return receiver.CheckDataAvailable(0); }));
    EXPECT_EQ(vestari_tcp_receive_try_frame(&receiver, &frame), kReceiveNothingYet);
    EXPECT_TRUE(frame.empty());
    peer.send({0xBB, 0xCC});
    int status = kReceiveNothingYet;
    ASSERT_TRUE(eventually([&] { return (status = vestari_tcp_receive_try_frame(&receiver, &frame)) != 0; }));
    EXPECT_EQ(status, kReceiveFrame);
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(TCPTransportTest, EmptyFrameAndLargestFrameAreAccepted) {
    RawPeer peer(port);
    attach(peer);
    peer.sendLength(0);
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveFrame);
    EXPECT_TRUE(frame.empty());

    std::vector<std::uint8_t> big(kLinkFrameMaxPayload, 0x5A);
    big.front() = 1;
    big.back() = 2;
    peer.sendLength(kLinkFrameMaxPayload);
    peer.send(big);
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveFrame);
    EXPECT_EQ(frame, big);
}

TEST_F(TCPTransportTest, OversizedLengthClosesThePeerWhichMayReconnect) {
    SDLLogCapture log;
    {
        RawPeer peer(port);
        attach(peer);
        peer.sendLength(kLinkFrameMaxPayload + 1);
        EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveGone);
        EXPECT_FALSE(receiver.Connected());
        EXPECT_TRUE(log.contains("NetBoard rejected invalid TCP frame size 65537"));
        EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveGone);
    }
    RawPeer again(port);
    attach(again);
    again.sendLength(1);
    again.send({7});
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveFrame);
    EXPECT_EQ(frame, std::vector<std::uint8_t>{7});
}

TEST_F(TCPTransportTest, TimeoutsAndMissingPeers) {
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveGone) << "no peer yet";
    EXPECT_EQ(vestari_tcp_receive_frame(nullptr, &frame), kReceiveGone);
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, nullptr), kReceiveGone);

    RawPeer peer(port);
    attach(peer);
    peer.sendLength(4);
    peer.send({1, 2});
    EXPECT_EQ(vestari_tcp_receive_frame_with_timeout(&receiver, &frame, 0), kReceiveGone) << "0 ms reads nothing";
    // The two bytes read before the time-out are dropped: the rest no longer forms a frame
    // start, so what follows is read as a fresh header.
    EXPECT_EQ(vestari_tcp_receive_frame_with_timeout(&receiver, &frame, 20), kReceiveTimedOut);
    EXPECT_TRUE(frame.empty());
    peer.send({1, 0, 0, 0, 9});
    EXPECT_EQ(vestari_tcp_receive_frame_with_timeout(&receiver, &frame, 2000), kReceiveFrame);
    EXPECT_EQ(frame, std::vector<std::uint8_t>{9});

    peer.close();
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveGone) << "closed peer";
    EXPECT_FALSE(receiver.Connected());
}

TEST_F(TCPTransportTest, BoundedReceiveKeepsAPartialFrameAndEndsOnStop) {
    RawPeer peer(port);
    attach(peer);
    std::atomic<bool> running{true};
    // A frame whose bytes come in pieces, apart by more than one wait slice, arrives whole.
    std::thread writer([&] {
        for (const std::vector<std::uint8_t>& piece : {std::vector<std::uint8_t>{2, 0}, {0, 0, 7}, {8}}) {
            peer.send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    EXPECT_EQ(vestari_tcp_receive_frame_within(&receiver, &frame, 2000, running), kReceiveFrame);
    writer.join();
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{7, 8}));

    // Nothing comes: the bound ends the wait, or a dropped running flag ends it at once.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vestari_tcp_receive_frame_within(&receiver, &frame, 100, running), kReceiveTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    running = false;
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(vestari_tcp_receive_frame_within(&receiver, &frame, 60000, running), kReceiveTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(receiver.Connected()) << "a wait that ended leaves the peer attached";
}

TEST_F(TCPTransportTest, SenderFramesWhatTheReceiverReads) {
    TCPSend unconnected("127.0.0.1", free_tcp_port());
    EXPECT_FALSE(unconnected.Send("x", 1)) << "no socket";
    EXPECT_FALSE(unconnected.Connect()) << "nobody listens";

    TCPSend sender("127.0.0.1", port);
    ASSERT_TRUE(sender.Connect());
    ASSERT_TRUE(eventually([&] { return receiver.Connected(); }));
    const std::uint8_t payload[] = {10, 20, 30};
    EXPECT_TRUE(sender.Send(payload, 3));
    EXPECT_TRUE(sender.Send(nullptr, 0));
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveFrame);
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{10, 20, 30}));
    EXPECT_EQ(vestari_tcp_receive_frame(&receiver, &frame), kReceiveFrame);
    EXPECT_TRUE(frame.empty());
}

TEST_F(TCPTransportTest, PartialFrameStateIsPerThread) {
    RawPeer peer(port);
    attach(peer);
    peer.sendLength(2);
    peer.send({0x11});
    ASSERT_TRUE(eventually([&] { return receiver.CheckDataAvailable(0); }));
    EXPECT_EQ(vestari_tcp_receive_try_frame(&receiver, &frame), kReceiveNothingYet);
    // Another thread starts from its own state; here it reads the remaining byte as the
    // start of a header and waits for more.
    int otherStatus = 99;
    peer.send({0x22});
    std::thread other([&] {
        std::vector<std::uint8_t> otherFrame;
        eventually([&] { return receiver.CheckDataAvailable(0); });
        otherStatus = vestari_tcp_receive_try_frame(&receiver, &otherFrame);
        vestari_tcp_receive_reset_frame(&receiver);
    });
    other.join();
    EXPECT_EQ(otherStatus, kReceiveNothingYet);
    vestari_tcp_receive_reset_frame(nullptr);
    EXPECT_EQ(vestari_tcp_receive_status(), kReceiveGone);
}

} // namespace
