// Stored files against a crash at any moment and against a full disk. A child process makes one kind of
// write over and over through the program's own writer and is killed with SIGKILL at a random moment;
// after every kill and what the next start does first, the files must read as one whole version, never older
// than before (several files written together all of one version, a save and its manifest record alike), the
// start must have removed the killed write's temporary files, the saves must upload, and the next start's
// write must leave no temporary file behind. On a small tmpfs that fills up mid-write, the write must fail
// with the plain "No space left on device" and the previous file must stay as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WriteKinds.h"
#include "support/TestSupport.h"

extern char** environ;

namespace vestari {
namespace {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child start(const std::vector<std::string>& arguments) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFDs[0]);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    const int status = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFDs[1]);
    if (status != 0) throw std::runtime_error("posix_spawn");
    child.output = pipeFDs[0];
    return child;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    return text;
}

int finish(Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.output);
    return status;
}

// One write as the next start makes it; the child's exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
    Child child = start(arguments);
    std::string output = readAll(child.output);
    return {finish(child), output};
}

int killRuns() {
    if (const char* runs = std::getenv("VESTARI_KILL_RUNS")) return std::max(1, std::atoi(runs));
    return 12;
}

class StoredFileKillTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StoredFileKillTest, ReadsAsOneWholeVersionAfterEveryKill) {
    const std::string kind = GetParam();
    testing::TempDir dir;
    const fs::path folder = dir.path();
    const std::string child = WRITE_LOOP_EXECUTABLE;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run({child, "once", kind, folder.string(), "1"}).first, 0);
    // Kills land anywhere within about two writes of the loop, however fast this machine writes.
    const auto once = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> pause(0, std::max<long>(5000, 2 * once.count())); // microseconds
    std::int64_t stored = 1;
    std::int64_t versionsWritten = 0;
    int killsWithTemporaryFile = 0;
    const int runs = killRuns();
    for (int kill = 0; kill < runs; ++kill) {
        Child loop = start({child, "loop", kind, folder.string(), std::to_string(stored + 1)});
        char ready[6] = {};
        ASSERT_EQ(::read(loop.output, ready, sizeof ready), ssize_t(sizeof ready)) << kind << ": the child did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(loop.pid, SIGKILL);
        const int status = finish(loop);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kind << ": the loop ended by itself";
        killsWithTemporaryFile += !write_kinds::temporaryFiles(folder).empty();
        const auto recovered = run({child, "recover", kind, folder.string()});
        ASSERT_EQ(recovered.first, 0) << kind << " after kill " << kill << ": the next start failed " << recovered.second;

        std::optional<std::int64_t> now;
        try {
            now = write_kinds::storedVersion(kind, folder);
        } catch (const std::exception& error) {
            FAIL() << kind << " after kill " << kill << ": " << error.what();
        }
        ASSERT_TRUE(now) << kind << " after kill " << kill << ": the file is gone";
        ASSERT_GE(*now, stored) << kind << " after kill " << kill << ": an older version came back";
        versionsWritten += *now - stored;
        stored = *now;
        // The start cleared what the kill left without writing the file again, and the saves upload.
        for (const auto& left : write_kinds::temporaryFiles(write_kinds::targetRoot(kind, folder)))
            ADD_FAILURE() << kind << " after kill " << kill << ": the start left " << left;
        if (const auto refusal = write_kinds::uploadRefusal(kind, folder))
            FAIL() << kind << " after kill " << kill << ": the upload is refused: " << *refusal;
    }

    // The next start writes once more and leaves no temporary file of the killed runs.
    const auto next = run({child, "once", kind, folder.string(), std::to_string(stored + 1)});
    ASSERT_EQ(next.first, 0) << kind;
    EXPECT_EQ(write_kinds::storedVersion(kind, folder), stored + 1) << kind;
    for (const auto& left : write_kinds::temporaryFiles(folder)) ADD_FAILURE() << kind << ": left behind " << left;
    std::printf("kill test %s: %d kills survived, %lld versions written, %d kills left a temporary file\n", kind.c_str(),
                runs, static_cast<long long>(versionsWritten), killsWithTemporaryFile);
}

// A full-disk child's output: the plain error, the old version kept, no temporary file left behind.
void expectTheOldFileKept(const std::string& output) {
    EXPECT_NE(output.find("error "), std::string::npos) << output;
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    EXPECT_NE(output.find("stored 1\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("\nleft "), std::string::npos) << output;
}

std::string road(const std::string& output) { return output.substr(0, output.find('\n')); }

// A tmpfs of the child's own, in a user and mount namespace a normal user may make; where unshare is refused
// (a locked-down container), the seam's small file system. Either way the output says which road ran.
class StoredFileFullDiskTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StoredFileFullDiskTest, FailsWithThePlainErrorAndKeepsTheOldFile) {
    const std::string kind = GetParam();
    testing::TempDir dir;
    const auto [status, output] = run({WRITE_LOOP_EXECUTABLE, "fulldisk", kind, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_NE(WEXITSTATUS(status), 77) << "no tmpfs could be mounted here: " << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    ASSERT_EQ(output.rfind("road ", 0), 0u) << output;
    std::printf("full disk %s: %s\n", kind.c_str(), road(output).c_str());
    expectTheOldFileKept(output);
}

// Where unshare is refused as a locked-down container refuses it, the small file system of the seam fills
// up instead; a refusal of another kind is no container's and fails the test rather than change the road.
struct Refusal {
    std::string kind;
    std::string refusal; // errno name the child's seccomp filter gives unshare
};

std::vector<Refusal> refusals() {
    std::vector<Refusal> rows;
    for (const auto& kind : write_kinds::all()) rows.push_back({kind, "EPERM"});
    rows.push_back({"index", "EINVAL"});
    return rows;
}

class StoredFileFullDiskSeamTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(StoredFileFullDiskSeamTest, FillsTheSeamsSmallFileSystemWhereUnshareIsRefused) {
    const auto& [kind, refusal] = GetParam();
    testing::TempDir dir;
    const auto [status, output] = run({WRITE_LOOP_EXECUTABLE, "fulldisk", kind, dir.path().string(), refusal});
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    ASSERT_EQ(road(output), "road file-operations seam (unshare refused: " + std::string(std::strerror(
                                refusal == "EINVAL" ? EINVAL : EPERM)) + ")") << output;
    expectTheOldFileKept(output);
}

TEST(StoredFileFullDiskRefusalTest, AnotherRefusalOfUnshareFailsInsteadOfTakingTheSeam) {
    testing::TempDir dir;
    const auto [status, output] = run({WRITE_LOOP_EXECUTABLE, "fulldisk", "index", dir.path().string(), "ENOSPC"});
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 77) << output;
    EXPECT_EQ(output.find("road "), std::string::npos) << output;
}

std::string kindName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }
std::string refusalName(const ::testing::TestParamInfo<Refusal>& info) {
    return info.param.kind + "_" + info.param.refusal;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, StoredFileKillTest, ::testing::ValuesIn(write_kinds::all()), kindName);
INSTANTIATE_TEST_SUITE_P(EveryKind, StoredFileFullDiskTest, ::testing::ValuesIn(write_kinds::all()), kindName);
INSTANTIATE_TEST_SUITE_P(UnshareRefused, StoredFileFullDiskSeamTest, ::testing::ValuesIn(refusals()), refusalName);

} // namespace
} // namespace vestari
