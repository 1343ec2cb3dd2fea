// The server client's manifest digest over a 1,000-file manifest, and a 3-file package download with
// SHA-256 checks against `curl` plus `sha256sum` over the same files from the same loopback server, and the
// peak resident growth while a 256 MiB download streams through the client (target < 16 MiB).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstdio>
#include <thread>

#include "platform/Digest.h"
#include "platform/Process.h"
#include "server/BramblecastClient.h"
#include "tests/support/PeakMemory.h"

namespace fs = std::filesystem;
using namespace vestari;

namespace {

// The variable is read as a number of MiB, and shifting by 20 turns it into bytes: "64" gives
// 67,108,864. It has to be at least 1, because Files takes 4096 bytes off one half of the total.
std::uint64_t packageBytes() {
    if (const char* v = std::getenv("VESTARI_BENCH_PACKAGE_MIB")) return std::strtoull(v, nullptr, 10) << 20;
    return 1ull << 30; // 1 GiB
}

// Serves the files of one folder over HTTP/1.0 with sendfile, one connection at a time.
class FileServer {
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // reads back which. The socket is already listening before the thread starts, so a client may
    // connect as soon as the constructor returns and waits in the queue until accepted.
    explicit FileServer(fs::path root) : root_(std::move(root)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The flag is set before the socket is shut down. The shutdown makes the blocked accept fail,
    // the loop goes back to its condition, and there it has to find the flag already set in order
    // to end.
    ~FileServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Answers one request per connection and then closes it. The next client is accepted only
    // after the current file has been sent.
    void loop() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[2048];
            // The request head may arrive in several pieces, so reading goes on until the blank
            // line that ends it, or until the client closes or an error occurs.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            // For "GET /track1.bin HTTP/1.1" the spaces are at 3 and 15, so 10 characters from
            // position 5 are taken: "track1.bin". Leaving out the leading slash matters, because
            // joining a path with an absolute one would discard root_.
            auto sp = head.find(' '), sp2 = head.find(' ', sp + 1);
            fs::path file = root_ / head.substr(sp + 2, sp2 - sp - 2);
            int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (f < 0) {
                std::string r = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
            } else {
                struct stat st {};
                ::fstat(f, &st);
                std::string r = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n\r\n";
                ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
                off_t off = 0;
                // sendfile may send less than asked and moves off forward by what it sent, so it
                // is repeated until the whole file is out. A result of 0 or less, for example when
                // the client has gone, ends the sending.
                while (off < st.st_size)
                    if (::sendfile(c, f, &off, static_cast<std::size_t>(st.st_size - off)) <= 0) break;
                ::close(f);
            }
            ::close(c);
        }
    }
    fs::path root_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes the package files once and records their sizes and digests. The three lists run in
// parallel: the same index means the same file in each.
struct Files {
    fs::path root = fs::temp_directory_path() / ("vestari-bench-download-" + std::to_string(::getpid()));
    std::vector<std::string> names{"disc.cue", "track1.bin", "track2.bin"};
    std::vector<std::string> sha256;
    std::vector<std::uint64_t> sizes;
    Files() {
        fs::create_directories(root);
        const std::uint64_t total = packageBytes();
        // The three sizes add up to exactly the total. For 1 GiB they are 4096, 536,870,912 and
        // 536,866,816 bytes.
        sizes = {4096, total / 2, total - total / 2 - 4096};
        std::mt19937 rng(11);
        std::vector<char> block(1 << 20);
        for (auto& c : block) c = static_cast<char>(rng());
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::ofstream out(root / names[i], std::ios::binary);
            for (std::uint64_t left = sizes[i]; left > 0;) {
                // The last piece is cut to what is left: the 4096-byte file takes a single short
                // write, not a full block of 1 MiB.
                auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
                // Changing one byte after each write makes neighbouring blocks differ without
                // generating new random data; the value comes round again after 256 blocks.
                block[0]++;
            }
            // Closing flushes the stream's buffer. Without it the digest below could be taken over
            // an incomplete file.
            out.close();
            sha256.push_back(file_digest_hex(DigestAlgorithm::sha256, root / names[i]));
        }
    }
    ~Files() { fs::remove_all(root); }
};

Files& files() {
    static Files f;
    return f;
}

// Describes the files as a game manifest. The addresses contain the port of the given server, so a
// manifest is good for that server alone. File 0, disc.cue, is both the entry file and the one
// with the entry role, so it has to stay first in names.
BramblecastGameManifest manifestOf(const FileServer& server) {
    BramblecastGameManifest m;
    m.game = BramblecastGame::decode(Json{{"id", "1"}, {"title", "Bench"}, {"platform", "ps1"}, {"format", "cue"}});
    m.entryFile = "disc.cue";
    for (std::size_t i = 0; i < files().names.size(); ++i) {
        BramblecastGameManifestFile f;
        f.name = files().names[i];
        f.size = static_cast<std::int64_t>(files().sizes[i]);
        f.role = i == 0 ? "entry" : "dependency";
        f.url = server.base() + "/" + f.name;
        f.checksum = "sha256:" + files().sha256[i];
        m.files.push_back(f);
    }
    return m;
}

// Builds the manifest once and times the digest alone. The names run from "Disc 1000\Track 0.bin"
// down to "Disc 1\Track 999.bin", so they contain backslashes and do not arrive in ascending
// order.
void BM_ManifestDigest1000Files(benchmark::State& state) {
    BramblecastGameManifest m;
    m.game = BramblecastGame::decode(Json{{"id", "1"}, {"title", "T"}, {"format", "cue"}});
    m.fileURL = "/f";
    for (int i = 0; i < 1000; ++i) {
        BramblecastGameManifestFile f;
        f.name = "Disc " + std::to_string(1000 - i) + "\\Track " + std::to_string(i) + ".bin";
        f.size = 700000000 + i;
        f.role = i == 0 ? "entry" : "dependency";
        f.url = "/api/client/games/1/files/" + std::to_string(i);
        f.checksum = "sha256:" + std::string(64, 'a');
        m.files.push_back(f);
    }
    // DoNotOptimize makes the compiler treat the digest as used, so the call is not dropped.
    for (auto _ : state) benchmark::DoNotOptimize(BramblecastClient::manifestDigest(m));
}
BENCHMARK(BM_ManifestDigest1000Files)->Unit(benchmark::kMillisecond);

// Downloads the whole package through the client, including the digests given in the manifest.
// Calling files() first creates the test data before the timed loop, so writing and hashing it
// costs no measured time.
void BM_PackageDownloadWithChecks(benchmark::State& state) {
    FileServer server(files().root);
    auto client = BramblecastClient::make(server.base(), "");
    auto m = manifestOf(server);
    for (auto _ : state) {
        auto package = client.downloadGamePackage(m.game, m);
        state.PauseTiming();
        // Removed outside the measured time, so disk use does not grow by a whole package with
        // each iteration.
        fs::remove_all(package.directoryURL);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageBytes()));
}
// Wall time is used because part of the work happens in the server's thread, which the calling
// thread's processor time would not show.
BENCHMARK(BM_PackageDownloadWithChecks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: the same files with curl, then sha256sum over them.
void BM_CurlAndSha256sum(benchmark::State& state) {
    FileServer server(files().root);
    auto curl = find_program("", "curl"), sum = find_program("", "sha256sum");
    if (!curl || !sum) {
        state.SkipWithError("curl or sha256sum missing");
        return;
    }
    // The suffix is added to the name, so this is a folder beside the served one and not inside
    // it. It is therefore removed by the loop itself, not together with the shared files.
    const fs::path out = files().root.string() + "-curl";
    for (auto _ : state) {
        fs::create_directories(out);
        // One curl process fetches all three files: each adds an -o with its target path, followed
        // by its address. -s turns off the progress output and -f makes curl fail on an HTTP error
        // instead of saving the error page.
        std::vector<std::string> args{"-s", "-f"};
        for (const auto& name : files().names) {
            args.push_back("-o");
            args.push_back((out / name).string());
            args.push_back(server.base() + "/" + name);
        }
        // Waiting here keeps the two steps in sequence: sha256sum starts after curl has finished
        // writing.
        ChildProcess::spawn(ProcessOptions{*curl, args, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}})->wait();
        std::vector<std::string> sums;
        for (const auto& name : files().names) sums.push_back((out / name).string());
        ChildProcess::spawn(ProcessOptions{*sum, sums, std::nullopt, std::nullopt, "/dev/null", std::nullopt, {}})->wait();
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageBytes()));
}
BENCHMARK(BM_CurlAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The client must stream: a 256 MiB body may raise the peak resident set by less than 16 MiB.
void BM_StreamedDownloadPeakMemory(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("vestari-bench-stream-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // 268,435,456 bytes, a whole multiple of the 1 MiB block. The writing loop below relies on
    // that: after 256 writes the unsigned remainder is exactly 0, where a partial block would make
    // it wrap round.
    constexpr std::uint64_t size = 256ull << 20;
    {
        // The inner scope frees this block and closes the file before the server starts, so the
        // file is complete when served and the block is gone before memory is measured.
        std::vector<char> block(1 << 20);
        std::mt19937 rng(5);
        for (auto& c : block) c = static_cast<char>(rng());
        std::ofstream out(root / "big.bin", std::ios::binary);
        for (std::uint64_t left = size; left > 0; left -= block.size()) out.write(block.data(), block.size());
    }
    FileServer server(root);
    auto client = BramblecastClient::make(server.base(), "");
    double worstMiB = 0;
    for (auto _ : state) {
        // The server runs in this same process, so its memory counts too. It sends with sendfile,
        // which does not carry the file through a buffer of the program, so that adds little to
        // the growth.
        const auto growth = testing::peakResidentGrowth([&] { client.download("/big.bin", root / "copy.bin"); });
        // The growth is in bytes, and dividing by 1 << 20 gives MiB. The largest value of the
        // iterations is kept and compared with the target.
        worstMiB = std::max(worstMiB, static_cast<double>(growth) / (1 << 20));
        state.PauseTiming();
        fs::remove(root / "copy.bin");
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = worstMiB;
    std::printf("streamed download of 256 MiB: peak resident growth %.1f MiB (target < 16 MiB) %s\n", worstMiB,
                worstMiB < 16 ? "met" : "NOT met");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    fs::remove_all(root);
}
BENCHMARK(BM_StreamedDownloadPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
