/*
 * Registers the shared environment with GoogleTest during static initialisation; its SetUp then
 * creates the temporary home before the first test and publishes the path that home() returns.
 */
#include "LibretroTestSupport.h"

namespace vestari::testing {

namespace {
std::filesystem::path g_home;
// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new LibretroHomeEnvironment);
} // namespace

void LibretroHomeEnvironment::SetUp() {
    home_ = std::make_unique<ScopedHome>();
    g_home = home_->path();
}

const std::filesystem::path& LibretroHomeEnvironment::home() { return g_home; }

} // namespace vestari::testing
