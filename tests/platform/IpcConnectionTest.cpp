/*
 * Runs one end of a packet connection against a peer the test controls: a second connection, a
 * bare socket fed hand-made packets, or a launched shell. The rules and raw packets come from
 * small helpers. A pipe serves as the leak detector: its write end travels as a descriptor, and
 * end of file on the read end shows that every copy was closed. The tests cover what arrives, what
 * is refused, what send() rejects and how the end of a connection is reported.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/IpcConnection.h"

namespace vestari {
namespace {

// The cases below lean on these limits: 1025 payload bytes, one descriptor on kind 1 and four on
// kind 2 are each one too many.
IpcRules rules() {
    IpcRules r;
    r.maxPayloadBytes = 1024;
    r.kinds = {{1, 0, 0}, {2, 1, 3}};
    return r;
}

// A pipe whose write end travels; the read end shows when every copy of the write end is closed.
struct Pipe {
    int readEnd = -1, writeEnd = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps a program started meanwhile from inheriting the write end, which
        // would hold back the end of file.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        if (readEnd >= 0) close(readEnd);
        if (writeEnd >= 0) close(writeEnd);
    }
    // Resetting to -1 stops the destructor from closing the same number again, when it might
    // already belong to another descriptor.
    void closeWriteEnd() {
        close(writeEnd);
        writeEnd = -1;
    }
    // True when the read end reaches end of file within a second: nobody holds the write end.
    bool writersGone() const {
        // Nothing is ever written to the pipe, so poll() wakes only for the hang-up, which it
        // reports without being asked. While a copy of the write end is open, it times out and
        // returns 0.
        pollfd p{readEnd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        char c;
        return read(readEnd, &c, 1) == 0;
    }
};

// Sends raw bytes and descriptors as one packet, bypassing the checks of send().
void sendRaw(int socket, const Bytes& bytes, std::vector<int> fds) {
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    // CMSG_SPACE counts the padding after the data and CMSG_LEN does not: for one descriptor on
    // 64-bit Linux, 24 bytes against 20. With no descriptors the buffer is not attached at all.
    std::vector<std::uint8_t> control(CMSG_SPACE(fds.size() * sizeof(int)));
    if (!fds.empty()) {
        m.msg_control = control.data();
        m.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // test program. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_GE(sendmsg(socket, &m, MSG_NOSIGNAL), 0) << std::strerror(errno);
}

// Lays out the 24 bytes by hand in host byte order: kind at 0, payload length at 4, request ID at
// 8, descriptor count at 16 and the reserved word at 20. Nothing is checked, so a header can
// contradict what follows it.
Bytes header(std::uint32_t kind, std::uint32_t length, std::uint64_t id, std::uint32_t count, std::uint32_t zero = 0) {
    Bytes h(24);
    std::memcpy(h.data(), &kind, 4);
    std::memcpy(h.data() + 4, &length, 4);
    std::memcpy(h.data() + 8, &id, 8);
    std::memcpy(h.data() + 16, &count, 4);
    std::memcpy(h.data() + 20, &zero, 4);
    return h;
}

TEST(IpcConnection, CarriesPayloadIdAndDescriptors) {
    auto [a, b] = IpcConnection::socketPair();
    IpcConnection sender(std::move(a)), receiver(std::move(b));
    const int surface = memfd_create("ipc-test", MFD_CLOEXEC);
    ASSERT_EQ(write(surface, "pixels", 6), 6);
    Pipe pipe;
    const Bytes payload{'h', 'e', 'l', 'l', 'o'};
    const int fds[] = {surface, pipe.writeEnd};
    sender.send(2, 0x1122334455667788ull, payload, fds);
    // The descriptor in flight holds its own reference to the memory file, so the sender may close
    // its copy before the message is read.
    close(surface);

    IpcEnd end{};
    auto message = receiver.receive(rules(), &end);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, 2u);
    EXPECT_EQ(message->requestID, 0x1122334455667788ull);
    EXPECT_EQ(message->payload, payload);
    ASSERT_EQ(message->descriptors.size(), 2u);
    char text[7] = {};
    EXPECT_EQ(pread(message->descriptors[0].get(), text, 6, 0), 6);
    EXPECT_STREQ(text, "pixels");
    // The flag belongs to a descriptor, not to the open file, so the sender's MFD_CLOEXEC does not
    // travel. The receiving side has to set it.
    EXPECT_TRUE(fcntl(message->descriptors[0].get(), F_GETFD) & FD_CLOEXEC);
    // Released with the message, the received write end no longer keeps the pipe open.
    pipe.closeWriteEnd();
    message.reset();
    EXPECT_TRUE(pipe.writersGone());
}

TEST(IpcConnection, RefusedMessagesEndTheConnectionAndCloseTheirDescriptors) {
    struct Case {
        const char* what;
        Bytes packet;
        int descriptors;
    };
    const Bytes five(5, 'x');
    auto withPayload = [](Bytes h, const Bytes& p) {
        h.insert(h.end(), p.begin(), p.end());
        return h;
    };
    // Apart from the short one, each packet breaks a single rule and is otherwise consistent. The
    // last announces 1025 bytes and carries 1025, so only the cap can refuse it.
    const Case cases[] = {
        {"shorter than a header", Bytes(10, 0), 1},
        {"length says more than came", withPayload(header(2, 9, 1, 1), five), 1},
        {"length says less than came", withPayload(header(2, 1, 1, 1), five), 1},
        {"count says fewer than came", header(2, 0, 1, 1), 2},
        {"count says more than came", header(2, 0, 1, 3), 2},
        {"descriptors on a kind that takes none", header(1, 0, 1, 1), 1},
        {"too many for its kind", header(2, 0, 1, 4), 4},
        {"unknown kind", header(9, 0, 1, 1), 1},
        {"reserved word set", header(2, 0, 1, 1, 7), 1},
        {"payload over the cap", withPayload(header(1, 1025, 1, 0), Bytes(1025, 'y')), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [a, b] = IpcConnection::socketPair();
        IpcConnection receiver(std::move(b));
        Pipe pipe;
        // The same write end is sent as many times as the case asks, so one copy left open is
        // enough to fail writersGone().
        sendRaw(a.get(), c.packet, std::vector<int>(std::size_t(c.descriptors), pipe.writeEnd));
        // Closed before receive(), so that the copies in the packet are the only ones left.
        pipe.closeWriteEnd();
        IpcEnd end{};
        EXPECT_FALSE(receiver.receive(rules(), &end));
        EXPECT_EQ(end, IpcEnd::invalidMessage);
        EXPECT_TRUE(pipe.writersGone()) << "a refused descriptor stayed open";
    }
}

TEST(IpcConnection, SendRefusesWhatNoPeerCouldTake) {
    auto [a, b] = IpcConnection::socketPair();
    IpcConnection sender(std::move(a));
    // Linux takes at most 253 descriptors in one message. Descriptor 0 is repeated, as the number
    // matters here and not the file. Sending 253 on kind 2 also shows that the receiver's limit of
    // three is not applied by send().
    std::vector<int> many(254, 0);
    EXPECT_THROW(sender.send(2, 1, {}, many), IpcError);
    std::vector<int> most(253, 0);
    EXPECT_NO_THROW(sender.send(2, 1, {}, most));
    b.reset();
    EXPECT_THROW(sender.send(1, 2, {}), IpcError); // the peer is gone
}

TEST(IpcConnection, ReaderDeliversInOrderThenOneEnd) {
    struct Case {
        const char* what;
        bool invalidateOurselves;
        IpcEnd expected;
    };
    for (const Case c : {Case{"peer closes", false, IpcEnd::peerClosed}, Case{"we close", true, IpcEnd::invalidated}}) {
        SCOPED_TRACE(c.what);
        auto [a, b] = IpcConnection::socketPair();
        // Held by pointer so that the "peer closes" case can destroy it in mid-test.
        auto sender = std::make_unique<IpcConnection>(std::move(a));
        IpcConnection receiver(std::move(b));
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::uint64_t> ids;
        std::vector<IpcEnd> ends;
        receiver.startReading(
            rules(),
            [&](IpcMessage message) {
                std::lock_guard lock(m);
                ids.push_back(message.requestID);
                cv.notify_all();
            },
            [&](IpcEnd end) {
                std::lock_guard lock(m);
                ends.push_back(end);
                cv.notify_all();
            });
        for (std::uint64_t id = 1; id <= 5; ++id) sender->send(1, id, {});
        {
            std::unique_lock lock(m);
            // All five must be in before the connection ends, or invalidating our own side could
            // overtake messages still unread.
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() == 5; }));
        }
        if (c.invalidateOurselves) receiver.invalidate();
        else sender.reset();
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !ends.empty(); }));
        EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
        // The end callback takes m, so invalidate() is called without it: were it to wait for a
        // running callback, both would be stuck.
        lock.unlock();
        receiver.invalidate(); // twice is harmless, and no second end is reported
        lock.lock();
        EXPECT_EQ(ends, std::vector<IpcEnd>{c.expected});
        EXPECT_THROW(receiver.send(1, 9, {}), IpcError);
    }
}

TEST(IpcConnection, LaunchedProgramHoldsTheOnlyOtherEnd) {
    ProcessOptions options;
    options.executable = "/bin/sh";
    // The program names the descriptor it was given, then exits: its end goes with it.
    options.arguments = {"-c", "test \"$2\" = 3 && test -e /proc/self/fd/3", "sh"};
    // In the script "sh" becomes $0, so $2 is the second argument that launch() adds after the
    // given ones: the descriptor number, 3. The exit status is 0 only if that matches and
    // descriptor 3 is open.
    auto launched = IpcConnection::launch(options);
    ASSERT_TRUE(launched.connection);
    EXPECT_EQ(launched.process->wait(), 0);
    IpcEnd end{};
    // The end shows only if this process kept no copy of the program's end after launching it.
    EXPECT_FALSE(launched.connection->receive(rules(), &end));
    EXPECT_EQ(end, IpcEnd::peerClosed);

    ProcessOptions missing;
    missing.executable = "/nonexistent/flycast-runtime";
    EXPECT_THROW(IpcConnection::launch(missing), Error);
}

} // namespace
} // namespace vestari
