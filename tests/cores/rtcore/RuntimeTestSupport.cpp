/*
 * Registers a process-wide test environment that sets up a temporary home, storage root and core
 * search folder before the tests run, and implements the fake core's variable lookup.
 */
#include "RuntimeTestSupport.h"

#include <libretro-common/libretro.h>

#include "cores/LibretroCoreLibrary.h"

namespace vestari::testing {

namespace {
std::filesystem::path g_home;
// GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RuntimeHomeEnvironment);
} // namespace

std::optional<std::string> FakeRuntime::variable(const char* key) {
    retro_variable var{key, nullptr};
    // A true answer with a null value also counts as none.
    if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var) || !var.value) return std::nullopt;
    return std::string(var.value);
}

void RuntimeHomeEnvironment::SetUp() {
    home_ = std::make_unique<ScopedHome>();
    g_home = home_->path();
    // storageRoot() reads g_home, so the assignment above must come first.
    root_ = std::make_unique<ScopedEnv>("VESTARI_APP_SUPPORT_DIRECTORY", storageRoot().string());
    set_libretro_core_search_override({fake_runtime_path("cores", "np2kai").parent_path()});
}

void RuntimeHomeEnvironment::TearDown() {
    set_libretro_core_search_override({});
    // Released before home_, because the root lies inside that home.
    root_.reset();
    home_.reset();
}

const std::filesystem::path& RuntimeHomeEnvironment::home() { return g_home; }

} // namespace vestari::testing
