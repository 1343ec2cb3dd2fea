#pragma once

namespace vestari {

// The process entry of ringhost: checks the command line and the environment, configures
// the link and starts the runtime. Returns the exit status.
int ringhost_main(int argc, char** argv);

// Why the runtime cannot start in this build.
inline constexpr const char* kModel3CoreUnavailable =
    "the Model 3 emulator is not available in this build, so no Model 3 game can run here";

} // namespace vestari
