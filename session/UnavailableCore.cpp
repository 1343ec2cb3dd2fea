#include "session/UnavailableCore.h"

namespace vestari {

namespace {

// Platforms played in an application of their own, which this build does not start yet.
const char* external_application(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::dos: return "DOSBox Staging";
    case ConsoleKind::sega32X: return "ares";
    case ConsoleKind::psp: return "PPSSPP";
    case ConsoleKind::gameCube: return "Dolphin";
    default: return nullptr;
    }
}

std::string unavailable_text(ConsoleKind console) {
    const std::string name(console_kind::displayName(console));
    if (const char* application = external_application(console))
        return "The " + name + " core is unavailable: " + name + " games run in " + application +
               ", which this build does not start yet.";
    return "The " + name + " core is unavailable: this build cannot run " + name + " games yet.";
}

} // namespace

CoreUnavailableError::CoreUnavailableError(ConsoleKind console) : Error(unavailable_text(console)), console_(console) {}

void UnavailableCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    (void)url;
    throw CoreUnavailableError(console_);
}

EmulatorFrame UnavailableCore::stepFrame() { return EmulatorFrame::blank(); }

} // namespace vestari
