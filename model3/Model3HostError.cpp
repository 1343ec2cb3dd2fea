/*
 * Turns each kind of session error into the sentence shown for it, adding fixed wording where the
 * stored text is only a path or a name.
 */
#include "model3/Model3HostError.h"

namespace vestari {

std::string Model3HostError::description() const {
    switch (kind_) {
    case Kind::missingExecutable: return "Supermodel executable was not found at " + text_ + ".";
    case Kind::missingGamesXML: return "Supermodel Games.xml was not found at " + text_ + ".";
    case Kind::unsupportedCabinetNetworkGame:
        return "Cabinet networking is not validated for Model 3 ROM set " + text_ + ".";
    case Kind::invalidCabinetNetworkConfiguration: return "Invalid Model 3 cabinet network configuration: " + text_;
    case Kind::launchFailed:
    case Kind::exited:
    case Kind::frameTimeout: return text_;
    }
    // Reached only by a value outside the enum.
    return text_;
}

} // namespace vestari
