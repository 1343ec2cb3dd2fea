// The writer side of the shared-state mapping, read back through the reader's contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "ringhost/MappingReader.h"
#include "ringhost/SharedMapping.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using namespace vestari::shared_mapping_offsets;

namespace {

// Copies the value out instead of casting the pointer, so neither alignment nor aliasing matters
// for the offset.
template <typename T> T at(const std::uint8_t* base, std::size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

// A picture of width x height whose pixel (x, y) carries the frame's stamp and its row.
std::vector<std::uint8_t> stamped(std::uint32_t width, std::uint32_t height, std::uint8_t stamp) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            p[0] = stamp;
            // Row and column are cut to 8 bits, so they identify a pixel's place only in pictures
            // up to 256 on a side, which covers those used here.
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x);
            p[3] = 255;
        }
    }
    return pixels;
}

class SharedMappingTest : public ::testing::Test {
protected:
    // Has to be declared before path, whose initialiser uses it.
    TempDir dir;
    std::string path = (dir / "model3-shared-state.mmap").string();
};

TEST_F(SharedMappingTest, FreshHeaderWhateverTheFileHeld) {
    {
        std::ofstream old(path, std::ios::binary);
        // Filling the old file with 0xFF makes any header byte that Open forgets to write show up
        // as non-zero.
        old << std::string(5000, '\xFF');
    }
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Open(path.c_str(), 496, 384));
    const std::uint8_t* base = mapping.Address();
    EXPECT_EQ(std::memcmp(base, "V3MM", 4), 0);
    EXPECT_EQ(at<std::uint32_t>(base, kVersion), 1u);
    EXPECT_EQ(at<std::uint32_t>(base, kWidth), 496u);
    EXPECT_EQ(at<std::uint32_t>(base, kHeight), 384u);
    EXPECT_EQ(at<std::uint32_t>(base, kRowBytes), 496u * 4);
    EXPECT_EQ(at<std::uint32_t>(base, kFrameBytes), 496u * 4 * 384);
    // The magic and the five numbers checked above take 6 x 4 = 24 bytes. The rest of the 64-byte
    // header, with its counters and input values, has to start at zero.
    for (std::size_t offset = 24; offset < kHeaderBytes; ++offset) {
        EXPECT_EQ(base[offset], 0) << "header byte " << offset;
    }
    // Left uncleared, the old 0xFF bytes could pass for a set flag and turn rubbish into steering.
    EXPECT_FALSE(mapping.RacingInput().valid);
    // The header and two frames: 64 + 2 x 761,856 = 1,523,776 bytes. The size is fixed at Open and
    // does not depend on the old 5000 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 64u + 2u * 496 * 4 * 384);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The file already existed with whatever mode the stream gave it, so Open must narrow the mode
    // itself and not rely on creation.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SharedMappingTest, PublishAlternatesBuffersAndStoresRowsBottomFirst) {
    constexpr std::uint32_t w = 4, h = 3;
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Open(path.c_str(), w, h));
    const std::uint8_t* base = mapping.Address();
    struct Step {
        std::uint32_t newest;
        std::uint64_t count, sequence;
    };
    // The newest index starts at 0, so the first frame goes into buffer 1 and a reader of buffer 0
    // is left alone. The sequence rises by two per publication and is therefore even whenever none
    // is under way.
    const Step steps[] = {{1, 1, 2}, {0, 2, 4}, {1, 3, 6}};
    for (std::uint8_t i = 0; i < 3; ++i) {
        // top row red, bottom row blue, stamped in green of the middle row
        std::vector<std::uint8_t> picture(w * h * 4, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            picture[x * 4 + 0] = 255;
            picture[((h - 1) * w + x) * 4 + 2] = 255;
            picture[(1 * w + x) * 4 + 1] = static_cast<std::uint8_t>(i + 1);
        }
        mapping.Publish(picture.data());
        EXPECT_EQ(at<std::uint32_t>(base, kNewestBuffer), steps[i].newest);
        EXPECT_EQ(at<std::uint64_t>(base, kFrameCount), steps[i].count);
        EXPECT_EQ(at<std::uint64_t>(base, kWriteSequence), steps[i].sequence);
        // One frame here is 4 x 3 x 4 = 48 bytes, so buffer 0 starts at byte 64 and buffer 1 at
        // 112.
        const std::uint8_t* buffer = base + kHeaderBytes + steps[i].newest * (w * h * 4);
        EXPECT_EQ(buffer[2], 255) << "first row is the picture's bottom (blue)";
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[(h - 1) * w * 4 + 0], 255) << "last row is the top (red)";
        // With three rows the middle one keeps its place when the picture is flipped. Its stamp
        // proves that the buffer holds this frame and not the one from two publications ago.
        EXPECT_EQ(buffer[1 * w * 4 + 1], i + 1);
    }
}

TEST_F(SharedMappingTest, BottomUpFramesGoInAsTheyAre) {
    // Publish takes the picture top row first and PublishBottomUp as GL reads it back: the buffers
    // end the same, and both count and alternate alike.
    constexpr std::uint32_t w = 5, h = 4;
    // Two separate files, so that each writer counts its own publications from zero.
    SharedMapping byRows, asIs;
    ASSERT_TRUE(byRows.Open(path.c_str(), w, h));
    ASSERT_TRUE(asIs.Open((dir / "bottom-up.mmap").c_str(), w, h));
    for (std::uint8_t i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> picture = stamped(w, h, std::uint8_t(i + 1));
        std::vector<std::uint8_t> bottomUp(picture.size());
        for (std::uint32_t y = 0; y < h; ++y) {
            // Row y of the flipped copy is row h - 1 - y of the picture: with h = 4, row 0 comes
            // from row 3.
            std::memcpy(&bottomUp[std::size_t(y) * w * 4], &picture[std::size_t(h - 1 - y) * w * 4], w * 4);
        }
        byRows.Publish(picture.data());
        asIs.PublishBottomUp(bottomUp.data());
        // The comparison spans the whole mapping, so the header with its counters and the older
        // buffer must agree too, not just the newest frame.
        EXPECT_EQ(std::memcmp(byRows.Address(), asIs.Address(), byRows.Length()), 0) << "publication " << int(i);
        // Even rounds land in buffer 1 and odd ones in buffer 0, the same alternation as above.
        // The bytes must equal the input without any flip.
        EXPECT_EQ(std::memcmp(asIs.Address() + kHeaderBytes + (i % 2 == 0 ? 1 : 0) * w * h * 4, bottomUp.data(),
                              bottomUp.size()),
                  0);
    }
}

TEST_F(SharedMappingTest, RacingValues) {
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Open(path.c_str(), 8, 8));
    std::uint8_t* base = mapping.Address();
    // The last argument is the valid flag. With 0 there, even full-scale values must not reach the
    // game.
    write_racing(base, 255, 255, 255, 0);
    EXPECT_FALSE(mapping.RacingInput().valid) << "values without the valid flag are ignored";
    struct Case {
        std::uint16_t steering, accelerator, brake;
        float wantSteering, wantAccelerator, wantBrake;
    };
    // Pedals are value / 255, so 51 gives 0.2 and 102 gives 0.4. Steering is spread over -1 to 1
    // as value / 127.5 - 1; the middle falls between two integers, so 128 gives 0.0039 rather than
    // 0.
    const Case cases[] = {{255, 255, 0, 1.0f, 1.0f, 0.0f}, {0, 0, 255, -1.0f, 0.0f, 1.0f}, {128, 51, 102, 0.0039f, 0.2f, 0.4f}};
    for (const Case& c : cases) {
        write_racing(base, c.steering, c.accelerator, c.brake, 1);
        const RacingInputValues v = mapping.RacingInput();
        ASSERT_TRUE(v.valid);
        EXPECT_NEAR(v.steering, c.wantSteering, 1e-3) << c.steering;
        EXPECT_NEAR(v.accelerator, c.wantAccelerator, 1e-3);
        EXPECT_NEAR(v.brake, c.wantBrake, 1e-3);
    }
    write_input_word(base, 0x2041);
    EXPECT_EQ(mapping.InputWord(), 0x2041u);
}

// The path comes from the environment: links and other kinds of file are refused, and what
// they point at is never truncated.
TEST_F(SharedMappingTest, RefusesAnythingButARegularFile) {
    const std::string victim = (dir / "victim").string();
    {
        std::ofstream out(victim);
        out << "keep me";
    }
    const std::string link = (dir / "link.mmap").string();
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::string fifo = (dir / "fifo.mmap").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir / "folder.mmap").string();
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        int error;
    };
    // A link fails with ELOOP even though its target is a regular file. The last path lies in a
    // folder that does not exist, which Open reports and does not create.
    const Case cases[] = {{link, ELOOP}, {fifo, EINVAL}, {folder, EISDIR}, {(dir / "missing" / "x.mmap").string(), ENOENT}};
    for (const Case& c : cases) {
        SharedMapping mapping;
        // errno is cleared for each case so that an earlier failure cannot satisfy the check, and
        // it is read after Open has returned, so clean-up inside Open must not overwrite it.
        errno = 0;
        EXPECT_FALSE(mapping.Open(c.path.c_str(), 16, 16)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "the folder is not created";
}

TEST_F(SharedMappingTest, DescriptorIsClosedOnExec) {
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Open(path.c_str(), 8, 8));
    bool found = false;
    // The descriptor is found by where its link under /proc/self/fd points. The overload taking an
    // error code keeps an entry that cannot be read from throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == std::filesystem::path(path)) {
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            found = true;
        }
    }
    // Without this the test would pass if no descriptor matched; it also requires the mapping to
    // keep its file open.
    EXPECT_TRUE(found);
}

// A reader keeping the contract never accepts a frame mixed from two publishes.
TEST_F(SharedMappingTest, NoTornFrameAgainstAFullSpeedWriter) {
    constexpr std::uint32_t w = 96, h = 64;
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Open(path.c_str(), w, h));
    std::vector<std::vector<std::uint8_t>> pictures;
    // Four stamps for two buffers: a buffer is reused every second frame, so the frame it held
    // before always has a different stamp and a mixture of the two is visible.
    for (int s = 0; s < 4; ++s) pictures.push_back(stamped(w, h, static_cast<std::uint8_t>(s + 1)));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> published{0};
    // Flat out, but like ringhost it makes each frame before it publishes it.
    std::vector<std::uint8_t> next(pictures[0].size());
    std::thread writer([&] {
        for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            const auto& picture = pictures[n % 4];
            // The byte-by-byte copy stands for the work of making a frame and leaves the reader
            // some time between publications.
            for (std::size_t i = 0; i < next.size(); ++i) next[i] = picture[i];
            mapping.Publish(next.data());
            published.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // The reads start once the writer runs: on a fast machine they could otherwise all end before its first frame.
    const auto started = std::chrono::steady_clock::now();
    // The wait is bounded, so a writer that never publishes leads to a failed check instead of a
    // hang.
    while (published.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::yield();
    const auto header = read_mapping_header(mapping.Address(), mapping.Length());
    ASSERT_TRUE(header);
    std::uint64_t accepted = 0, torn = 0;
    // At least 100,000 attempts are made. If fewer than 100 frames were accepted by then, it goes
    // on until there are 100 or 20 seconds have passed since the start.
    for (int i = 0; i < 100000 || (accepted < 100 && std::chrono::steady_clock::now() - started < std::chrono::seconds(20));
         ++i) {
        const auto frame = try_read_frame(mapping.Address(), *header);
        // No frame means the reader noticed a write in progress and gave up, which is allowed.
        // Count 0 means nothing has been published yet.
        if (!frame || frame->count == 0) continue;
        ++accepted;
        const std::uint8_t stamp = frame->pixels[0];
        // frame n (1-based) carries stamp ((n - 1) % 4) + 1
        if (stamp != ((frame->count - 1) % 4) + 1) ++torn;
        // Each pixel must carry the stamp of the first and the row it belongs to. Rows are stored
        // bottom first, so with h = 64 the first stored row carries 63.
        for (std::size_t p = 0; p < frame->pixels.size(); p += 4) {
            const std::size_t row = (p / 4) / w;
            if (frame->pixels[p] != stamp || frame->pixels[p + 1] != static_cast<std::uint8_t>(h - 1 - row)) {
                ++torn;
                break;
            }
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0u);
    // Zero torn frames would mean nothing if no frame had been accepted.
    EXPECT_GT(accepted, 0u);
}

} // namespace
