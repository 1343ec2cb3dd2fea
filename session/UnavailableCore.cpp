/*
 * Turns a console kind into an error whose text names the platform. load throws it without looking
 * at the ROM or its path, while stepFrame hands out a blank frame even with nothing loaded.
 */
#include "session/UnavailableCore.h"

namespace vestari {

namespace {

std::string unavailable_text(ConsoleKind console) {
    const std::string name(console_kind::displayName(console));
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
