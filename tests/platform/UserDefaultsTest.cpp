/*
 * Checks a settings store that keeps values in memory and saves them to a JSON file. A change is
 * merged with what the file holds at that moment and written as a whole new file, which lets
 * several threads, stores and processes share it. Content that cannot be decoded is moved aside
 * before anything is written in its place, and a failed save leaves the old file and is remembered
 * by the store. Most checks read the file back directly or through a second store, and failures
 * are provoked with file operations that fail on request.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/FileOperations.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

TEST(UserDefaultsTest, DefaultPathFollowsXDGConfigHome) {
    ScopedHome home;
    EXPECT_EQ(UserDefaults::defaultFilePath(), home.path() / ".config" / "Vestari" / "defaults.json");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(UserDefaults::defaultFilePath(), fs::path("/srv/conf/Vestari/defaults.json"));
    }
    // A value that is not an absolute path is passed over, as the XDG rules ask, and the folder
    // under the home is used.
    for (const char* ignored : {"", "relative/conf"}) {
        ScopedEnv config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(UserDefaults::defaultFilePath(), home.path() / ".config" / "Vestari" / "defaults.json");
    }
}

TEST(UserDefaultsTest, ValuesPersistWithTypedReadsAndPrivateMode) {
    TempDir dir;
    // The "Vestari" folder does not exist yet, so saving has to create it.
    auto file = dir / "Vestari" / "defaults.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("missing"));
        defaults.set("serverURL", "http://127.0.0.1:8080");
        defaults.set("volume", 0.5);
        defaults.set("scale", 3);
        defaults.set("muted", true);
        defaults.set("recent", Json::array({"a", "b"}));
        defaults.set("gone", 1);
        defaults.remove("gone");
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The one writer: sorted keys, pretty-printed.
    Json expected = {{"muted", true}, {"recent", {"a", "b"}}, {"scale", 3}, {"serverURL", "http://127.0.0.1:8080"},
                     {"volume", 0.5}};
    EXPECT_EQ(read_text(file), json_write(expected));

    // A new store has only the file to read from, so these values prove what was saved.
    UserDefaults again(file);
    EXPECT_EQ(again.string("serverURL"), "http://127.0.0.1:8080");
    EXPECT_EQ(again.number("volume"), 0.5);
    EXPECT_EQ(again.integer("scale"), 3);
    // A whole number may be read as a floating one, but 0.5 is not cut down to an integer below.
    EXPECT_EQ(again.number("scale"), 3.0);
    EXPECT_EQ(again.boolean("muted"), true);
    // Wrong types read as none rather than a guess.
    EXPECT_FALSE(again.string("scale"));
    EXPECT_FALSE(again.boolean("serverURL"));
    EXPECT_FALSE(again.integer("volume"));
    EXPECT_FALSE(again.integer("missing"));
    EXPECT_FALSE(again.value("gone"));
    EXPECT_EQ(*again.value("recent"), Json::array({"a", "b"}));
}

TEST(UserDefaultsTest, UndecodableFileIsMovedAsideNeverOverwritten) {
    // The inputs are JSON that breaks off, valid JSON that is an array instead of an object, and
    // bytes that are not JSON at all.
    for (std::string bad : {std::string("{\"volume\": 0.5,"), std::string("[1, 2]"), std::string("\x01\xff garbage")}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        auto file = dir / "defaults.json";
        write_file(file, bad);
        ::testing::internal::CaptureStderr();
        // The file is read and moved in the constructor, so the capture of the error output has to
        // begin before it.
        UserDefaults defaults(file);
        std::string err = ::testing::internal::GetCapturedStderr();
        auto aside = defaults.movedAsidePath();
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->parent_path(), dir.path());
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the name open.
        EXPECT_EQ(aside->filename().string().rfind("defaults.json.corrupt-", 0), 0u);
        EXPECT_EQ(read_text(*aside), bad); // the user's data is kept as it was
        EXPECT_NE(err.find(aside->string()), std::string::npos) << err;
        EXPECT_EQ(defaults.snapshot(), Json::object()); // starts empty

        defaults.set("scale", 2);
        EXPECT_EQ(read_text(*aside), bad);
        EXPECT_EQ(json_parse(read_file(file)), (Json{{"scale", 2}}));
    }
}

TEST(UserDefaultsTest, CorruptFileThatCannotBeMovedIsLeftAlone) {
    TempDir dir;
    auto file = dir / "defaults.json";
    write_file(file, std::string("not json"));
    FaultInjectingFileOperations files;
    // With every move failing, the damaged file cannot be put aside, and saving would destroy it.
    // The store therefore keeps changes in memory and reports a save error.
    files.failAlways("moveItem");
    ::testing::internal::CaptureStderr();
    UserDefaults defaults(file, files);
    defaults.set("scale", 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(read_text(file), "not json");
    EXPECT_EQ(defaults.integer("scale"), 2); // in memory for this run
    EXPECT_TRUE(defaults.lastSaveError());
}

TEST(UserDefaultsTest, FailedWriteKeepsOldFileAndIsRetriedByTheNextChange) {
    TempDir dir;
    auto file = dir / "defaults.json";
    FaultInjectingFileOperations files;
    UserDefaults defaults(file, files);
    defaults.set("a", 1);
    // The failure applies to the next write of this file only, so "b" is not saved while the write
    // for "c" goes through.
    files.failNext("writeFileAtomically", file);
    ::testing::internal::CaptureStderr();
    defaults.set("b", 2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not be saved"), std::string::npos);
    EXPECT_TRUE(defaults.lastSaveError());
    EXPECT_EQ(json_parse(read_file(file)), (Json{{"a", 1}}));
    defaults.set("c", 3);
    EXPECT_FALSE(defaults.lastSaveError());
    // The value of "b" stayed in memory after its failed save, and the save for "c" carries both.
    EXPECT_EQ(json_parse(read_file(file)), (Json{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothingAndReloadSeesOutsideChanges) {
    TempDir dir;
    auto file = dir / "defaults.json";
    UserDefaults defaults(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread uses its own keys, from "k0-0" to "k3-24", so 4 * 25 = 100 entries must
            // remain. A lost update would show as a smaller count. The read in between runs while
            // other threads are writing.
            for (int i = 0; i < 25; ++i) {
                defaults.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
                (void)defaults.integer("k0-0");
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(json_parse(read_file(file)).size(), 100u);
    EXPECT_EQ(UserDefaults(file).snapshot().size(), 100u);

    // This write goes past the store, which learns of it only through reload.
    FileOperations::real().writeFileAtomically(file, json_write_bytes(Json{{"fresh", "yes"}}));
    defaults.reload();
    EXPECT_EQ(defaults.string("fresh"), "yes");
    // Reloading replaces the values in memory instead of merging, so keys absent from the new file
    // are gone.
    EXPECT_FALSE(defaults.integer("k0-0"));
}

// Two processes over one file (two windows on two libraries): each change is laid over what the file holds
// then, so neither erases the other's keys, a removal stays removed, and the file is still replaced whole.
TEST(UserDefaultsTest, TwoStoresOverOneFileKeepEachOthersChangesAndReplaceItWhole) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    // No file exists at this point, so neither store can know the other's keys from its own
    // loading.
    UserDefaults first(file), second(file); // each read the file before the other's changes
    first.set("vestari.isPureEnjoyMode", true);
    first.set("vestari.bramblecast.baseURL", "http://127.0.0.1:8080");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    second.set("vestari.autoEnterPureMode", true);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A replacement is written beside the old file before it takes over the name, so the two have
    // different inode numbers. An equal number would mean the old file was overwritten, and a
    // reader could see it half written.
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place, not replaced";
    EXPECT_EQ(json_parse(read_file(file)), (Json{{"vestari.isPureEnjoyMode", true},
                                                 {"vestari.bramblecast.baseURL", "http://127.0.0.1:8080"},
                                                 {"vestari.autoEnterPureMode", true}}));
    EXPECT_EQ(second.string("vestari.bramblecast.baseURL"), "http://127.0.0.1:8080") << "the merge is kept in memory";

    first.remove("vestari.isPureEnjoyMode");
    // The second store still has the removed key in memory from its earlier merge. Its save must
    // follow the file and not bring the key back.
    second.set("vestari.screenSize", "large");
    EXPECT_EQ(json_parse(read_file(file)), (Json{{"vestari.bramblecast.baseURL", "http://127.0.0.1:8080"},
                                                 {"vestari.autoEnterPureMode", true},
                                                 {"vestari.screenSize", "large"}}));

    // Real processes writing at once, each its own keys: every one of them is in the file.
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child opens its own store and leaves through _exit, which skips destructors;
        // otherwise its copy of the temporary folder object could delete the folder under the
        // others. The exit status tells the parent whether the last save failed.
        if (child == 0) {
            UserDefaults mine(file);
            for (int i = 0; i < 40; ++i) mine.set("p" + std::to_string(p) + "-" + std::to_string(i), i);
            ::_exit(mine.lastSaveError() ? 1 : 0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Json all = json_parse(read_file(file));
    // Three keys were left from the steps above and each of the three processes adds 40, which
    // makes 123.
    EXPECT_EQ(all.size(), 3u + 3 * 40) << all.dump();
    EXPECT_EQ(all.value("vestari.screenSize", Json()), Json("large"));
}
