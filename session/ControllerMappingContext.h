#pragma once
#include <optional>
#include <string>

#include "library/model/ConsoleKind.h"

namespace vestari {

// The controller bridge's mapping context: the platform and game (UUID text) in which mapping
// profiles are resolved. The session sets it at every load and clears it at unload.
class ControllerMappingContext {
public:
    virtual ~ControllerMappingContext() = default;
    virtual void setMappingContext(std::optional<ConsoleKind> console, std::optional<std::string> gameIdentifier) {
        (void)console;
        (void)gameIdentifier;
    }
};

} // namespace vestari
