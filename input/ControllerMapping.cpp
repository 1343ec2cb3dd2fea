/*
 * Converts controller mappings between memory and JSON, and keeps them in the user defaults. Enum
 * values travel as the names in the tables below, and a value that does not fit the stored form
 * throws while decoding. The store loads its document on construction; callers change the public
 * document and then call persist to save it. Stored bytes that cannot be used are held from load
 * until persist, which copies them to a second key before replacing them. Lookups choose a game
 * profile first, then the console's, then the global one.
 */
#include "input/ControllerMapping.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace vestari {

namespace {

// Indexed by the enum's number, so the order must match the enum: leftStickUp is 16 and so is its
// name here. These names are also what gets stored, so changing one makes documents that use it
// fail to decode.
constexpr std::array<std::string_view, controller_physical_button::caseCount> physicalNames = {
    "a", "b", "x", "y", "dpadUp", "dpadDown", "dpadLeft", "dpadRight", "leftShoulder", "rightShoulder",
    "leftTrigger", "rightTrigger", "leftThumbstickButton", "rightThumbstickButton", "menu", "options",
    "leftStickUp", "leftStickDown", "leftStickLeft", "leftStickRight"};

// Same rule as physicalNames: enum order, and stored text.
constexpr std::array<std::string_view, controller_physical_axis::caseCount> axisNames = {"leftX", "leftY", "rightX",
                                                                                         "rightY"};

void log_mappings(std::string_view message) { log_line("Halcyra", "ControllerMappingStore", message); }

[[noreturn]] void fail(const std::string& why) { throw JsonDecodingError("controller mappings: " + why); }

// The float's shortest decimal form, so 0.2f is written as 0.2 rather than 0.20000000298023224.
double shortestDouble(float value) {
    // Infinity and NaN have no decimal digits to shorten, so they pass through.
    if (!std::isfinite(value)) return value;
    char buffer[32];
    // A float's shortest form needs about 15 characters at most, so the buffer has room for the
    // terminator, which to_chars does not write and strtod needs.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

float readFloat(const Json& object, const char* key) {
    const double d = json_field::number(object, key);
    // Out of float range reads as infinity instead of an undefined conversion.
    if (d > FLT_MAX) return INFINITY;
    if (d < -FLT_MAX) return -INFINITY;
    return static_cast<float>(d);
}

// Enum is deduced from the lookup function passed in, and what names the value in the error text.
// The text check comes first so that a number or null is reported as a decoding error before
// get_ref is asked for a string.
template <typename Enum>
Enum readEnum(const Json& value, std::optional<Enum> (*fromRaw)(std::string_view), const char* what) {
    if (!value.is_string()) fail(std::string(what) + " is not text");
    auto e = fromRaw(value.get_ref<const std::string&>());
    if (!e) fail("unknown " + std::string(what) + " \"" + value.get<std::string>() + "\"");
    return *e;
}

Json axisToJson(const ControllerAxisMapping& m) {
    Json j = Json::object();
    j["source"] = std::string(controller_physical_axis::rawValue(m.source));
    j["inverted"] = m.inverted;
    j["deadZone"] = shortestDouble(m.deadZone);
    j["sensitivity"] = shortestDouble(m.sensitivity);
    return j;
}

// The source is read from the value itself and is not compared with the axis it is stored under,
// so leftX may be driven by rightX. Dead zone and sensitivity are not range-checked here.
ControllerAxisMapping axisFromJson(const Json& j) {
    json_field::requireObject(j, "axis mapping");
    ControllerAxisMapping m;
    m.source = readEnum(json_field::required(j, "source"), controller_physical_axis::fromRawValue, "axis");
    m.inverted = json_field::boolean(j, "inverted");
    m.deadZone = readFloat(j, "deadZone");
    m.sensitivity = readFloat(j, "sensitivity");
    return m;
}

// JSON has no number for infinity or NaN, so a profile holding one is refused before it is
// written.
void requireFinite(const ControllerMappingProfile& p) {
    for (const auto& [axis, m] : p.axes) {
        if (!std::isfinite(m.deadZone) || !std::isfinite(m.sensitivity))
            throw JsonDecodingError("controller mappings: profile \"" + p.name + "\" has a value that is not finite");
    }
}

} // namespace

// ---- enumerations

namespace controller_physical_button {
const std::array<ControllerPhysicalButton, caseCount>& allCases() {
    // Built once, on the first call. The cast relies on the enumerators running from 0 to 19
    // without gaps.
    static const auto cases = [] {
        std::array<ControllerPhysicalButton, caseCount> out{};
        for (std::size_t i = 0; i < caseCount; ++i) out[i] = static_cast<ControllerPhysicalButton>(i);
        return out;
    }();
    return cases;
}
// The button must be a declared enumerator, because its number indexes the table unchecked.
std::string_view rawValue(ControllerPhysicalButton button) { return physicalNames[static_cast<std::size_t>(button)]; }
std::optional<ControllerPhysicalButton> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (physicalNames[i] == raw) return static_cast<ControllerPhysicalButton>(i);
    return std::nullopt;
}
bool isStickDirection(ControllerPhysicalButton button) {
    // Relies on the stick directions being the last enumerators, from 16 on. A button added after
    // them would count as a stick direction too.
    return button >= ControllerPhysicalButton::leftStickUp;
}
} // namespace controller_physical_button

namespace controller_physical_axis {
const std::array<ControllerPhysicalAxis, caseCount>& allCases() {
    static const std::array<ControllerPhysicalAxis, caseCount> cases = {
        ControllerPhysicalAxis::leftX, ControllerPhysicalAxis::leftY, ControllerPhysicalAxis::rightX,
        ControllerPhysicalAxis::rightY};
    return cases;
}
std::string_view rawValue(ControllerPhysicalAxis axis) { return axisNames[static_cast<std::size_t>(axis)]; }
std::optional<ControllerPhysicalAxis> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (axisNames[i] == raw) return static_cast<ControllerPhysicalAxis>(i);
    return std::nullopt;
}
} // namespace controller_physical_axis

// ---- profile

ControllerMappingProfile ControllerMappingProfile::identity() {
    using L = ControllerLogicalButton;
    using P = ControllerPhysicalButton;
    ControllerMappingProfile p;
    p.version = 1;
    p.id = UUID::random();
    p.name = "Default";
    // Each direction is bound to both the d-pad and the left stick, so either can drive it. The
    // other buttons have one binding each.
    p.buttonBindings = {
        {L::a, {P::a}},
        {L::b, {P::b}},
        {L::x, {P::x}},
        {L::y, {P::y}},
        {L::up, {P::dpadUp, P::leftStickUp}},
        {L::down, {P::dpadDown, P::leftStickDown}},
        {L::left, {P::dpadLeft, P::leftStickLeft}},
        {L::right, {P::dpadRight, P::leftStickRight}},
        {L::l, {P::leftShoulder}},
        {L::r, {P::rightShoulder}},
        {L::l2, {P::leftTrigger}},
        {L::r2, {P::rightTrigger}},
        {L::l3, {P::leftThumbstickButton}},
        {L::r3, {P::rightThumbstickButton}},
        {L::start, {P::menu}},
        {L::select, {P::options}},
    };
    // Each axis reads itself, not inverted, with no dead zone and a sensitivity of 1.
    for (auto axis : controller_physical_axis::allCases()) p.axes[axis] = ControllerAxisMapping{axis, false, 0.0f, 1.0f};
    return p;
}

void to_json(Json& j, const ControllerMappingProfile& p) {
    j = Json::object();
    j["version"] = p.version;
    j["id"] = p.id.text();
    j["name"] = p.name;
    Json bindings = Json::array();
    // The map is walked in enum order, so the order in which bindings were added does not change
    // the output.
    for (const auto& [logical, list] : p.buttonBindings) {
        bindings.push_back(std::string(controller_logical_button::rawValue(logical)));
        Json physical = Json::array();
        for (auto b : list) physical.push_back(std::string(controller_physical_button::rawValue(b)));
        bindings.push_back(std::move(physical));
    }
    j["buttonBindings"] = std::move(bindings);
    Json axes = Json::array();
    // Two axes come out as ["leftX", {…}, "leftY", {…}], four elements in one flat array.
    for (const auto& [axis, m] : p.axes) {
        axes.push_back(std::string(controller_physical_axis::rawValue(axis)));
        axes.push_back(axisToJson(m));
    }
    j["axes"] = std::move(axes);
}

void from_json(const Json& j, ControllerMappingProfile& out) {
    json_field::requireObject(j, "profile");
    // Filled in a local and moved out at the end, so a throw part-way leaves the caller's profile
    // as it was.
    ControllerMappingProfile p;
    p.version = static_cast<int>(json_field::integer(j, "version"));
    auto id = UUID::parse(json_field::string(j, "id"));
    if (!id) fail("a profile id is not a UUID");
    p.id = *id;
    p.name = json_field::string(j, "name");

    const Json& bindings = json_field::required(j, "buttonBindings");
    // The even length is what keeps bindings[i + 1] in range below. An empty array passes and
    // gives a profile without bindings.
    if (!bindings.is_array() || bindings.size() % 2 != 0) fail("\"buttonBindings\" is not an alternating array");
    for (std::size_t i = 0; i < bindings.size(); i += 2) {
        auto logical = readEnum(bindings[i], controller_logical_button::fromRawValue, "logical button");
        const Json& list = bindings[i + 1];
        if (!list.is_array()) fail("a binding list is not an array");
        std::vector<ControllerPhysicalButton> physical;
        for (const auto& b : list) physical.push_back(readEnum(b, controller_physical_button::fromRawValue, "physical button"));
        // If a logical button appears twice, the later list replaces the earlier one. An empty
        // list is kept, leaving the button present but bound to nothing.
        p.buttonBindings[logical] = std::move(physical);
    }

    const Json& axes = json_field::required(j, "axes");
    if (!axes.is_array() || axes.size() % 2 != 0) fail("\"axes\" is not an alternating array");
    for (std::size_t i = 0; i < axes.size(); i += 2) {
        auto axis = readEnum(axes[i], controller_physical_axis::fromRawValue, "axis");
        // A repeated axis also takes its last mapping.
        p.axes[axis] = axisFromJson(axes[i + 1]);
    }
    out = std::move(p);
}

Bytes encodeControllerMappingDocument(const ControllerMappingDocument& d) {
    auto add = [](Json& object, const std::map<std::string, ControllerMappingProfile>& profiles) {
        // Set to an object even when there are no profiles, so an empty map is written as {}. Left
        // as null, it would be refused by readMap when decoding.
        object = Json::object();
        for (const auto& [key, profile] : profiles) {
            requireFinite(profile);
            object[key] = profile;
        }
    };
    Json j = Json::object();
    j["version"] = d.version;
    // The key is left out when there is no global profile, and decoding treats it as optional. The
    // two profile maps are required even when empty.
    if (d.globalProfile) {
        requireFinite(*d.globalProfile);
        j["globalProfile"] = *d.globalProfile;
    }
    add(j["consoleProfiles"], d.consoleProfiles);
    add(j["gameProfiles"], d.gameProfiles);
    return bytes_from_string(json_write_compact(j));
}

ControllerMappingDocument decodeControllerMappingDocument(const Bytes& data) {
    Json j = json_parse(data);
    json_field::requireObject(j, "controller-mapping document");
    ControllerMappingDocument d;
    d.version = static_cast<int>(json_field::integer(j, "version"));
    if (const Json* global = json_field::optional(j, "globalProfile")) d.globalProfile = global->get<ControllerMappingProfile>();
    auto readMap = [](const Json& object, const char* key, std::map<std::string, ControllerMappingProfile>& into) {
        const Json& member = json_field::required(object, key);
        if (!member.is_object()) fail(std::string("\"") + key + "\" is not an object");
        // Each profile goes through from_json above, so one bad profile makes the whole document
        // fail.
        for (const auto& [name, value] : member.items()) into[name] = value.get<ControllerMappingProfile>();
    };
    readMap(j, "consoleProfiles", d.consoleProfiles);
    readMap(j, "gameProfiles", d.gameProfiles);
    return d;
}

// ---- user-defaults data values

std::optional<Bytes> user_defaults_data(const UserDefaults& defaults, std::string_view key) {
    // A missing key and a value that is not data both give nullopt. Callers that must tell them
    // apart check the key first, as load does.
    auto value = defaults.value(key);
    if (!value) return std::nullopt;
    if (value->is_binary()) return Bytes(value->get_binary().begin(), value->get_binary().end());
    // Read back from the file, a binary value is the object the writer made of it.
    if (value->is_object() && value->size() == 2 && value->contains("bytes") && value->contains("subtype")) {
        const Json& list = (*value)["bytes"];
        if (list.is_array()) {
            Bytes out;
            out.reserve(list.size());
            for (const auto& b : list) {
                // One bad element rejects the whole value: 255 is accepted, while 256, -1 and 1.5
                // are not.
                if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
                out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
            }
            return out;
        }
    }
    return std::nullopt;
}

void user_defaults_set_data(UserDefaults& defaults, std::string_view key, const Bytes& data) {
    defaults.set(key, Json::binary(data));
}

// ---- store

ControllerMappingStore::ControllerMappingStore(UserDefaults& defaults, std::string storageKey)
    : defaults_(defaults), storageKey_(std::move(storageKey)) {
    // Needs defaults_ and storageKey_, which the initialisers have set. The defaults are held by
    // reference and must outlive the store.
    load();
}

ControllerMappingStore& ControllerMappingStore::shared() {
    // Created on the first call, which is when the stored mappings are read. Later changes to the
    // stored value are seen after reload.
    static ControllerMappingStore store(UserDefaults::standard(), std::string(defaultStorageKey));
    return store;
}

void ControllerMappingStore::load() {
    // Starting from an empty document means every early exit leaves usable defaults. It also means
    // reload drops edits that were not persisted.
    document = ControllerMappingDocument{};
    unreadable_.reset();
    // Nothing stored is the normal first run, so there is nothing to keep aside.
    if (!defaults_.value(storageKey_)) return;
    auto data = user_defaults_data(defaults_, storageKey_);
    if (!data) {
        // Not a data value at all: keep what is there as its JSON text.
        unreadable_ = bytes_from_string(json_write_compact(*defaults_.value(storageKey_)));
        return;
    }
    try {
        auto decoded = decodeControllerMappingDocument(*data);
        // A document of version 2 may decode without error, but it is not taken. It falls through
        // to be kept as unreadable, so a later save does not lose it.
        if (decoded.version == 1) {
            document = std::move(decoded);
            return;
        }
    } catch (const std::exception&) {
    }
    // Decoding took the bytes by const reference, so they are still whole here.
    unreadable_ = std::move(*data);
}

void ControllerMappingStore::reload() { load(); }

std::optional<std::string> ControllerMappingStore::persist() {
    Bytes data;
    try {
        // Encoding comes before any change to the defaults, so when it fails the stored mappings
        // and the held unreadable bytes stay as they were.
        data = encodeControllerMappingDocument(document);
    } catch (const std::exception& e) {
        log_mappings(std::string("The controller mappings could not be encoded and were not saved: ") + e.what());
        return std::string(e.what());
    }
    if (unreadable_) {
        // The stored mappings did not load; keep them once before this save replaces them.
        const std::string copyKey = unreadableCopyKey();
        // An existing copy is left alone, so the first unreadable data is the one that stays. The
        // copy must come before the write to storageKey_, which replaces the original.
        if (!defaults_.value(copyKey)) {
            user_defaults_set_data(defaults_, copyKey, *unreadable_);
            log_mappings("The stored controller mappings could not be read; they were kept under \"" + copyKey + "\".");
        }
        unreadable_.reset();
    }
    user_defaults_set_data(defaults_, storageKey_, data);
    // On failure the document in memory keeps its edits, so persist can be called again.
    if (auto error = defaults_.lastSaveError()) {
        log_mappings("The controller mappings could not be written: " + *error);
        return error;
    }
    return std::nullopt;
}

// Matches the key exactly and does not look at the profile's version, unlike resolved. The pointer
// refers into the document's map.
const ControllerMappingProfile* ControllerMappingStore::profile(std::string_view gameIdentifier) const {
    auto it = document.gameProfiles.find(std::string(gameIdentifier));
    return it == document.gameProfiles.end() ? nullptr : &it->second;
}

const ControllerMappingProfile* ControllerMappingStore::resolved(std::optional<ConsoleKind> console,
                                                                std::optional<std::string_view> gameIdentifier) const {
    if (gameIdentifier) {
        // A profile of another version is passed over rather than ending the search. A version 2
        // game profile with a version 1 console profile gives the console one.
        if (auto* p = profile(*gameIdentifier); p && p->version == 1) return p;
    }
    if (console) {
        auto it = document.consoleProfiles.find(std::string(console_kind::rawValue(*console)));
        if (it != document.consoleProfiles.end() && it->second.version == 1) return &it->second;
    }
    if (document.globalProfile && document.globalProfile->version == 1) return &*document.globalProfile;
    // No level had a version 1 profile; what to do without a mapping is left to the caller.
    return nullptr;
}

std::optional<ControllerMappingProfile> ControllerMappingStore::resolve(
    std::optional<ConsoleKind> console, std::optional<std::string_view> gameIdentifier) const {
    // Returns a copy, so the result stays valid after the document changes.
    if (auto* p = resolved(console, gameIdentifier)) return *p;
    return std::nullopt;
}

} // namespace vestari
