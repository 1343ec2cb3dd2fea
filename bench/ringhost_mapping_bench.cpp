// The shared-state mapping with both processes running: the writer publishes a 496 x 384
// frame 240 times a second while a reader process copies every new frame under the sequence
// check. Targets: Publish median <= 80 us, the reader's copy median <= 100 us. Then the real
// ringhost with the stand-in machine runs for a few seconds and its frames per second are printed.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ringhost/SharedMapping.h"
#include "ringhost/MappingReader.h"

using namespace vestari;
using Clock = std::chrono::steady_clock;

namespace {

// Measures the shared mapping from the writing and the reading side at once, then the frame rate
// of the real host. main forks the reader before the mapping exists, and the reader polls for the
// file, its full length and a valid header before it copies anything. The writer paces its frames
// by the clock and alternates two publish calls, while the reader times each copy that brings a
// new count. The reader's median returns through a text file, read after the child has been waited
// for. ringhost_fps then starts the host on a mapping of its own and samples that frame counter
// twice.
constexpr std::uint32_t kWidth = 496, kHeight = 384;
// At 240 a second this is 10 s of writing, 1,200 frames through each publish call. The reader
// stops on the same number, so both sides must agree on it.
constexpr int kFrames = 2400;

// For an even count this is the upper of the two middle values: of 4 samples, the third smallest.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The reader: copies each new frame until the count reaches kFrames, writes its copy times.
int reader(const std::string& path, const std::string& out) {
    int fd = -1;
    // Allows the writer about a second, 500 tries 2 ms apart, to create the file.
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) return 1;
    // A 64-byte header and two frames of 761,856 bytes make 1,523,776 bytes. The wait below is for
    // that full length, since touching mapped pages past the end of a file raises SIGBUS.
    const std::size_t size = 64 + 2ull * kWidth * 4 * kHeight;
    while (lseek(fd, 0, SEEK_END) < off_t(size)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto* base = static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    std::optional<testing::MappingHeader> header;
    while (!(header = testing::read_mapping_header(base, size))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> copies;
    std::uint64_t last = 0;
    // One frame buffer for the whole run, as the application's reader keeps its buffers.
    testing::MappedFrame frame;
    frame.pixels.resize(header->frameBytes);
    // Progress follows the writer's count, not the number of copies: if the count jumps from 10 to
    // 12, that is one sample and the loop still ends on time.
    while (last < std::uint64_t(kFrames)) {
        const auto t0 = Clock::now();
        const bool read = testing::try_read_frame_into(base, *header, frame);
        const auto t1 = Clock::now();
        // A failed read and a frame already copied are both left out of the samples. The 200 us
        // pause is short beside the 4.2 ms between frames.
        if (read && frame.count != last) {
            copies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            last = frame.count;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::ofstream o(out);
    o << median(copies) << " " << copies.size() << "\n";
    return 0;
}

// Returns the host's frames per second, from the growth of its counter over about 4 s after one
// second of start-up.
double ringhost_fps(const std::string& dir) {
    const std::string machine = MODEL3_STANDIN_MACHINE;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("VESTARI_MODEL3_MACHINE_LIBRARY", machine.c_str(), 1);
        setenv("VESTARI_MODEL3_SHARED_STATE_PATH", (dir + "/host.mmap").c_str(), 1);
        const std::string fixtures = std::string(VESTARI_SOURCE_DIR) + "/tests/fixtures/model3_machine";
        if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
        execl(RINGHOST_EXECUTABLE, RINGHOST_EXECUTABLE, (fixtures + "/scud.zip").c_str(),
              (fixtures + "/Games.xml").c_str(), (dir + "/user").c_str(), "1", "1970", "1971", "127.0.0.1",
              (dir + "/host.log").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails, as a successful call does not return.
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // start-up
    // Reads the 8-byte counter at offset 24 through ordinary file reads. If the file cannot be
    // opened, `c` stays 0.
    auto count = [&] {
        std::ifstream in(dir + "/host.mmap", std::ios::binary);
        std::uint64_t c = 0;
        in.seekg(24);
        in.read(reinterpret_cast<char*>(&c), 8);
        return c;
    };
    const std::uint64_t c0 = count();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::uint64_t c1 = count();
    // Divides by the time that really passed, since a sleep may overrun: 246 frames in 4.1 s are
    // 60 per second.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    kill(pid, SIGTERM);
    // Waits for the host to be gone before main removes the directory it writes to.
    waitpid(pid, nullptr, 0);
    return double(c1 - c0) / seconds;
}

} // namespace

int main() {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/ringhost-mapping-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/model3-shared-state.mmap";
    const std::string out = dir + "/reader.txt";
    const pid_t child = fork();
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the parent.
    if (child == 0) _exit(reader(path, out));

    SharedMapping mapping;
    if (!mapping.Open(path.c_str(), kWidth, kHeight)) {
        std::perror("open");
        return 1;
    }
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4);
    // Publish (top row first, the rows reversed) and, every other frame, ringhost's own path:
    // PublishBottomUp of GL's read-back in one copy.
    std::vector<double> publishes, bottomUp;
    const auto period = std::chrono::nanoseconds(1000000000 / 240);
    auto next = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        // Filling the frame comes before the clock starts, so only the publish call is timed.
        std::memset(frame.data(), i & 0xFF, frame.size());
        const auto t0 = Clock::now();
        if (i % 2 == 0) {
            mapping.Publish(frame.data());
            publishes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        } else {
            mapping.PublishBottomUp(frame.data());
            bottomUp.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        // Each deadline builds on the one before, not on the present time, so one late frame does
        // not push back all that follow.
        next += period;
        std::this_thread::sleep_until(next);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("reader failed (%d)\n", status);
    double readerMedian = 0;
    std::size_t reads = 0;
    std::ifstream(out) >> readerMedian >> reads;
    const double writerSeconds = kFrames / 240.0;
    std::printf("SharedMapping::Publish 496x384: median %.1f us (target <= 80 us) %s\n", median(publishes),
                median(publishes) <= 80 ? "met" : "NOT met");
    std::printf("SharedMapping::PublishBottomUp 496x384 (ringhost's frame path): median %.1f us (informative)\n",
                median(bottomUp));
    std::printf("reader copy 496x384: median %.1f us over %zu frames (target <= 100 us) %s\n", readerMedian, reads,
                readerMedian <= 100 ? "met" : "NOT met");
    std::printf("writer: %d frames at 240 fps in %.1f s\n", kFrames, writerSeconds);
    // ringhost_fps forks, and the child would inherit any unflushed text; its freopen of stdout
    // would then write that text a second time.
    std::fflush(stdout);
    std::printf("ringhost with the stand-in machine: %.1f frames per second\n", ringhost_fps(dir));
    std::filesystem::remove_all(dir);
    return 0;
}
