#pragma once
#include <optional>
#include <string>

#include "library/model/ConsoleKind.h"
#include "library/model/EmulatorStatus.h"
#include "platform/Date.h"

namespace vestari {

// The texts of the loading and load-failure overlays, as plain functions of their inputs.
struct LoadingOverlayModel {
    static constexpr const char* slowLoadHint = "This ROM is taking longer than expected.";
    static constexpr double slowLoadSeconds = 6;

    // Whole seconds from the start to now, truncated; 0 for a start in the future.
    static long long elapsedSeconds(Date startedAt, Date now);
    static std::string elapsedText(long long elapsed); // "Elapsed 7s"
    static bool showsSlowLoadHint(long long elapsed) { return elapsed >= slowLoadSeconds; }
    // The bar's value: the progress clamped to 0…1.
    static double clampedProgress(double progress);
    // The clamped progress × 100 rounded half away from zero, then "%": 0.125 gives "13%".
    static std::string percentText(double progress);
};

// The error card's title, from the platform and the message (case-insensitive tests).
std::string game_error_panel_title(const std::string& message, std::optional<ConsoleKind> console);

} // namespace vestari
