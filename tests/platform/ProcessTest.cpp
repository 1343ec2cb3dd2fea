/*
 * Starts real programs such as /bin/sh and checks what reaches them and how they end, then checks
 * program lookup and environment reading. A test fills a ProcessOptions, passes it to spawn and
 * gets back a handle that owns the child; wait, terminate or destroying the handle ends that
 * ownership's work. Children report through their exit status and through files in a temporary
 * folder, which are compared after the child has ended. Environment changes are held by ScopedEnv
 * objects, so their blocks mark how long each one applies.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ProcessTest, RunsWithArgumentsEnvironmentFolderAndLogs) {
    TempDir dir;
    ProcessOptions options;
    options.executable = "/bin/sh";
    // Arguments reach the child as they are: no shell splits or expands them.
    options.arguments = {"-c", "printf '%s|' \"$1\" \"$2\" \"$GREETING\" \"$(pwd)\"; echo oops >&2; exit 3", "sh",
                         "two words", "$HOME;*"};
    options.environment = std::map<std::string, std::string>{{"GREETING", "hi there"}, {"PATH", "/usr/bin:/bin"}};
    options.workingDirectory = dir.path();
    options.stdoutPath = dir / "out.log";
    options.stderrPath = dir / "err.log";
    write_file(dir / "out.log", std::string("earlier|")); // logs are appended
    auto child = ChildProcess::spawn(options);
    EXPECT_GT(child->pid(), 0);
    EXPECT_EQ(child->wait(), 3);
    // The exit status stays readable after wait has collected the child, so both calls answer from
    // what the handle remembers.
    EXPECT_FALSE(child->isRunning());
    EXPECT_EQ(child->exitStatus(), 3);
    // The shell takes "sh" as $0, so "two words" is $1 and "$HOME;*" is $2. printf repeats its
    // '%s|' format for each of the four values, which gives one bar after each and shows where an
    // argument begins and ends.
    EXPECT_EQ(read_text(dir / "out.log"), "earlier|two words|$HOME;*|hi there|" + dir.path().string() + "|");
    EXPECT_EQ(read_text(dir / "err.log"), "oops\n");
}

TEST(ProcessTest, TerminateStopsAChildAndEscalatesToKill) {
    ProcessOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"60"};
    auto polite = ChildProcess::spawn(sleeper);
    EXPECT_TRUE(polite->isRunning());
    // sleep dies of SIGTERM at once, so the ten seconds are only an upper limit and the recorded
    // signal must not be SIGKILL.
    polite->terminate(10s);
    EXPECT_FALSE(polite->isRunning());
    EXPECT_EQ(polite->terminatingSignal(), SIGTERM);

    // A child that ignores SIGTERM is killed once the grace period ends.
    ProcessOptions stubborn;
    stubborn.executable = "/bin/sh";
    stubborn.arguments = {"-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"};
    TempDir dir;
    stubborn.stdoutPath = dir / "out";
    auto child = ChildProcess::spawn(stubborn);
    // The shell prints "ready" after setting its trap, so output in the file proves SIGTERM is
    // already ignored. Without this wait the signal could arrive first and end the shell politely.
    // The loop gives up after about 2000 * 5 ms = 10 s.
    for (int i = 0; i < 2000 && read_text(dir / "out").empty(); ++i) usleep(5000); // trap installed
    child->terminate(200ms);
    EXPECT_EQ(child->terminatingSignal(), SIGKILL);
    // A death by signal is reported the way shells do it: 128 + 9 = 137 for SIGKILL.
    EXPECT_EQ(child->exitStatus(), 128 + SIGKILL);

    pid_t pid;
    {
        auto dropped = ChildProcess::spawn(sleeper);
        pid = dropped->pid();
    }
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still count
    // as existing, so a failure here shows the child was also waited for.
    EXPECT_NE(::kill(pid, 0), 0); // destroyed means stopped and reaped
}

TEST(ProcessTest, SpawnErrorsAreClear) {
    TempDir dir;
    write_file(dir / "plain.txt", std::string("not a program"));
    // The cases are a path that does not exist, a text file, a folder and an empty path.
    for (fs::path bad : {dir / "missing", dir / "plain.txt", dir.path(), fs::path()}) {
        ProcessOptions options;
        options.executable = bad;
        EXPECT_THROW(ChildProcess::spawn(options), ProcessError) << bad;
    }
    ProcessOptions options;
    options.executable = "/bin/true";
    // The program itself is fine here, so the error comes from the folder. It must surface from
    // spawn and not as an exit status of the child.
    options.workingDirectory = dir / "no-such-folder";
    EXPECT_THROW(ChildProcess::spawn(options), ProcessError);
}

TEST(ProcessTest, OnlyPassedDescriptorsReachTheChild) {
    TempDir dir;
    int leaked = ::open((dir / "leak").c_str(), O_WRONLY | O_CREAT, 0600); // no close-on-exec
    // This descriptor is close-on-exec, so the child can have it only because passDescriptors asks
    // for it.
    int given = ::open((dir / "given").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(leaked, 0);
    ASSERT_GE(given, 0);
    ProcessOptions options;
    options.executable = "/bin/sh";
    // Writing to a descriptor that is not open makes the redirection fail, and the shell then
    // exits with 7. Had the leaked one been inherited, the echo would succeed and the status would
    // be 0.
    options.arguments = {"-c", "echo to-given >&5; echo to-leak >&" + std::to_string(leaked) + " || exit 7"};
    // Each pair is the parent's descriptor followed by the number it gets in the child.
    options.passDescriptors = {{given, 5}};
    auto child = ChildProcess::spawn(options);
    EXPECT_EQ(child->wait(), 7);
    ::close(leaked);
    ::close(given);
    EXPECT_EQ(read_text(dir / "given"), "to-given\n");
    EXPECT_EQ(read_text(dir / "leak"), "");
}

TEST(ProcessTest, FindProgramPrefersAbsoluteVariableThenPath) {
    TempDir dir;
    auto tool = dir / "bin" / "fake-emu";
    write_file(tool, std::string("#!/bin/sh\n"));
    ::chmod(tool.c_str(), 0755);
    write_file(dir / "bin" / "not-exec", std::string("x"));

    {
        ScopedEnv variable("VESTARI_FAKE_EMU_PATH", tool.string());
        EXPECT_EQ(find_program("VESTARI_FAKE_EMU_PATH", "no-such-program-xyz"), tool);
    }
    {
        // This PATH holds a relative entry, an empty one between the two colons, and the absolute
        // folder that has the tool. The first two must not stop the search from reaching the
        // third.
        ScopedEnv path("PATH", "relative/bin::" + (dir / "bin").string());
        EXPECT_EQ(find_program("VESTARI_FAKE_EMU_PATH", "fake-emu"), tool);
        EXPECT_FALSE(find_program("VESTARI_FAKE_EMU_PATH", "not-exec"));
        // Joined to the PATH folder, this name would lead back to the tool, so the refusal is due
        // to the slash in the name.
        EXPECT_FALSE(find_program("", "../bin/fake-emu"));
    }
    {
        // Relative values are never resolved against the working folder.
        ScopedEnv variable("VESTARI_FAKE_EMU_PATH", "bin/fake-emu");
        ScopedEnv path("PATH", "/nonexistent");
        auto cwd = fs::current_path();
        // From this folder "bin/fake-emu" does exist, so a lookup that resolved relative values
        // would find it. The working folder belongs to the whole process and is put back before
        // the temporary folder goes away.
        fs::current_path(dir.path());
        ::testing::internal::CaptureStderr();
        auto found = find_program("VESTARI_FAKE_EMU_PATH", "fake-emu");
        ::testing::internal::GetCapturedStderr();
        fs::current_path(cwd);
        EXPECT_FALSE(found);
    }
    EXPECT_EQ(find_program("", "sh").value_or("").filename(), "sh");
    EXPECT_TRUE(executable_directory().is_absolute());
    EXPECT_TRUE(fs::exists(executable_directory() / "test_platform"));
}

TEST(EnvironmentTest, ValueAndFlag) {
    {
        ScopedEnv unset("VESTARI_TEST_FLAG", std::nullopt);
        EXPECT_FALSE(env_value("VESTARI_TEST_FLAG"));
        EXPECT_FALSE(env_flag_is_one("VESTARI_TEST_FLAG"));
    }
    for (auto [value, flag] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"", false}, {"0", false}, {" 1", false}, {"true", false}, {"11", false}}) {
        ScopedEnv set("VESTARI_TEST_FLAG", value);
        EXPECT_EQ(env_value("VESTARI_TEST_FLAG"), value);
        // Only the exact text "1" turns the flag on; a leading space or a second digit is enough
        // to leave it off.
        EXPECT_EQ(env_flag_is_one("VESTARI_TEST_FLAG"), flag) << value;
    }
}
