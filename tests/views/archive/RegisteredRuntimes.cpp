#include "cores/LibretroCoreFactory.h"
#include "cores/RuntimeCoreRegistration.h"

namespace {

// The browser's runtime rows read the factory's rows as the application fills them at start-up.
[[maybe_unused]] const bool registered = [] {
    vestari::register_libretro_cores();
    vestari::register_runtime_cores();
    return true;
}();

} // namespace
