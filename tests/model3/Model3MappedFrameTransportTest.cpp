/*
 * Tests the reader of a memory-mapped file that a runtime publishes frames into and takes input
 * from. The tests play the writer: they lay out a 64-byte header and two frame buffers, then
 * change, cut or overwrite the file around calls to the transport's read and input setters. They
 * check which frame comes back, which error is raised and whether the mapping survives. The
 * sequence word is odd while a publication is under way, and the frame count and newest-buffer
 * index tell a reader what to copy. The last test runs against a separate process that writes at
 * full speed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "model3/Model3MappedFrameTransport.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using Kind = Model3MappedFrameError::Kind;

// Byte image of the start of the mapping, copied in and out with memcpy. The defaults describe a 4
// x 2 frame: 4 pixels of 4 bytes make a 16-byte row, two rows make 32 bytes. With frameCount 0
// there is no frame to read yet.
struct Header {
    char magic[4] = {'V', '3', 'M', 'M'};
    std::uint32_t version = 1, width = 4, height = 2, rowBytes = 16, frameBytes = 32;
    std::uint64_t frameCount = 0;
    std::uint32_t newestBuffer = 0, inputWord = 0;
    std::uint64_t sequence = 0;
    std::uint16_t steering = 0, accelerator = 0, brake = 0, racingFlag = 0;
    std::uint8_t reserved[8] = {};
};
// The fields must pack without padding: frameCount sits at byte 24, newestBuffer at 32, sequence
// at 40 and the racing values from 48. play_writer addresses the first three by these offsets, so
// moving a field breaks it too.
static_assert(sizeof(Header) == 64);

// Writes a mapping file as the runtime would: the header, then both buffers (buffer b filled with `fill`).
void write_mapping(const fs::path& path, const Header& h, std::optional<std::size_t> size = {}, std::uint8_t fill = 7) {
    // With the default header this is 64 + 2 * 32 = 128 bytes. A smaller size gives a cut-off
    // file, whose header is still copied as far as it fits.
    Bytes bytes(size.value_or(64 + 2 * static_cast<std::size_t>(h.frameBytes)), 0);
    std::memcpy(bytes.data(), &h, std::min<std::size_t>(64, bytes.size()));
    // Pixels are filled only when both buffers fit, and then just in the newest one; the other
    // stays zero, so a read of the wrong buffer shows. newestBuffer must be 0 or 1 here, as a
    // larger index would write past the vector.
    if (bytes.size() >= 64 + 2 * static_cast<std::size_t>(h.frameBytes)) {
        std::memset(bytes.data() + 64 + h.newestBuffer * h.frameBytes, fill, h.frameBytes);
    }
    testing::write_file(path, bytes);
}

// Reads the file rather than the transport, so a value seen here has really reached the shared
// file. The file must hold at least 64 bytes.
Header read_header(const fs::path& path) {
    Bytes bytes = testing::read_file(path);
    Header h;
    std::memcpy(&h, bytes.data(), 64);
    return h;
}

// Yields nothing both when a frame came back and when there was no new one; tests that care which
// of the two it was call read directly. Exceptions of other types pass through.
std::optional<Model3MappedFrameError> error_of(Model3MappedFrameTransport& t, std::optional<std::uint64_t> last) {
    try {
        t.read(last);
        return std::nullopt;
    } catch (const Model3MappedFrameError& e) {
        return e;
    }
}

// The members depend on their order: path is built from dir and transport from path, and the
// transport is destroyed before the directory. No file exists when the transport is constructed,
// so it has to map on first use.
class Model3MappedFrameTransportTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path path = dir / "model3-shared-state.mmap";
    Model3MappedFrameTransport transport{path};
};

TEST_F(Model3MappedFrameTransportTest, HeaderChecks) {
    Header valid;
    // 496 pixels of 4 bytes make 1984 bytes a row, and 384 rows make 761856. Each case spoils one
    // of these relations or another header field.
    valid.width = 496, valid.height = 384, valid.rowBytes = 1984, valid.frameBytes = 761856, valid.frameCount = 3;
    // A refused header leaves the file mapped, unlike a file that is too small. In the last
    // wrapping case 0x40000001 * 4 is 0x100000004, which cut to 32 bits equals the row size of 4.
    struct Case {
        const char* name;
        std::function<void(Header&)> change;
        std::optional<std::string> description;
        bool stillMapped;
    } cases[] = {
        {"496 x 384", [](Header&) {}, std::nullopt, true},
        {"version 2", [](Header& h) { h.version = 2; }, "Invalid Model 3 shared frame: magic or version mismatch", true},
        {"magic", [](Header& h) { h.magic[3] = 'X'; }, "Invalid Model 3 shared frame: magic or version mismatch", true},
        {"row bytes 1988", [](Header& h) { h.rowBytes = 1988; }, "Invalid Model 3 shared frame: invalid dimensions", true},
        {"width 0", [](Header& h) { h.width = 0; h.rowBytes = 0; h.frameBytes = 0; },
         "Invalid Model 3 shared frame: invalid dimensions", true},
        // Sizes computed in 32 bits would wrap to a zero frame size and pass.
        {"height × row bytes wraps", [](Header& h) { h.width = 1; h.rowBytes = 4; h.height = 0x40000000; h.frameBytes = 0; },
         "Invalid Model 3 shared frame: invalid dimensions", true},
        {"width × 4 wraps", [](Header& h) { h.width = 0x40000001; h.rowBytes = 4; h.height = 1; h.frameBytes = 4; },
         "Invalid Model 3 shared frame: invalid dimensions", true},
        {"frame count 0", [](Header& h) { h.frameCount = 0; }, "Model 3 shared frame is not available at " + path.string() + ".", true},
        {"newest buffer 2", [](Header& h) { h.newestBuffer = 2; }, "Model 3 shared frame is not available at " + path.string() + ".", true},
    };
    for (const auto& c : cases) {
        Header h = valid;
        c.change(h);
        // The file is sized from the valid header and the changed one is patched in afterwards.
        // Passing the changed header to write_mapping would size the file by its wrong numbers,
        // and newest buffer 2 would make the fill run past the end.
        write_mapping(path, valid);
        Bytes bytes = testing::read_file(path);
        std::memcpy(bytes.data(), &h, 64);
        testing::write_file(path, bytes);
        Model3MappedFrameTransport t(path);
        // The valid count is 3, so a read after frame 1 has something new to return and the
        // unchanged header must give no error.
        auto error = error_of(t, 1);
        EXPECT_EQ(error ? std::optional<std::string>(error->description()) : std::nullopt, c.description) << c.name;
        EXPECT_EQ(t.descriptor() >= 0, c.stillMapped) << c.name;
    }
}

TEST_F(Model3MappedFrameTransportTest, TooSmallFilesAndGrowingAgain) {
    // One byte short of a header: the file counts as unavailable, not as an invalid frame, and is
    // not kept mapped.
    testing::write_file(path, Bytes(63, 0));
    auto error = error_of(transport, std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::unavailable);
    EXPECT_EQ(transport.descriptor(), -1);

    Header h;
    h.frameCount = 1;
    // The header is complete now, but 64 bytes are less than the 128 it calls for. The mapping has
    // to be dropped, or the same transport could not pick up the larger file written next.
    write_mapping(path, h, 64);
    error = error_of(transport, std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Invalid Model 3 shared frame: mapping is smaller than its frame buffers");
    EXPECT_EQ(transport.descriptor(), -1);
    EXPECT_EQ(transport.mappedSize(), 0u);

    write_mapping(path, h);
    auto frame = transport.read(std::nullopt);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame->pixels, Bytes(32, 7));
    EXPECT_EQ(frame->frameIndex, 1u);
}

TEST_F(Model3MappedFrameTransportTest, FileShrunkUnderTheMappingIsTooSmallNotAFault) {
    Header h;
    h.width = 256, h.height = 64, h.rowBytes = 1024, h.frameBytes = 65536, h.frameCount = 1;
    write_mapping(path, h);
    ASSERT_TRUE(transport.read(std::nullopt));
    // The writer restarts and truncates the file behind our mapping; copying would raise SIGBUS.
    h.frameCount = 2;
    // The new count makes the transport check the size again. The fill is skipped for a 64-byte
    // file, so buffer 1 is named in the header but has no bytes behind it.
    h.newestBuffer = 1;
    write_mapping(path, h, 64);
    auto error = error_of(transport, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Invalid Model 3 shared frame: mapping is smaller than its frame buffers");
    EXPECT_EQ(transport.descriptor(), -1);
}

// The file shrinks after the size was checked for this frame count: the copy itself runs
// into the lost pages, which must make the read fail, not kill the program with SIGBUS.
TEST_F(Model3MappedFrameTransportTest, FileShrunkDuringTheCopyFailsTheRead) {
    // The frame has to span many pages. After the cut to 4096 bytes, buffer 0 keeps just its first
    // 4096 - 64 = 4032 bytes of 524288, so the copy starts well and then runs off the file.
    Header h;
    h.width = 512, h.height = 256, h.rowBytes = 2048, h.frameBytes = 524288, h.frameCount = 5;
    write_mapping(path, h);
    ASSERT_TRUE(transport.read(std::nullopt));
    // Same frame count, so no new size check: the header page stays, the buffers go.
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    // No last index is given: the count is still 5, and a read after frame 5 would have nothing
    // new to return.
    auto error = error_of(transport, std::nullopt);
    ASSERT_TRUE(error) << "a read over lost pages returned a frame";
    EXPECT_EQ(error->description(), "Invalid Model 3 shared frame: mapping is smaller than its frame buffers");
    EXPECT_EQ(transport.descriptor(), -1) << "the mapping is dropped";
    // The writer grows the file again: the next read maps it afresh.
    write_mapping(path, h);
    EXPECT_TRUE(transport.read(std::nullopt));
}

// The runtime cuts its file to 0 bytes when it creates the mapping again: the input written every frame
// before the read must not raise SIGBUS, and the read after it refuses the lost mapping.
TEST_F(Model3MappedFrameTransportTest, InputWrittenIntoACutFileIsDroppedNotAFault) {
    struct Case {
        const char* name;
        std::function<void(Model3MappedFrameTransport&, std::uint32_t)> write;
    } cases[] = {
        {"input word", [](Model3MappedFrameTransport& t, std::uint32_t w) { t.setInputWord(w); }},
        {"input state", [](Model3MappedFrameTransport& t, std::uint32_t w) { t.setInputState(w, std::nullopt); }},
        {"racing input",
         [](Model3MappedFrameTransport& t, std::uint32_t w) { t.setInputState(w, Model3MappedRacingInput{1, 1, 1}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.frameCount = 3;
        write_mapping(path, h);
        // A new transport for each case, so no mapping is carried over from the one before.
        Model3MappedFrameTransport t(path);
        ASSERT_TRUE(t.read(std::nullopt));
        // Even the header page is lost, so the setter's own store is what hits the missing memory.
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        c.write(t, 0x11);
        // 3 is the count read before the cut. Answering that nothing is new would leave error
        // empty and fail the test; the loss has to be reported.
        auto error = error_of(t, 3);
        ASSERT_TRUE(error) << "a read over the lost mapping returned";
        EXPECT_EQ(error->description(), "Invalid Model 3 shared frame: mapping is smaller than its frame buffers");
        EXPECT_EQ(t.descriptor(), -1) << "the mapping is dropped";
        // The runtime has sized its file again: input lands in it and frames come.
        write_mapping(path, h, std::nullopt, 4);
        // The setter comes before any read, so it must map the file again by itself. The fill of 4
        // tells the new pixels from the earlier 7.
        c.write(t, 0x22);
        EXPECT_EQ(read_header(path).inputWord, 0x22u);
        auto frame = t.read(std::nullopt);
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame->pixels, Bytes(32, 4));
    }
}

// A read returns a frame when the count differs from the last index given, not just when it is
// higher: with count 5, a last index of 5 gives nothing, while 4 and 8 both give the frame. The
// pixels are in buffer 1, at byte 64 + 32 = 96.
TEST_F(Model3MappedFrameTransportTest, FrameIndexRules) {
    Header h;
    h.frameCount = 5;
    h.newestBuffer = 1;
    write_mapping(path, h, std::nullopt, 9);
    EXPECT_FALSE(transport.read(5));
    auto newer = transport.read(4);
    ASSERT_TRUE(newer);
    EXPECT_EQ(*newer->pixels, Bytes(32, 9));
    EXPECT_TRUE(transport.read(8)) << "a lower count means the writer restarted";
    EXPECT_EQ(transport.read(std::nullopt)->width, 4);
}

// Frame buffers are reused between reads; a frame still held by its reader must never be written over.
TEST_F(Model3MappedFrameTransportTest, HeldFramesKeepTheirPixels) {
    Header h;
    std::vector<Model3MappedFrame> held;
    // Frame n is filled with the byte n, so a buffer reused too early shows a later number. Frames
    // 2, 4, 6 and 8 stay held while the file is rewritten and further reads need buffers.
    for (std::uint8_t n = 1; n <= 8; ++n) {
        h.frameCount = n;
        h.newestBuffer = n % 2;
        write_mapping(path, h, std::nullopt, n);
        auto frame = transport.read(n - 1u);
        ASSERT_TRUE(frame);
        if (n % 2 == 0) held.push_back(*frame); // the odd ones are dropped and their buffers go round
    }
    // Compared after the last read, when any wrong reuse would already have happened.
    for (const auto& frame : held) EXPECT_EQ(*frame.pixels, Bytes(32, static_cast<std::uint8_t>(frame.frameIndex)));
}

// Sequence 11 is odd, so the header says a publication is under way and it never ends. A caller
// that already has a frame is told there is nothing new; one without a frame gets an error after
// the retries.
TEST_F(Model3MappedFrameTransportTest, OddSequence) {
    Header h;
    h.frameCount = 5;
    h.sequence = 11;
    write_mapping(path, h);
    EXPECT_FALSE(transport.read(1));
    const auto began = std::chrono::steady_clock::now();
    auto error = error_of(transport, std::nullopt);
    // 8 * 200 gives 1600 microseconds as a lower bound. There is no upper bound, since a wait may
    // last longer on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::microseconds(8 * 200)) << "eight attempts";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::unstableFrame);
    EXPECT_EQ(error->description(), "Model 3 shared frame changed while being copied.");
}

TEST_F(Model3MappedFrameTransportTest, RacingValuesAndInputWord) {
    // The frame count is 0 here: input must reach the file before a first frame has been
    // published.
    write_mapping(path, Header{});
    // Steering maps -1..1 onto 0..255 and the pedals map 0..1, rounded to the nearest and clamped:
    // steering 0 gives 127.5 and so 128, accelerator 1.7 gives 255. NaN becomes 0, which for
    // steering is the low end, not the centre.
    const struct {
        float steering, accelerator, brake;
        std::uint16_t s, a, b;
    } cases[] = {
        {-1, 0.5f, 1.7f, 0, 128, 255},
        {0, -0.1f, 0, 128, 0, 0},
        {1, 1, 0.5f, 255, 255, 128},
        {2, 0, 0, 255, 0, 0},
        {-3, 0, 0, 0, 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        transport.setInputState(0x1234, Model3MappedRacingInput{c.steering, c.accelerator, c.brake});
        Header h = read_header(path);
        EXPECT_EQ(h.steering, c.s) << c.steering;
        EXPECT_EQ(h.accelerator, c.a) << c.accelerator;
        EXPECT_EQ(h.brake, c.b) << c.brake;
        EXPECT_EQ(h.racingFlag, 1);
        EXPECT_EQ(h.inputWord, 0x1234u);
    }
    // The last row of the table already left zeros in the three values, so these checks cannot
    // tell kept values from cleared ones; the next block does.
    transport.setInputState(0x99, std::nullopt);
    Header h = read_header(path);
    EXPECT_EQ(h.racingFlag, 0);
    EXPECT_EQ(h.steering, 0);
    EXPECT_EQ(h.brake, 0);
    EXPECT_EQ(h.accelerator, 0);
    transport.setInputState(0, Model3MappedRacingInput{0.5f, 0.25f, 0.75f});
    // Without racing input the flag is cleared but the old values stay: steering (0.5 + 1) / 2 *
    // 255 = 191.25 is still 191, and 0.25 * 255 = 63.75 is still 64. A reader of the file has to
    // look at the flag first.
    transport.setInputState(7, std::nullopt);
    h = read_header(path);
    EXPECT_EQ(h.steering, 191);
    EXPECT_EQ(h.accelerator, 64);
    EXPECT_EQ(h.brake, 191);
    EXPECT_EQ(h.racingFlag, 0);
    transport.setInputWord(42);
    EXPECT_EQ(read_header(path).inputWord, 42u);
    EXPECT_EQ(read_header(path).racingFlag, 0);
}

// Input without a file is dropped silently, and the setters must not create the file themselves.
TEST_F(Model3MappedFrameTransportTest, InputBeforeTheFileExistsIsDropped) {
    EXPECT_NO_THROW(transport.setInputState(1, Model3MappedRacingInput{}));
    EXPECT_NO_THROW(transport.setInputWord(1));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(transport.descriptor(), -1);
}

// The writer at work while the reader copies: one page of the newest buffer is made to fault the
// copy, and the fault handler plays the writer before the copy goes on.
struct WriterDuringCopy {
    std::uint8_t* base = nullptr;
    std::uint8_t* page = nullptr;
    std::size_t frameBytes = 0;
    int published = 0;  // whole publications
    bool beginsNext = false; // then the start of one more, its buffer written, the count not yet
};
// Global because a signal handler gets no argument of the test's own.
WriterDuringCopy gWriter;

void play_writer(int, siginfo_t* info, void*) {
    auto* at = static_cast<std::uint8_t*>(info->si_addr);
    // A fault elsewhere is a real crash. Returning from it would run the same instruction again
    // without end, so the program stops here.
    if (at < gWriter.page || at >= gWriter.page + 4096) std::abort();
    // Must come before the writes below, which may cover this page. It also lets the interrupted
    // copy go on when the handler returns.
    mprotect(gWriter.page, 4096, PROT_READ | PROT_WRITE);
    auto& sequence = *reinterpret_cast<std::uint64_t*>(gWriter.base + 40);
    auto& count = *reinterpret_cast<std::uint64_t*>(gWriter.base + 24);
    auto& newest = *reinterpret_cast<std::uint32_t*>(gWriter.base + 32);
    // One publication makes the sequence odd, fills the older buffer, switches newest, raises the
    // count and makes the sequence even again. The fill is the coming count, so the pixels of a
    // whole frame equal its index.
    for (int i = 0; i < gWriter.published + (gWriter.beginsNext ? 1 : 0); ++i) {
        ++sequence;
        const std::uint32_t target = newest ^ 1u;
        std::memset(gWriter.base + 64 + target * gWriter.frameBytes, static_cast<int>(count + 1), gWriter.frameBytes);
        // Stops with the sequence odd and with newest and count still naming the previous frame,
        // though the other buffer is already overwritten.
        if (i == gWriter.published) break; // begun only
        newest = target;
        ++count;
        ++sequence;
    }
}

// Starts at sequence 10 with frame 5 in buffer 0. Up to sequence 12 the writer touches just buffer
// 1, so the copy is good. At 13 it has filled buffer 0 with 7s, and a retry finds the sequence
// odd: nothing. At 14 the retry finds frame 7 complete in buffer 0.
TEST_F(Model3MappedFrameTransportTest, CopyOfTheNewestBufferStandsUntilTheWriterComesBackToIt) {
    struct Case {
        const char* name;
        int published;
        bool beginsNext;
        std::optional<std::uint64_t> frame; // what a read after frame 4 hands back: nothing, or a whole frame
    } cases[] = {
        {"the next publication begun", 0, true, 5},
        {"the next publication done", 1, false, 5},
        {"the one after it begun, over this buffer", 1, true, std::nullopt},
        {"two publications done", 2, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.width = 1024, h.height = 8, h.rowBytes = 4096, h.frameBytes = 32768;
        h.frameCount = 5, h.newestBuffer = 0, h.sequence = 10;
        write_mapping(path, h, std::nullopt, 5);
        Model3MappedFrameTransport reader(path);
        reader.setInputWord(0); // maps the file
        auto* base = static_cast<std::uint8_t*>(const_cast<void*>(reader.address()));
        // The page covers bytes 16384 to 20479, in the middle of buffer 0, which spans 64 to
        // 32831. Bytes before it can be copied before the fault and those after it once the writer
        // has acted, so an unchecked copy would mix two frames.
        gWriter = {base, base + 4 * 4096, h.frameBytes, c.published, c.beginsNext};
        struct sigaction action {}, previous {};
        action.sa_sigaction = play_writer;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);
        ASSERT_EQ(mprotect(gWriter.page, 4096, PROT_NONE), 0);
        std::optional<Model3MappedFrame> frame;
        std::optional<Model3MappedFrameError> error;
        // The exception is kept for later, so the page and the signal handler are restored before
        // an assertion can leave the test.
        try {
            frame = reader.read(4);
        } catch (const Model3MappedFrameError& e) {
            error = e;
        }
        // Needed when the read did not touch the page, and harmless after the handler has already
        // opened it.
        mprotect(gWriter.page, 4096, PROT_READ | PROT_WRITE);
        sigaction(SIGSEGV, &previous, nullptr);
        // The message is evaluated only when the check fails, so error is set whenever it is
        // dereferenced.
        EXPECT_FALSE(error) << error->description();
        ASSERT_EQ(frame.has_value(), c.frame.has_value());
        if (frame) {
            EXPECT_EQ(frame->frameIndex, *c.frame);
            EXPECT_EQ(*frame->pixels, Bytes(h.frameBytes, static_cast<std::uint8_t>(*c.frame))) << "a frame of one publication";
        }
    }
}

TEST(Model3MappedFrameTransportLive, TenThousandReadsAgainstAOneKilohertzWriterSeeNoTornFrame) {
    testing::TempDir dir;
    const fs::path path = dir / "model3-shared-state.mmap";
    ProcessOptions options;
    options.executable = fs::path(VESTARI_FIXTURES_DIR) / "model3-runtime" / "bin" / "supermodel";
    ASSERT_TRUE(fs::exists(options.executable)) << "the fake runtime is built with the tests";
    std::map<std::string, std::string> env{{"VESTARI_MODEL3_SHARED_STATE_PATH", path.string()},
                                           {"FAKE_MODEL3_FPS", "1000"}, {"FAKE_MODEL3_WIDTH", "128"},
                                           {"FAKE_MODEL3_HEIGHT", "96"}};
    options.environment = env;
    auto child = ChildProcess::spawn(options);
    Model3MappedFrameTransport transport(path);
    std::optional<std::uint64_t> last;
    // The child needs time to create the file and publish. Until then reads throw, and with a
    // millisecond after each the wait is about two seconds at the longest.
    for (int i = 0; i < 2000 && !last; ++i) {
        try {
            if (auto f = transport.read(std::nullopt)) last = f->frameIndex;
        } catch (const Model3MappedFrameError&) {
            usleep(1000);
        }
    }
    ASSERT_TRUE(last) << "no first frame";
    int frames = 0, unstable = 0;
    for (int i = 0; i < 10000; ++i) {
        try {
            auto frame = transport.read(last);
            if (!frame) {
                // No new frame yet: a short pause leaves the writer time for the next one, due
                // about every millisecond.
                usleep(100);
                continue;
            }
            ++frames;
            // The fake runtime fills a frame with its index modulo 251. Frames that follow closely
            // differ in every byte, for example 250 gives 250 and 251 gives 0, so a mixture of two
            // shows up.
            const std::uint8_t expected = static_cast<std::uint8_t>(frame->frameIndex % 251);
            ASSERT_EQ(frame->pixels->size(), 128u * 96u * 4u);
            const bool whole = std::all_of(frame->pixels->begin(), frame->pixels->end(),
                                           [&](std::uint8_t b) { return b == expected; });
            ASSERT_TRUE(whole) << "torn frame " << frame->frameIndex;
            // Moves on only after a whole frame; after an unstable read the next attempt still
            // asks for something newer than the last good one.
            last = frame->frameIndex;
        } catch (const Model3MappedFrameError& e) {
            // Losing the race with the writer is allowed. Another kind of error would mean a bad
            // header or a lost file, which cannot be put down to timing.
            ASSERT_EQ(e.kind(), Kind::unstableFrame);
            ++unstable;
        }
    }
    child->terminate();
    // Keeps the test from passing on empty reads alone, as the loop would also finish if the
    // writer had stopped.
    EXPECT_GT(frames, 100);
    EXPECT_LT(unstable, frames) << "most reads of a new frame succeed";
}

} // namespace
} // namespace vestari
