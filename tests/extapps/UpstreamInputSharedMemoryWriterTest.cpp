// The 64-byte input file PPSSPP and Dolphin read, byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "external-apps/UpstreamInputSharedMemoryWriter.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

// The values at bytes 16 to 31 of the file, in file order, so a case can list them as one row of
// seven numbers. The defaulted comparison is what EXPECT_EQ uses.
struct Fields {
    std::uint32_t buttons = 0;
    std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
    std::uint16_t lt = 0, rt = 0;
    bool operator==(const Fields&) const = default;
};

// GoogleTest prints a failed comparison through this; without it the report would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << "buttons=" << f.buttons << " lx=" << f.lx << " ly=" << f.ly << " rx=" << f.rx << " ry=" << f.ry
               << " lt=" << f.lt << " rt=" << f.rt;
}

template <class T>
T at(const Bytes& b, std::size_t offset) {
    // Copied instead of read through a cast pointer, which would break the aliasing rules. The
    // value is taken in the machine's byte order, and offset plus its size must lie within the
    // buffer.
    T value;
    std::memcpy(&value, b.data() + offset, sizeof value);
    return value;
}

Fields fieldsOf(const Bytes& b) {
    return {at<std::uint32_t>(b, 16), at<std::int16_t>(b, 20),  at<std::int16_t>(b, 22), at<std::int16_t>(b, 24),
            at<std::int16_t>(b, 26),  at<std::uint16_t>(b, 28), at<std::uint16_t>(b, 30)};
}

// Checks all that surrounds the fields: the mark at 0, version 1 at 4, the size 64 at 6, the
// sequence at 8 and zeros from 32 on. The size assertion leaves only this helper, so the indexing
// below it is guarded but the calling test goes on.
void expectHeader(const Bytes& b, std::uint64_t sequence) {
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "NIMV");
    EXPECT_EQ(at<std::uint16_t>(b, 4), 1);
    EXPECT_EQ(at<std::uint16_t>(b, 6), 64);
    EXPECT_EQ(at<std::uint64_t>(b, 8), sequence);
    for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(b[i], 0) << "reserved byte " << i;
}

// Starts from a default state, so each case names only what differs from a controller at rest.
ControllerState with(std::function<void(ControllerState&)> set) {
    ControllerState s;
    set(s);
    return s;
}

TEST(UpstreamInputSharedMemoryWriterTest, CreationLeavesTheHeaderAndZeros) {
    vestari::testing::TempDir dir;
    const fs::path url = dir / "deep/shared-memory/ppsspp-input-state.bin";
    PPSSPPInputSharedMemoryWriter writer(url);
    const Bytes created = vestari::testing::read_file(url);
    // Sequence 0 means created but not yet written; the first write makes it 1, even for a state
    // with nothing pressed.
    expectHeader(created, 0);
    EXPECT_EQ(fieldsOf(created), Fields{});
    // Equality, not a mere test for the two bits: the owner may read and write, and nobody else
    // has access.
    EXPECT_EQ(fs::status(url).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    writer.write(ControllerState{});
    expectHeader(vestari::testing::read_file(url), 1);
    EXPECT_EQ(writer.sequence(), 1u);
}

TEST(UpstreamInputSharedMemoryWriterTest, StatesGiveTheEmulatorsTheirFields) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        ControllerState state;
        Fields ppsspp, dolphin;
    };
    // Sticks and triggers are clamped, multiplied by 32767 and rounded to the nearest whole
    // number: 0.5 gives 16383.5 and so 16384, -0.25 gives -8191.75 and so -8192, 0.75 gives
    // 24575.25 and so 24575. A clamped -1.5 ends at -32767, not -32768.
    const Case cases[] = {
        {"nothing pressed", {}, {}, {}},
        {"every button", with([](auto& s) {
             // Twelve buttons fill bits 0 to 11, which is 0xFFF. The opposite directions cancel on
             // the stick, and L and R push Dolphin's triggers to the end while PPSSPP's trigger
             // fields stay 0.
             s.up = s.down = s.left = s.right = s.start = s.a = s.b = s.x = s.y = s.l = s.r = s.select = true;
         }),
         {0xFFF, 0, 0, 0, 0, 0, 0}, {0xFFF, 0, 0, 0, 0, 32767, 32767}},
        {"up and down together cancel on the stick only", with([](auto& s) { s.up = s.down = true; }),
         {0x3, 0, 0, 0, 0, 0, 0}, {0x3, 0, 0, 0, 0, 0, 0}},
        {"stick in its dead zone leaves the d-pad", with([](auto& s) { s.leftStickX = 0.01f; s.right = true; }),
         {0x8, 32767, 0, 0, 0, 0, 0}, {0x8, 32767, 0, 0, 0, 0, 0}},
        {"half a stick", with([](auto& s) { s.leftStickX = 0.5f; }), {0, 16384, 0, 0, 0, 0, 0},
         {0, 16384, 0, 0, 0, 0, 0}},
        {"beyond the end", with([](auto& s) { s.leftStickX = -1.5f; s.rightStickX = 3.0f; }),
         {0, -32767, 0, 0, 0, 0, 0}, {0, -32767, 0, 32767, 0, 0, 0}},
        {"not a number counts as absent", with([=](auto& s) { s.leftStickX = nan; s.left = true; }),
         {0x4, -32767, 0, 0, 0, 0, 0}, {0x4, -32767, 0, 0, 0, 0, 0}},
        {"stick up: opposite senses", with([](auto& s) { s.leftStickY = 1.0f; }), {0, 0, -32767, 0, 0, 0, 0},
         {0, 0, 32767, 0, 0, 0, 0}},
        {"d-pad up at rest: the same two values", with([](auto& s) { s.up = true; }), {0x1, 0, -32767, 0, 0, 0, 0},
         {0x1, 0, 32767, 0, 0, 0, 0}},
        {"right stick for Dolphin only, sign kept",
         with([](auto& s) { s.rightStickX = -0.25f; s.rightStickY = 0.75f; }), {}, {0, 0, 0, -8192, 24575, 0, 0}},
        {"L pressed: full left trigger", with([](auto& s) { s.l = true; s.leftTriggerValue = 0.1f; }),
         {0x200, 0, 0, 0, 0, 0, 0}, {0x200, 0, 0, 0, 0, 32767, 0}},
        {"trigger values", with([](auto& s) { s.leftTriggerValue = 0.25f; s.rightTriggerValue = 1.5f; }), {},
         {0, 0, 0, 0, 0, 8192, 32767}},
        {"negative trigger", with([](auto& s) { s.rightTriggerValue = -0.5f; }), {}, {}},
        {"physical trigger counts for Dolphin", with([](auto& s) { s.physicalRightTriggerPressed = true; }), {},
         {0, 0, 0, 0, 0, 0, 32767}},
        {"fields that are not written", with([](auto& s) {
             // These inputs must leave both packets at zero, so a new mapping for one of them
             // shows up here.
             s.physicalLeftShoulderPressed = true;
             s.leftStickPressed = true;
             s.mameService = true;
         }),
         {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vestari::testing::TempDir dir;
        // New writers and files for each case, which is why both headers are expected at sequence
        // 1.
        PPSSPPInputSharedMemoryWriter ppsspp(dir / "ppsspp-input-state.bin");
        DolphinInputSharedMemoryWriter dolphin(dir / "dolphin-input-state.bin");
        ppsspp.write(c.state);
        dolphin.write(c.state);
        const Bytes p = vestari::testing::read_file(dir / "ppsspp-input-state.bin");
        const Bytes d = vestari::testing::read_file(dir / "dolphin-input-state.bin");
        expectHeader(p, 1);
        expectHeader(d, 1);
        EXPECT_EQ(fieldsOf(p), c.ppsspp);
        EXPECT_EQ(fieldsOf(d), c.dolphin);
    }
}

TEST(UpstreamInputSharedMemoryWriterTest, EveryWriteRestoresTheHeaderAndCountsOn) {
    vestari::testing::TempDir dir;
    const fs::path url = dir / "dolphin-input-state.bin";
    DolphinInputSharedMemoryWriter writer(url);
    writer.write(ControllerState{});
    {
        // Opened without O_TRUNC, so only the first eight bytes change: the mark, the version and
        // the size.
        int fd = ::open(url.c_str(), O_WRONLY);
        const char junk[8] = {'X', 'X', 'X', 'X', 9, 9, 9, 9};
        ASSERT_EQ(::pwrite(fd, junk, sizeof junk, 0), ssize_t(sizeof junk));
        ::close(fd);
    }
    writer.write(with([](auto& s) { s.a = true; }));
    const Bytes b = vestari::testing::read_file(url);
    expectHeader(b, 2);
    // A is bit 5, so 0x20.
    EXPECT_EQ(fieldsOf(b).buttons, 0x20u);
}

TEST(UpstreamInputSharedMemoryWriterTest, AHeldReaderLockFailsTheWriteAndLeavesTheFile) {
    vestari::testing::TempDir dir;
    const fs::path url = dir / "ppsspp-input-state.bin";
    PPSSPPInputSharedMemoryWriter writer(url);
    writer.write(ControllerState{});
    const Bytes before = vestari::testing::read_file(url);
    // A second open gives its own lock owner: flock locks belong to the open file, so this one
    // conflicts with the writer's even inside one process.
    int reader = ::open(url.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    // A shared lock keeps out an exclusive one, and the writer reports this at once instead of
    // waiting for the reader.
    EXPECT_THROW(writer.write(with([](auto& s) { s.start = true; })), FileOperationError);
    EXPECT_EQ(vestari::testing::read_file(url), before);
    // The failed write must not use up a number; the retry below gets 2, directly after 1.
    EXPECT_EQ(writer.sequence(), 1u);
    ::flock(reader, LOCK_UN);
    ::close(reader);
    writer.write(with([](auto& s) { s.start = true; }));
    expectHeader(vestari::testing::read_file(url), 2);
}

TEST(UpstreamInputSharedMemoryWriterTest, AnOldFileIsReopenedWithoutItsContent) {
    vestari::testing::TempDir dir;
    const fs::path url = dir / "ppsspp-input-state.bin";
    // Longer than the 64 bytes of a packet, so the size check shows that the old tail is cut off
    // and not just overwritten at the front.
    vestari::testing::write_file(url, std::string(100, 'z'));
    PPSSPPInputSharedMemoryWriter writer(url);
    const Bytes b = vestari::testing::read_file(url);
    expectHeader(b, 0);
    EXPECT_EQ(fieldsOf(b), Fields{});
}

} // namespace
