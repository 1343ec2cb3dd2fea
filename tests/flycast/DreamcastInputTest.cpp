/*
 * Pins down what controller state becomes on its way to Flycast: a button mask, four analog
 * values, a JSON sidecar and a 2048-byte shared input file. The early tests feed hand-built states
 * to pure conversion functions and compare exact numbers. The later ones drive the file writer and
 * read the raw bytes back, so the offsets written here are the layout a reader process depends on.
 * The last group uses forked children to hold a lock or cut the file short, and expects an
 * exception or a recorded failure while the test process lives on. In these tests a failed write
 * must leave the file as it was, and the next good write must succeed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "flycast/DreamcastCore.h"
#include "flycast/DreamcastInput.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using namespace dreamcast_input;

// Reads a T from the raw bytes in the machine's own byte order. The memcpy avoids an unaligned or
// wrongly typed pointer read. There is no bounds check, so offset plus sizeof(T) must not exceed
// b.size().
template <class T>
T at(const Bytes& b, std::size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

TEST(DreamcastInput, DreamcastMaskNamesAndAnalog) {
    ControllerState s;
    s.up = s.a = s.r = s.start = s.select = true;
    s.leftStickX = 0.5f;
    s.leftTriggerValue = 0.25f;
    s.rightTriggerValue = 0.75f;
    // 3121 is 0xc31, which has five bits set, as many as there are held buttons. The
    // half-deflected stick and the trigger values are reported through analogInput.
    EXPECT_EQ(inputMask(s, ConsoleKind::dreamcast, CPSButtonPreset::fighter6), 3121);
    EXPECT_EQ(pressedButtonNames(s), (std::vector<std::string>{"up", "a", "r", "start", "select"}));
    // Stick values scale by 32767 and triggers by 65535, rounded to nearest: 0.5 gives 16383.5 and
    // so 16384, 0.25 gives 16383.75 and so 16384, 0.75 gives 49151.25 and so 49151.
    EXPECT_EQ(analogInput(s), (DreamcastAnalogInputState{16384, -32767, 16384, 49151})); // up held: stick fallback

    const auto sidecar = DreamcastInputSidecarState::make(0, 3121, analogInput(s), pressedButtonNames(s));
    // The whole text is compared, so key order, indentation, the space before each colon and the
    // missing final newline all count. A change of JSON formatting breaks this even when the
    // values stay right.
    EXPECT_EQ(string_from_bytes(sidecar.encoded()),
              "{\n"
              "  \"joyX\" : 16384,\n"
              "  \"joyY\" : -32767,\n"
              "  \"leftTrigger\" : 16384,\n"
              "  \"mask\" : 3121,\n"
              "  \"maskHex\" : \"0xc31\",\n"
              "  \"player\" : 0,\n"
              "  \"pressedButtons\" : [\n"
              "    \"up\",\n"
              "    \"a\",\n"
              "    \"r\",\n"
              "    \"start\",\n"
              "    \"select\"\n"
              "  ],\n"
              "  \"rightTrigger\" : 49151,\n"
              "  \"version\" : 1\n"
              "}");
    EXPECT_EQ(Json::parse(string_from_bytes(sidecar.encoded())).get<DreamcastInputSidecarState>(), sidecar);
    // The hex text has no zero padding, so an empty mask is "0x0" and not "0x0000".
    EXPECT_EQ(DreamcastInputSidecarState::make(0, 0, {}, {}).maskHex, "0x0");

    testing::TempDir dir;
    // Neither "a" nor "b" exists yet, so the write has to create the parent folders itself.
    sidecar.write(dir / "a" / "b" / "flycast-input-state.json");
    EXPECT_EQ(testing::read_file(dir / "a" / "b" / "flycast-input-state.json"), sidecar.encoded());
}

TEST(DreamcastInput, AnalogFallbacksAndLimits) {
    struct Case {
        ControllerState state;
        DreamcastAnalogInputState expected;
    };
    // Each state starts neutral and gets just the inputs named below, so an expected value can be
    // traced to one rule. Opposite directions cancel: left and right together give 0.
    ControllerState left, both, tiny, beyond, up, physical, negative;
    left.left = true;
    both.left = both.right = true;
    tiny.leftStickX = 0.01f; // dead zone: buttons take over
    tiny.right = true;
    // Values outside -1 to 1 are clamped before scaling, so -1.5 gives -32767 and not an
    // overflowed 16-bit number. The vertical axis is also negated, which is why 2.0 ends at -32767
    // too.
    beyond.leftStickX = -1.5f;
    beyond.leftStickY = 2.0f;
    up.up = true;
    // The left trigger comes from a physical reading and the right one from the plain r button.
    // Both must reach the full 65535, so having one physical reading does not switch off the
    // button fallback for the other side.
    physical.physicalLeftTriggerPressed = true;
    physical.r = true;
    negative.leftStickY = -0.5f; // down on the stick is positive for Flycast
    Case cases[] = {
        {left, {-32767, 0, 0, 0}},      {both, {0, 0, 0, 0}},         {tiny, {32767, 0, 0, 0}},
        {beyond, {-32767, -32767, 0, 0}}, {up, {0, -32767, 0, 0}},     {physical, {0, 0, 65535, 65535}},
        {negative, {0, 16384, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(analogInput(c.state), c.expected);
}

TEST(DreamcastInput, ArcadeMaskPresets) {
    ControllerState shoulder; // physical readings, only the right shoulder held
    // Setting a reading to false still differs from leaving it unset: it tells the mapping that
    // the pad reports physical buttons. The lOnly and faces states leave these fields untouched to
    // reach the other path.
    shoulder.physicalRightShoulderPressed = true;
    shoulder.physicalLeftTriggerPressed = false;
    ControllerState lOnly; // no physical readings, l held
    lOnly.l = true;
    ControllerState faces; // a b x y without physical readings
    faces.a = faces.b = faces.x = faces.y = true;
    ControllerState physicalLeft;
    physicalLeft.physicalLeftShoulderPressed = true;
    physicalLeft.physicalLeftTriggerPressed = true;
    physicalLeft.select = true;

    // Expected masks for the three states under each preset. For example, the four face buttons
    // give 0x1e0, four bits, under arcade4, but 0xe0, three bits, under soccer3, where one of them
    // adds no bit of its own. The l button counts under guiltyGear5 and fighter6 alone.
    struct Case {
        CPSButtonPreset preset;
        std::uint16_t shoulder, lOnly, faces;
    } cases[] = {
        {CPSButtonPreset::beatEmUp2, 0, 0, 0x1e0},      {CPSButtonPreset::arcade3, 0, 0, 0x1e0},
        {CPSButtonPreset::soccer3, 0, 0, 0xe0},         {CPSButtonPreset::arcade4, 0x40, 0, 0x1e0},
        {CPSButtonPreset::guiltyGear5, 0x80, 0x80, 0x160}, {CPSButtonPreset::fighter6, 0x80, 0x80, 0x360},
    };
    for (ConsoleKind console : {ConsoleKind::naomi, ConsoleKind::naomi2}) {
        for (const auto& c : cases) {
            EXPECT_EQ(inputMask(shoulder, console, c.preset), c.shoulder);
            EXPECT_EQ(inputMask(lOnly, console, c.preset), c.lOnly);
            EXPECT_EQ(inputMask(faces, console, c.preset), c.faces);
            // This state gives the same mask under all six presets, so the left shoulder, left
            // trigger and select do not depend on the preset.
            EXPECT_EQ(inputMask(physicalLeft, console, c.preset), 0x3800);
        }
    }
    // The face buttons are still held, but once a physical reading exists a and x add nothing:
    // 0x40, present in the 0x1e0 of the table, is missing here.
    ControllerState a4 = faces; // arcade4 with readings: y, shoulder, b, trigger
    a4.physicalRightTriggerPressed = true;
    EXPECT_EQ(inputMask(a4, ConsoleKind::naomi, CPSButtonPreset::arcade4), 0x20 | 0x80 | 0x100);
    // The same state yields just 0x800 on the Dreamcast, so the 0x3000 part of 0x3800 belongs to
    // the arcade consoles.
    EXPECT_EQ(inputMask(physicalLeft, ConsoleKind::dreamcast, CPSButtonPreset::arcade4), 0x800);
}

TEST(DreamcastInput, FreshFileAndWritesAreByteExact) {
    testing::TempDir dir;
    const fs::path url = dir / "sm" / "flycast-input-state.bin";
    testing::write_file(url, Bytes(4096, 0xAB)); // an old longer file: resized, zeroed
    DreamcastInputSharedMemoryWriter writer(url);
    // The file must be exactly this long, zero everywhere except for the eight header bytes. Any
    // leftover 0xAB would show up in the comparison.
    Bytes expected(2048, 0);
    std::memcpy(expected.data(), "NIMV\x02\x00\x00\x08", 8);
    EXPECT_EQ(testing::read_file(url), expected);

    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    writer.write(7, 0x0c31, {-2, 3, 4, 65535});
    Bytes file = testing::read_file(url);
    const auto time = at<std::uint64_t>(file, 16);
    // The timestamp can't be predicted, so it is only checked against a lower bound and then
    // copied into the expected bytes, which lets the rest be compared exactly.
    EXPECT_GE(time, std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(before).count()));
    // One write touches three places. The header gets the sequence at 8, the time at 16, the
    // player at 24 and the mask at 28. The first history slot at 32 repeats those four values in
    // 24 bytes. The analog block sits at 1568, right behind 64 slots: 32 + 64 * 24 = 1568.
    std::memcpy(expected.data() + 8, "\x01\0\0\0\0\0\0\0", 8);
    std::memcpy(expected.data() + 16, &time, 8);
    std::memcpy(expected.data() + 24, "\x07\0\0\0\x31\x0c\0\0", 8);
    std::memcpy(expected.data() + 32, "\x01\0\0\0\0\0\0\0", 8);
    std::memcpy(expected.data() + 40, &time, 8);
    std::memcpy(expected.data() + 48, "\x07\0\0\0\x31\x0c\0\0", 8);
    // The analog block repeats the sequence at 1576, then holds four little-endian 16-bit values:
    // -2 is fe ff and 65535 is ff ff.
    std::memcpy(expected.data() + 1568, "XAMV\x01\x00\x18\x00\x01\0\0\0\0\0\0\0\xfe\xff\x03\x00\x04\x00\xff\xff", 24);
    EXPECT_EQ(file, expected);

    // Sequence 1 was written above, so this loop fills slots 1 to 63 and then wraps: write n goes
    // to slot (n - 1) % 64, which puts 65 back in slot 0 and leaves 64 in slot 63.
    for (int i = 2; i <= 65; ++i) writer.write(i == 65 ? -5 : 1, std::uint16_t(i), {});
    file = testing::read_file(url);
    EXPECT_EQ(at<std::uint64_t>(file, 8), 65u);
    EXPECT_EQ(at<std::uint64_t>(file, 32), 65u);   // slot 0 again
    EXPECT_EQ(at<std::uint32_t>(file, 48), 0u);    // negative player written as 0
    EXPECT_EQ(at<std::uint32_t>(file, 52), 65u);
    EXPECT_EQ(at<std::uint64_t>(file, 32 + 24 * 63), 64u);
    EXPECT_EQ(at<std::uint64_t>(file, 1576), 65u);
    // The player field has 32 bits, so a larger number is held at the maximum instead of being cut
    // to its low bits, which would be 0 here.
    writer.write(std::int64_t(1) << 40, 0, {});
    EXPECT_EQ(at<std::uint32_t>(testing::read_file(url), 24), 4294967295u);
}

TEST(DreamcastInput, NewFileIsOwnerOnly) {
    testing::TempDir dir;
    DreamcastInputSharedMemoryWriter writer(dir / "new" / "in.bin");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new" / "in.bin").c_str(), &info), 0);
    // The process umask may take bits away from 0600, so it is part of the expectation. umask can
    // only be read by setting it, hence the set to 0 and the immediate restore.
    EXPECT_EQ(info.st_mode & 0777, 0600u & ~[] { mode_t m = umask(0); umask(m); return m; }());
}

TEST(DreamcastInput, HeldReaderLockFailsTheWriteWithoutBlocking) {
    testing::TempDir dir;
    const fs::path url = dir / "in.bin";
    DreamcastInputSharedMemoryWriter writer(url);
    writer.write(0, 1, {});
    const Bytes before = testing::read_file(url);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child opens the file itself because a flock belongs to the open file description. A
        // descriptor inherited through fork would share the writer's description and would not
        // conflict with it.
        const int fd = ::open(url.c_str(), O_RDONLY);
        ::flock(fd, LOCK_SH);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::sleep(5); // a reader that hangs on to its lock
        ::_exit(0);
    }
    char c;
    // Waiting for the byte guarantees that the child has reached the point after its flock call.
    // Without it the write below could run first and succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(writer.write(0, 2, {}), FileOperationError);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_LT(waited, std::chrono::milliseconds(500)); // bounded, far below the reader's hold
    EXPECT_EQ(testing::read_file(url), before);
    // The failed attempt uses up no sequence number, so a reader sees no gap.
    EXPECT_EQ(writer.sequence(), 1u);
    writer.write(0, 2, {}); // lock free again: the next write goes through as sequence 2
    EXPECT_EQ(at<std::uint64_t>(testing::read_file(url), 8), 2u);
}

// Another process sets the file's length, as a faulty Flycast might.
void truncateElsewhere(const fs::path& url, off_t length) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output inherited from the test process. The exit
    // status carries the result of truncate back to the parent.
    if (child == 0) ::_exit(::truncate(url.c_str(), length) == 0 ? 0 : 1);
    int status = 0;
    // A failed ASSERT here returns from this helper only. The calling test is marked as failed but
    // goes on.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A shortened input file used to kill the program with SIGBUS at the next write.
TEST(DreamcastInput, ShortenedFileFailsTheWriteAndTheCoreRecordsIt) {
    testing::TempDir dir;
    const fs::path url = dir / "sm" / "flycast-input-state.bin";
    DreamcastCore core(ConsoleKind::dreamcast);
    core.setInputSharedMemoryWriter(std::make_unique<DreamcastInputSharedMemoryWriter>(url));
    ControllerState held;
    held.a = true;
    core.setControllerState(held, 0);
    ASSERT_TRUE(core.lastControllerInputSidecarWriteSucceeded());

    // Length 0 removes even the header, while 1000 leaves the header and part of the history but
    // cuts off the analog block at 1568.
    for (const off_t length : {off_t(0), off_t(1000)}) {
        SCOPED_TRACE(length);
        truncateElsewhere(url, length);
        (length == 0 ? held.b : held.y) = true; // a new input each time, so it is written
        core.setControllerState(held, 0);
        EXPECT_FALSE(core.lastControllerInputSidecarWriteSucceeded());
        // The writer itself throws. The core catches that and turns it into the flag checked
        // above, so setControllerState stays usable during play.
        EXPECT_THROW(core.inputSharedMemoryWriter()->write(0, 1, {}), FileOperationError);
        EXPECT_EQ(fs::file_size(url), std::uintmax_t(length)) << "nothing written past the reader's end";
    }
    // Grown back to its size by the reader: the next input goes through.
    truncateElsewhere(url, 2048);
    held.x = true;
    core.setControllerState(held, 0);
    EXPECT_TRUE(core.lastControllerInputSidecarWriteSucceeded());
    const Bytes file = testing::read_file(url);
    EXPECT_EQ(std::memcmp(file.data(), "NIMV", 4), 0);
    // Offset 28 holds the newest mask, so this shows that the recovered write carried the current
    // buttons and not an earlier, failed state.
    EXPECT_EQ(at<std::uint32_t>(file, 28), core.lastControllerInputMask());
}

// A file shortened between the lock and the stores: the stores land in zero pages, not in a SIGBUS.
TEST(DreamcastInput, ShortenedDuringTheWriteIsReportedAtTheUnlock) {
    testing::TempDir dir;
    const fs::path url = dir / "in.bin";
    MappedInputFile file(url, 2048);
    file.lock();
    truncateElsewhere(url, 0);
    // Touches each byte of the mapping, so every page behind the cut file is hit, not just the
    // first.
    for (std::size_t i = 0; i < file.size(); ++i) file.bytes()[i] = 0x5a;
    EXPECT_THROW(file.unlock(), FileOperationError);
    EXPECT_THROW(file.lock(), FileOperationError) << "still short";
    truncateElsewhere(url, 2048);
    file.lock(); // whole again: mapped afresh
    file.bytes()[7] = 0x42;
    file.unlock();
    EXPECT_EQ(testing::read_file(url)[7], 0x42);
}

} // namespace
} // namespace vestari
