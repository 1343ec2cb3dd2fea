/*
 * Stateless functions that turn a load's start time, progress and error message into the numbers
 * and wording shown to the user. percentText() goes through clampedProgress(), so a caller that
 * also clamps the bar's value gets matching results for input out of range.
 */
#include "views/game-screen/LoadingOverlayModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vestari {

long long LoadingOverlayModel::elapsedSeconds(Date startedAt, Date now) {
    // The reference date itself is no load's start: the overlay has not been given one yet.
    if (startedAt.secondsSinceReferenceDate == 0) return 0;
    const double seconds = now.secondsSinceReferenceDate - startedAt.secondsSinceReferenceDate;
    // The negated test also catches NaN, which a plain comparison with <= 0 would let through to
    // the integer cast. A difference of 7.9 seconds gives 7.
    if (!(seconds > 0)) return 0;
    return static_cast<long long>(std::trunc(seconds));
}

std::string LoadingOverlayModel::elapsedText(long long elapsed) { return "Elapsed " + std::to_string(elapsed) + "s"; }

double LoadingOverlayModel::clampedProgress(double progress) {
    // std::clamp would hand NaN back, and converting that to int is undefined.
    if (std::isnan(progress)) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

std::string LoadingOverlayModel::percentText(double progress) {
    // std::round takes halves away from zero.
    return std::to_string(static_cast<int>(std::round(clampedProgress(progress) * 100))) + "%";
}

namespace {
bool contains_ignoring_case(const std::string& text, const std::string& word) {
    // The casts matter because std::tolower is undefined for negative values, which bytes of UTF-8
    // text can be where char is signed.
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}
} // namespace

// The first match wins, so the order counts: cps gets its title whatever the message says, and a
// pc98 message naming both firmware and the DOS system disk gets the firmware title. The "Flycast
// stopped " test applies to the remaining cases, looks only at the start of the message and is
// case-sensitive.
std::string game_error_panel_title(const std::string& message, std::optional<ConsoleKind> console) {
    if (console == ConsoleKind::cps) return "FBNeo ROM issue";
    if (console == ConsoleKind::pc98 && contains_ignoring_case(message, "firmware")) return "PC-98 firmware required";
    if (console == ConsoleKind::pc98 && contains_ignoring_case(message, "DOS system disk")) {
        return "PC-98 DOS system disk required";
    }
    if (console == ConsoleKind::pcfx && contains_ignoring_case(message, "BIOS")) return "PC-FX BIOS required";
    // A runtime that went while the game played: the game had loaded.
    if (message.rfind("Flycast stopped ", 0) == 0) return "Game stopped";
    return "Load failed";
}

} // namespace vestari
