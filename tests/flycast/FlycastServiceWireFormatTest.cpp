// The session against a service that speaks the wire format from its own bytes (tests/fixtures/
// wire_flycast_service): what our encoder sends and our decoder takes is checked against the layout itself.
#include <gtest/gtest.h>

#include "flycast/FlycastProcessSessionSupport.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "platform/Json.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(FlycastServiceWireFormat, SessionAndAServiceOfItsOwnBytesUnderstandEachOther) {
    const fs::path service = fs::path(VESTARI_FIXTURES_DIR) / "wire_flycast_service" / "wire_flycast_service";
    ASSERT_TRUE(fs::exists(service)) << service;
    TempDir dir;
    // Both variables are set before the session exists, so they are in place whenever it looks for
    // the service or starts it.
    ScopedEnv program("VESTARI_FLYCAST_RUNTIME_SERVICE", service.string());
    ScopedEnv log("WIRE_FLYCAST_LOG", (dir / "wire.log").string());
    FlycastHostSessionRequest request = testing::fake_flycast_request(dir, 20);
    FlycastServiceWaits waits;
    waits.dependencyReplySeconds = waits.startReplySeconds = waits.stopReplySeconds = 20;

    FlycastServiceSharedMemorySession session(request, waits);
    session.start();
    // An ASSERT, because the lines below dereference the receiver.
    ASSERT_TRUE(session.receiver());
    EXPECT_EQ(session.receiver()->surfaceCount(), 3u);
    EXPECT_EQ(session.lastProcessIdentifier(), session.receiver()->processIdentifier());
    EXPECT_EQ(session.latestFrameIndex(), std::optional<std::uint64_t>(5));
    const auto frame = session.readFrame();
    EXPECT_EQ(frame.metadata.frameIndex, 5u);
    EXPECT_EQ(frame.metadata.bufferIndex, std::optional<std::int64_t>(2));
    EXPECT_EQ(frame.metadata.width, 64);
    EXPECT_EQ(frame.metadata.height, 32);
    // 64 pixels of 4 bytes make 256, so the rows carry no padding and the whole frame is 256 * 32
    // = 8192 bytes.
    EXPECT_EQ(frame.metadata.bytesPerRow, 256);
    ASSERT_TRUE(frame.mappedStorage);
    frame.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> bytes) {
        // Checked before the indexing below. A failed ASSERT leaves only this lambda, not the
        // test. The mapping may be longer than the frame, hence GE.
        ASSERT_GE(bytes.size(), 256u * 32);
        // Four different values, so that swapped channels or a wrong offset would show.
        EXPECT_EQ(bytes[0], 0x11);
        EXPECT_EQ(bytes[1], 0x22);
        EXPECT_EQ(bytes[2], 0x33);
        EXPECT_EQ(bytes[3], 0xff);
    });
    session.stop();
    // A status other than 0 can't be mistaken for a default value.
    EXPECT_EQ(session.lastTerminationStatus(), std::optional<std::int32_t>(7));

    // What reached the service, as it read the packets.
    const auto lines = testing::text_lines(testing::read_text(dir / "wire.log"));
    // Reading the frame sent no packet: the three lines are numbered 1 to 3 without a gap, and the
    // indexing below relies on there being three.
    ASSERT_EQ(lines.size(), 3u) << testing::read_text(dir / "wire.log");
    EXPECT_EQ(lines[0], "kind=1 id=1 fds=0 payload={\"romFileName\":\"game.gdi\"}");
    // Only the prefix is compared as text, since the payload holds paths that differ from run to
    // run; fds=3 agrees with the three surfaces counted above.
    EXPECT_EQ(lines[1].rfind("kind=2 id=2 fds=3 payload=", 0), 0u) << lines[1];
    // "payload=" is 8 characters long, so the JSON starts 8 past where it is found.
    const Json start = json_parse(lines[1].substr(lines[1].find("payload=") + 8));
    EXPECT_EQ(start["romFileName"], "game.gdi");
    EXPECT_EQ(start["supportFiles"], Json::array());
    EXPECT_EQ(start["arguments"][0], request.appURL.string());
    EXPECT_EQ(start["environment"]["VESTARI_FLYCAST_XPC_VIDEO"], "1");
    EXPECT_EQ(lines[2], "kind=3 id=3 fds=0 payload={}");
}

} // namespace
} // namespace vestari
