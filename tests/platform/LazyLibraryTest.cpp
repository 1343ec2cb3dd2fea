// Calls through the generated trampolines of a fixture library this suite does not link: the first call
// of each function enters the resolver, which must hand the callee every argument as the caller passed it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LazyFixture.h"

namespace {

constexpr const char* kFixture = "libvestari-lazy-fixture.so.1";

bool fixtureLoaded() {
    void* handle = dlopen(kFixture, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// More integers and doubles than there are argument registers, so that some travel on the stack, with the
// variadic callee relying on %al for the count of vector registers. This is the first call into the
// fixture in the run (ctest runs each test alone): the library is loaded by it, not at start.
TEST(LazyLibraryTest, VariadicCallsKeepEveryArgument) {
    EXPECT_FALSE(fixtureLoaded());
    EXPECT_DOUBLE_EQ(vestari_lazy_fixture_weigh("idldidldidld", 3, 0.5, 7L, -2.25, 11, 1e10, -5L, 0.125, 13, -1e-3,
                                                17L, 4.75),
                     1 * 3 + 2 * 0.5 + 3 * 7.0 + 4 * -2.25 + 5 * 11 + 6 * 1e10 + 7 * -5.0 + 8 * 0.125 + 9 * 13 +
                         10 * -1e-3 + 11 * 17.0 + 12 * 4.75);
    EXPECT_TRUE(fixtureLoaded());
    // Resolved now: the same kinds of calls straight through the slot.
    EXPECT_DOUBLE_EQ(vestari_lazy_fixture_weigh(""), 0);
    EXPECT_DOUBLE_EQ(vestari_lazy_fixture_weigh("ldi", 9L, 1.5, -4), 9 + 3.0 - 12);
    EXPECT_DOUBLE_EQ(vestari_lazy_fixture_weigh("dddddddddd", 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5),
                     55 * 1.5);
}

TEST(LazyLibraryTest, FloatArgumentsArriveInTheirRegisters) {
    const double expected = 3 * (0.5 + 2 * 1.25 + 3 * -2.0 + 4 * 1e6 + 5 * 0.75 + 6 * -0.125 + 7 * 8.0 + 8 * 1e-6);
    for (int call = 0; call < 2; ++call) // the first through the resolver, the second straight through
        EXPECT_DOUBLE_EQ(vestari_lazy_fixture_floats(0.5f, 1.25, -2.0f, 1e6, 0.75f, -0.125, 8.0f, 1e-6, 3), expected)
            << "call " << call;
}

// Threads that make the first call at once each get the real function's answer.
TEST(LazyLibraryTest, RacingFirstCallsAllReachTheFunction) {
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 8) {
            }
            if (vestari_lazy_fixture_twice(i + 100) != 2 * (i + 100)) wrong.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// What a user sees when the library or one of its functions is not there: which library, what for, which
// package (when known), and a failed exit rather than a crash.
TEST(LazyLibraryTest, AMissingLibraryOrFunctionEndsWithAPlainMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(vestari_lazy_absent_call(), ::testing::ExitedWithCode(127),
                "cannot go on: it needs the library libvestari-lazy-absent\\.so\\.3 for a test of a library that is "
                "not there, and that library could not be loaded \\(.*No such file.*\\)\\. Install it and try again\\.");
    EXPECT_EXIT(vestari_lazy_fixture_missing(), ::testing::ExitedWithCode(127),
                "cannot go on: the library /.*/libvestari-lazy-fixture\\.so\\.1, which it needs for the lazy-library "
                "tests, has no function vestari_lazy_fixture_missing .* Install the Debian package "
                "vestari-lazy-fixture and try again\\.");
}

} // namespace
