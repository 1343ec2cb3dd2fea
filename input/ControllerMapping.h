#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/ControllerState.h"
#include "platform/Bytes.h"
#include "platform/Json.h"
#include "platform/UUID.h"

namespace vestari {

class UserDefaults;

// The physical inputs a logical button can be bound to; the last four are left-stick directions.
enum class ControllerPhysicalButton {
    a, b, x, y, dpadUp, dpadDown, dpadLeft, dpadRight, leftShoulder, rightShoulder, leftTrigger, rightTrigger,
    leftThumbstickButton, rightThumbstickButton, menu, options, leftStickUp, leftStickDown, leftStickLeft,
    leftStickRight
};

namespace controller_physical_button {
constexpr std::size_t caseCount = 20;
const std::array<ControllerPhysicalButton, caseCount>& allCases();
std::string_view rawValue(ControllerPhysicalButton button);
std::optional<ControllerPhysicalButton> fromRawValue(std::string_view raw); // exact, case-sensitive
bool isStickDirection(ControllerPhysicalButton button);
} // namespace controller_physical_button

// Positive X is right, positive Y is up.
enum class ControllerPhysicalAxis { leftX, leftY, rightX, rightY };

namespace controller_physical_axis {
constexpr std::size_t caseCount = 4;
const std::array<ControllerPhysicalAxis, caseCount>& allCases();
std::string_view rawValue(ControllerPhysicalAxis axis);
std::optional<ControllerPhysicalAxis> fromRawValue(std::string_view raw);
} // namespace controller_physical_axis

struct ControllerAxisMapping {
    ControllerPhysicalAxis source = ControllerPhysicalAxis::leftX;
    bool inverted = false;
    float deadZone = 0.0f;    // magnitudes at or below it read as 0
    float sensitivity = 1.0f; // applied after the dead zone, before clamping

    bool operator==(const ControllerAxisMapping&) const = default;
};

struct ControllerMappingProfile {
    int version = 1;
    UUID id;
    std::string name;
    std::map<ControllerLogicalButton, std::vector<ControllerPhysicalButton>> buttonBindings;
    std::map<ControllerPhysicalAxis, ControllerAxisMapping> axes;

    // The default profile, with a fresh id on every call.
    static ControllerMappingProfile identity();

    bool operator==(const ControllerMappingProfile&) const = default;
};

struct ControllerMappingDocument {
    int version = 1;
    std::optional<ControllerMappingProfile> globalProfile;
    std::map<std::string, ControllerMappingProfile> consoleProfiles; // keyed by ConsoleKind raw value
    std::map<std::string, ControllerMappingProfile> gameProfiles;    // keyed by upper-case item UUID text

    bool operator==(const ControllerMappingDocument&) const = default;
};

// The stored form: compact JSON, enum-keyed maps as alternating [key, value, …] arrays, floats in their
// shortest form. decode throws JsonDecodingError for anything that is not this form (the version is not
// checked here).
Bytes encodeControllerMappingDocument(const ControllerMappingDocument& document);
ControllerMappingDocument decodeControllerMappingDocument(const Bytes& data);

void to_json(Json& j, const ControllerMappingProfile& profile);
void from_json(const Json& j, ControllerMappingProfile& profile);

// Holds the controller-mapping document in memory and keeps it as a data value in the user defaults. Main
// thread only.
class ControllerMappingStore {
public:
    static constexpr std::string_view defaultStorageKey = "vestari.controllerMappings.v1";

    ControllerMappingStore(UserDefaults& defaults, std::string storageKey);

    static ControllerMappingStore& shared(); // over UserDefaults::standard()

    ControllerMappingDocument document;

    void reload();
    // Writes the document; what kept it from being saved, when it was not (it is logged too).
    std::optional<std::string> persist();

    const ControllerMappingProfile* profile(std::string_view gameIdentifier) const;
    std::optional<ControllerMappingProfile> resolve(std::optional<ConsoleKind> console,
                                                    std::optional<std::string_view> gameIdentifier) const;
    // The same choice without a copy, for the poll; valid until the document changes.
    const ControllerMappingProfile* resolved(std::optional<ConsoleKind> console,
                                             std::optional<std::string_view> gameIdentifier) const;

    const std::string& storageKey() const { return storageKey_; }
    // Where stored data that could not be read is copied before the first save overwrites it.
    std::string unreadableCopyKey() const { return storageKey_ + ".unreadable"; }

private:
    void load();

    UserDefaults& defaults_;
    std::string storageKey_;
    // Stored bytes that did not load as a version 1 document, kept until the next persist copies them aside.
    std::optional<Bytes> unreadable_;
};

// A data value in the user defaults: JSON binary in memory, {"bytes": [...], "subtype": …} once written.
std::optional<Bytes> user_defaults_data(const UserDefaults& defaults, std::string_view key);
void user_defaults_set_data(UserDefaults& defaults, std::string_view key, const Bytes& data);

} // namespace vestari
