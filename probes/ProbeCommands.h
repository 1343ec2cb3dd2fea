#pragma once

// The diagnostic probe modes, chosen by environment variables at start-up. The application calls
// CoreRuntimeProbeCommand::runIfRequested() and then FlycastHostProbeCommand::runIfRequested()
// before it builds anything else; each returns at once unless one of its variables is "1", and
// otherwise ends the process with status 0 or 2. Neither touches the display or an audio device.
#include "probes/CoreRuntimeProbeCommand.h"
#include "probes/FlycastHostProbeCommand.h"
