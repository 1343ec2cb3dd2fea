#pragma once

namespace vestari {

// The process entry of ringhost: checks the command line and the environment, configures
// the link and starts the runtime. Returns the exit status.
int ringhost_main(int argc, char** argv);

// A failed step or frame copy: the loop ends and says why.
inline constexpr int kExitStepFailed = 70;
inline constexpr int kExitCopyFailed = 71;

} // namespace vestari
