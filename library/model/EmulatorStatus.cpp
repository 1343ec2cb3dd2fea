/*
 * Turns a status into its display line; loaded, running and paused dereference console_ unchecked,
 * relying on the factories for those kinds to set it.
 */
#include "library/model/EmulatorStatus.h"

namespace vestari {

std::string EmulatorStatus::displayText() const {
    switch (kind_) {
    case Kind::loaded: return std::string(console_kind::displayName(*console_)) + " loaded";
    case Kind::running: return std::string(console_kind::displayName(*console_)) + " running";
    case Kind::paused: return std::string(console_kind::displayName(*console_)) + " paused";
    case Kind::message:
    case Kind::failed: return text_;
    case Kind::idle: break;
    }
    return "No ROM loaded";
}

} // namespace vestari
