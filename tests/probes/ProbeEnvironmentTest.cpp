/*
 * Pins down how environment text becomes integers, floating point values, switches and paths for
 * the probes, and how an outcome becomes output lines and an exit status. The parsers answer
 * refused text with an empty optional, so a caller can tell it from a valid zero. Most lookups run
 * on a map built in the test, and one reads the environment of the process itself. Finishing an
 * outcome ends the process, so that step runs in a forked child.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <cmath>
#include <limits>

#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"
#include "session/NESCoreError.h"
#include "support/TestSupport.h"

namespace vestari::testing {
namespace {

TEST(ProbeEnvironment, IntegersAreWholeDecimalTextWithAtMostOneSign) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The last four rows sit on both sides of the 64-bit limits. The negative range reaches one
    // further than the positive one, so a parser that reads 9223372036854775808 as a positive
    // number first and then negates it would lose the minimum.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"5", 5},          {"+5", 5},          {"-5", -5},        {"0", 0},          {"-0", 0},
        {"007", 7},        {"", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt},
        {"5s", std::nullopt}, {"+-5", std::nullopt}, {"--5", std::nullopt}, {"+", std::nullopt},
        {"-", std::nullopt}, {"0x10", std::nullopt}, {"1.0", std::nullopt}, {"1e3", std::nullopt},
        {"9223372036854775807", max}, {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_probe_integer(text), expected) << '"' << text << '"';
}

TEST(ProbeEnvironment, FloatingPointFollowsTheCLibrarySyntaxWithoutWhiteSpace) {
    // The C library's strtod skips leading white space and stops quietly at trailing text, so " 5"
    // and "5s" need checks beyond the call. Hexadecimal "0x10" is 16 here, although the integer
    // parser refuses it.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"5", 5.0},      {"2.5", 2.5},     {"1e1", 10.0},    {"0x10", 16.0},   {"-2", -2.0},
        {".5", 0.5},     {"abc", std::nullopt}, {" 5", std::nullopt}, {"5s", std::nullopt},
        {"5 ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_probe_double(text), expected) << '"' << text << '"';
    EXPECT_TRUE(std::isinf(*parse_probe_double("inf")));
    // NaN is not equal to itself, so it could not be a row of the table above. A caller may thus
    // receive a value that is not finite.
    EXPECT_TRUE(std::isnan(*parse_probe_double("nan")));
}

TEST(ProbeEnvironment, SwitchesAndPathsAreTakenUntrimmed) {
    const ProbeEnvironment env{{"ON", "1"},     {"TRUE", "true"}, {"PADDED", " 1"}, {"ZERO1", "01"},
                               {"EMPTY", ""},   {"SPACE", " "}};
    EXPECT_TRUE(probe_switch(env, "ON"));
    for (const char* off : {"TRUE", "PADDED", "ZERO1", "EMPTY", "ABSENT"}) EXPECT_FALSE(probe_switch(env, off)) << off;
    // An empty path counts as not given, just like an absent one, while a single space is kept as
    // a path.
    EXPECT_EQ(probe_optional_path(env, "EMPTY"), std::nullopt);
    EXPECT_EQ(probe_optional_path(env, "ABSENT"), std::nullopt);
    EXPECT_EQ(probe_optional_path(env, "SPACE"), " ");
}

TEST(ProbeEnvironment, ProcessEnvironmentIsReadWhole) {
    // The value has equals signs of its own, so an entry must be split at its first one only.
    ScopedEnv a("VESTARI_PROBE_TEST_VALUE", "x=y=z");
    ScopedEnv b("VESTARI_PROBE_TEST_EMPTY", "");
    const ProbeEnvironment env = probe_process_environment();
    EXPECT_EQ(probe_value(env, "VESTARI_PROBE_TEST_VALUE"), "x=y=z");
    EXPECT_EQ(probe_value(env, "VESTARI_PROBE_TEST_EMPTY"), "");
}

TEST(ProbeOutcome, FailureLineIsTheVariableFailedAndTheDescription) {
    const ProbeOutcome outcome = ProbeOutcome::failure("VESTARI_X_PROBE", "it broke");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.failureLine, "VESTARI_X_PROBE_FAILED: it broke");
    // The project's own error type and a standard exception both have to give their plain message.
    EXPECT_EQ(probe_error_description(NESCoreError::unsupportedFormat("odd")), "Unsupported ROM format: odd");
    EXPECT_EQ(probe_error_description(std::runtime_error("plain")), "plain");
}

// The shutdown probe's end for a process that outlived its stop: every result line, status 2, and no
// failure line.
TEST(ProbeOutcome, ResultLinesWithStatusTwoArePrintedWithoutAFailureLine) {
    // Forked, not run again from the start: the child writes into this test's own folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string out = (dir.path() / "out").string();
    ProbeOutcome outcome = ProbeOutcome::success({"VESTARI_X_PROBE_OK", "gone=false"});
    outcome.status = 2;
    // Standard output is redirected only in the child, so the test's own output stays intact. Exit
    // code 9 marks a failed redirection and cannot pass for the expected 2. The pattern "^$"
    // demands an empty standard error.
    EXPECT_EXIT(
        {
            if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(9);
            finish_probe(outcome);
        },
        ::testing::ExitedWithCode(2), "^$");
    EXPECT_EQ(read_text(out), "VESTARI_X_PROBE_OK\ngone=false\n");
}

} // namespace
} // namespace vestari::testing
