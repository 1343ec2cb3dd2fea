#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "library/model/ConsoleKind.h"
#include "platform/Date.h"

namespace vestari {

// The session's one-line status.
class EmulatorStatus {
public:
    enum class Kind { loaded, running, paused, message, failed, idle };

    EmulatorStatus() = default; // idle
    static EmulatorStatus loaded(ConsoleKind console) { return EmulatorStatus(Kind::loaded, console, {}); }
    static EmulatorStatus running(ConsoleKind console) { return EmulatorStatus(Kind::running, console, {}); }
    static EmulatorStatus paused(ConsoleKind console) { return EmulatorStatus(Kind::paused, console, {}); }
    static EmulatorStatus message(std::string text) { return EmulatorStatus(Kind::message, {}, std::move(text)); }
    static EmulatorStatus failed(std::string text) { return EmulatorStatus(Kind::failed, {}, std::move(text)); }
    static EmulatorStatus idle() { return EmulatorStatus(); }

    Kind kind() const { return kind_; }
    bool isRunning() const { return kind_ == Kind::running; }
    // The platform of loaded, running and paused; none otherwise.
    std::optional<ConsoleKind> console() const { return console_; }
    // The text of message and failed; empty otherwise.
    const std::string& text() const { return text_; }

    // "<display name> loaded/running/paused", the text itself, or "No ROM loaded".
    std::string displayText() const;

    // Same case and equal payloads.
    bool operator==(const EmulatorStatus&) const = default;

private:
    EmulatorStatus(Kind kind, std::optional<ConsoleKind> console, std::string text)
        : kind_(kind), console_(console), text_(std::move(text)) {}

    Kind kind_ = Kind::idle;
    std::optional<ConsoleKind> console_;
    std::string text_;
};

// A load in progress, as the loading overlay shows it. Every step of one load keeps its startedAt.
struct LoadingIndicatorState {
    static constexpr std::string_view romLoadingTitle = "Loading ROM";

    std::string title;
    std::string detail;
    std::optional<double> progress; // 0…1; none = indeterminate
    Date startedAt;

    bool operator==(const LoadingIndicatorState&) const = default;
};

} // namespace vestari
