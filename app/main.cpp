// Halcyra: the probe modes run headless and first; only then is the window side loaded, so a
// probe run pays for none of Qt's linking.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/Process.h"
#include "probes/CoreRuntimeProbeCommand.h"
#include "probes/FlycastHostProbeCommand.h"

int main(int argc, char** argv) {
    // A selected probe owns the process from here and ends it.
    vestari::CoreRuntimeProbeCommand::runIfRequested();
    vestari::FlycastHostProbeCommand::runIfRequested();

    const std::string library = (vestari::executable_directory() / "libhalcyra-ui.so").string();
    void* ui = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!ui) {
        std::fprintf(stderr, "Halcyra cannot load its user interface library: %s\n", dlerror());
        return 1;
    }
    auto* run = reinterpret_cast<int (*)(int, char**)>(dlsym(ui, "halcyra_ui_main"));
    if (!run) {
        std::fprintf(stderr, "Halcyra's user interface library %s has no halcyra_ui_main: %s\n", library.c_str(),
                     dlerror());
        return 1;
    }
    return run(argc, argv);
}
