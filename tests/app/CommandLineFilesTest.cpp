/*
 * Runs CommandLineFiles::parse over argument lists against real files in a temporary folder, and
 * compares the existing paths and the missing names it returns.
 */
#include <gtest/gtest.h>

#include "app/CommandLineFiles.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

TEST(CommandLineFiles, ExistingNamesAfterTheProgramAreFilesAndOptionsAreNot) {
    TempDir dir;
    write_file(dir.path() / "game.nes", "NES");
    // The leading dash makes this an option, skipped although the file exists, unless "--" stands
    // before it.
    write_file(dir.path() / "-dash.gb", "GB");
    fs::create_directories(dir.path() / "Disc Set");
    const fs::path elsewhere = dir.path() / "elsewhere.gba";
    write_file(elsewhere, "GBA");

    // Paths compare by their text, so "./Disc Set/" must lose its "./" and keep its trailing
    // slash. After the first "--", a second one counts as a name.
    struct Case {
        std::vector<std::string> arguments;
        std::vector<fs::path> files;
        std::vector<std::string> missing;
    } cases[] = {
        {{"Halcyra"}, {}, {}},
        {{"Halcyra", "game.nes"}, {dir.path() / "game.nes"}, {}},
        {{"Halcyra", "./Disc Set/", elsewhere.string()}, {dir.path() / "Disc Set" / "", elsewhere}, {}},
        {{"Halcyra", "--verbose", "-dash.gb", "", "gone.nes"}, {}, {"gone.nes"}},
        {{"Halcyra", "--", "-dash.gb", "--"}, {dir.path() / "-dash.gb"}, {"--"}},
        {{"game.nes"}, {}, {}}, // the program's own name is never a file
    };
    for (const auto& c : cases) {
        const auto parsed = CommandLineFiles::parse(c.arguments, dir.path());
        EXPECT_EQ(parsed.files, c.files) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.missing, c.missing) << ::testing::PrintToString(c.arguments);
    }
}
