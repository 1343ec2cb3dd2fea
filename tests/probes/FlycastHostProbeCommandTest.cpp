/*
 * These tests run the probe dispatch inside the test process: each builds a small map of
 * environment variables, hands it to the static functions under test and compares the result. The
 * dispatch tests rest on one table whose row order decides which mode wins, so the row numbers
 * expected here move whenever a row is inserted or reordered. The remaining tests pin how text
 * becomes numbers and paths, including which bad values fall back to a default and which are
 * reported as failures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "probes/FlycastHostProbeCommand.h"
#include "probes/Model3CabinetNetworkProbe.h"

namespace vestari::testing {
namespace {

using Command = FlycastHostProbeCommand;

TEST(FlycastHostProbeDispatch, TableOrderAndSelectingVariablesAgree) {
    const auto& rows = Command::dispatchTable();
    // The count and the three anchors at rows 0, 9 and 18 catch a row that was added, dropped or
    // moved; a new mode needs these numbers changed along with the table.
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_STREQ(rows.front().variable, "VESTARI_BRAMBLECAST_SYNC_PROBE");
    EXPECT_STREQ(rows[9].variable, "VESTARI_MODEL3_CABINET_NETWORK_PROBE");
    EXPECT_STREQ(rows.back().variable, "VESTARI_FLYCAST_HOST_PROBE");
    const char* const* names = Command::selectingVariables();
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_STREQ(names[i], rows[i].variable);
    // The name list has one more entry than the table, a null that ends it, so it can be walked
    // without knowing the count.
    EXPECT_EQ(names[rows.size()], nullptr);
}

TEST(FlycastHostProbeDispatch, OnlyExactOneSelectsAndTheFirstSelectedRowWins) {
    // The value is compared as text: "01" and " 1" would both pass as the number 1, yet they
    // select nothing.
    for (const char* value : {"true", "yes", "01", " 1", "1 ", "0", ""}) {
        EXPECT_FALSE(Command::selectedRow({{"VESTARI_FLYCAST_HOST_PROBE", value}})) << '"' << value << '"';
        EXPECT_FALSE(Command::run({{"VESTARI_FLYCAST_HOST_PROBE", value}})) << '"' << value << '"';
    }
    EXPECT_FALSE(Command::selectedRow({}));
    // Both variables hold "1", and the core probe at row 1 comes before the shutdown probe at row
    // 11. In the second map the core probe's "yes" does not count, so the search goes on to row
    // 11.
    const ProbeEnvironment both{{"VESTARI_DREAMCAST_SHUTDOWN_PROBE", "1"}, {"VESTARI_DREAMCAST_CORE_PROBE", "1"}};
    EXPECT_EQ(Command::selectedRow(both), 1u);
    const ProbeEnvironment later{{"VESTARI_DREAMCAST_SHUTDOWN_PROBE", "1"}, {"VESTARI_DREAMCAST_CORE_PROBE", "yes"}};
    EXPECT_EQ(Command::selectedRow(later), 11u);
}

TEST(FlycastHostProbeDispatch, EveryRowRunsItsOwnModeAndOnlyTheBootProbeRunsInside) {
    const auto& rows = Command::dispatchTable();
    // The bound i + 1 < size leaves out the last row, whose function pointer is null and must not
    // be called through the table.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_NE(rows[i].run, nullptr) << rows[i].variable;
    EXPECT_EQ(rows.back().run, nullptr);
    // Each mode answers with its own variable: the first line or the failure line carries it. Left out: the
    // modes that would write into this user's folders; the binary's tests run them with their own.
    const std::set<std::string> writers = {"VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE", "VESTARI_NAOMI_DRIVING_INPUT_PROBE"};
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const std::string name = rows[i].variable;
        if (writers.count(name)) continue;
        // Directories cannot be created under /proc, so a mode that wants to write its sidecar
        // there gets an error instead of touching the user's files. Such a mode still passes,
        // because a failure line with its own name is accepted below.
        auto outcome = Command::run({{name, "1"}, {"VESTARI_DREAMCAST_INPUT_SIDECAR_DIR", "/proc/vestari-none"}});
        ASSERT_TRUE(outcome) << name;
        // Success or failure depends on the machine, so both are allowed; rfind with position 0
        // only matches at the start, which makes it a prefix test.
        if (outcome->succeeded()) EXPECT_EQ(outcome->lines.at(0), name + "_OK");
        else EXPECT_EQ(outcome->failureLine.rfind(name + "_FAILED: ", 0), 0u) << outcome->failureLine;
    }
}

TEST(Model3CabinetNetworkProbe, SamplingTimeIsClampedAndNaNTakesTheLongest) {
    // Text that is no number gives the default of 20, while a number is held between 1 and 120:
    // "-5" becomes 1 and "500" becomes 120. "nan" does parse, so it takes the upper bound and not
    // the default.
    const std::pair<std::optional<std::string>, double> cases[] = {
        {std::nullopt, 20}, {"", 20}, {"abc", 20}, {"0", 1}, {"-5", 1}, {"2.5", 2.5}, {"500", 120}, {"nan", 120}, {"inf", 120},
    };
    for (const auto& [value, seconds] : cases) {
        ProbeEnvironment env;
        if (value) env["VESTARI_MODEL3_CABINET_NETWORK_SECONDS"] = *value;
        EXPECT_EQ(Model3CabinetNetworkProbe::samplingSeconds(env), seconds) << value.value_or("(absent)");
    }
}

TEST(FlycastHostBootProbe, ReportsTheFirstMissingRequiredPath) {
    const std::string app = "/opt/flycast/flycast";
    // Each case supplies one path more than the one before, which fixes the order of the checks:
    // app, ROM, home, log folder. An empty value counts as missing.
    struct Case {
        ProbeEnvironment env;
        const char* missing;
    } cases[] = {
        {{{"VESTARI_FLYCAST_HOST_PROBE", "1"}}, "VESTARI_FLYCAST_HOST_APP"},
        {{{"VESTARI_FLYCAST_HOST_PROBE", "1"}, {"VESTARI_FLYCAST_HOST_APP", app}, {"VESTARI_FLYCAST_HOST_ROM", ""}},
         "VESTARI_FLYCAST_HOST_ROM"},
        // One space is a path; the next one missing is reported.
        {{{"VESTARI_FLYCAST_HOST_PROBE", "1"}, {"VESTARI_FLYCAST_HOST_APP", app}, {"VESTARI_FLYCAST_HOST_ROM", " "}},
         "VESTARI_FLYCAST_HOST_HOME"},
        {{{"VESTARI_FLYCAST_HOST_PROBE", "1"},
          {"VESTARI_FLYCAST_HOST_APP", app},
          {"VESTARI_FLYCAST_HOST_ROM", "/g.gdi"},
          {"VESTARI_FLYCAST_HOST_HOME", "/h"}},
         "VESTARI_FLYCAST_HOST_LOG_DIR"},
    };
    for (const auto& c : cases) {
        auto outcome = Command::run(c.env);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, 2);
        EXPECT_TRUE(outcome->lines.empty());
        EXPECT_EQ(outcome->failureLine, std::string("VESTARI_FLYCAST_HOST_PROBE_FAILED: Missing required environment "
                                                    "variable: ") + c.missing + ".");
    }
}

TEST(FlycastHostBootProbe, RequestReadsSecondsAndTheOptionalScreenshot) {
    ProbeEnvironment env{{"VESTARI_FLYCAST_HOST_APP", "/a"},
                         {"VESTARI_FLYCAST_HOST_ROM", "/r"},
                         {"VESTARI_FLYCAST_HOST_HOME", "/h"},
                         {"VESTARI_FLYCAST_HOST_LOG_DIR", "/l"}};
    // The whole text must be a number, so " 5" and "5s" give the default of 12, while exponent and
    // hexadecimal forms are read: "0x10" is 16. No range is applied here, and -3 comes through
    // unchanged.
    const std::pair<const char*, double> seconds[] = {{"abc", 12.0}, {" 5", 12.0}, {"5s", 12.0}, {"", 12.0},
                                                      {"5", 5.0},    {"2.5", 2.5}, {"1e1", 10.0}, {"0x10", 16.0},
                                                      {"-3", -3.0}};
    for (auto [text, value] : seconds) {
        env["VESTARI_FLYCAST_HOST_SECONDS"] = text;
        EXPECT_EQ(Command::bootRequest(env).runSeconds, value) << '"' << text << '"';
    }
    // The loop leaves "-3" in the map; without the erase the default for an absent variable would
    // not be tested.
    env.erase("VESTARI_FLYCAST_HOST_SECONDS");
    auto request = Command::bootRequest(env);
    EXPECT_EQ(request.runSeconds, 12.0);
    EXPECT_EQ(request.appURL, "/a");
    EXPECT_EQ(request.logDirectory, "/l");
    EXPECT_FALSE(request.screenshotURL);
    // An empty screenshot path means no screenshot, the same as leaving the variable out.
    env["VESTARI_FLYCAST_HOST_SCREENSHOT"] = "";
    EXPECT_FALSE(Command::bootRequest(env).screenshotURL);
    env["VESTARI_FLYCAST_HOST_SCREENSHOT"] = "/s.png";
    EXPECT_EQ(Command::bootRequest(env).screenshotURL, std::filesystem::path("/s.png"));
}

} // namespace
} // namespace vestari::testing
