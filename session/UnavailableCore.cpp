#include "session/UnavailableCore.h"

namespace vestari {

CoreUnavailableError::CoreUnavailableError(ConsoleKind console)
    : Error("The " + std::string(console_kind::displayName(console)) +
            " core is unavailable: this build cannot run " + std::string(console_kind::displayName(console)) +
            " games yet."),
      console_(console) {}

void UnavailableCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    (void)url;
    throw CoreUnavailableError(console_);
}

EmulatorFrame UnavailableCore::stepFrame() { return EmulatorFrame::blank(); }

} // namespace vestari
