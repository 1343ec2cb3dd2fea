#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace vestari {

// What a save is: the battery save or one save-state slot.
class SaveSyncKind {
public:
    static SaveSyncKind battery() { return SaveSyncKind(std::nullopt); }
    static SaveSyncKind saveState(std::int64_t slot) { return SaveSyncKind(slot); }

    bool isBattery() const { return !slot_; }
    // The slot of a save state; none for the battery save.
    std::optional<std::int64_t> slot() const { return slot_; }

    // "battery" or "state-<slot>": the text of record ids and of the manifest's order.
    std::string text() const;

    // {"type": "battery"} or {"type": "saveState", "slot": N}.
    Json toJSON() const;
    static SaveSyncKind decode(const Json& object); // throws JsonDecodingError

    bool operator==(const SaveSyncKind&) const = default;

private:
    explicit SaveSyncKind(std::optional<std::int64_t> slot) : slot_(slot) {}
    std::optional<std::int64_t> slot_;
};

} // namespace vestari

template <>
struct std::hash<vestari::SaveSyncKind> {
    size_t operator()(const vestari::SaveSyncKind& kind) const noexcept {
        return kind.isBattery() ? 0x5a5a5a5au : std::hash<std::int64_t>()(*kind.slot()) ^ 0x9e3779b9u;
    }
};
