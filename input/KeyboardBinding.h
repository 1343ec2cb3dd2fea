/*
 * Pairs a keyboard key with a pad button and gives the pair its JSON form and its hash. Writing
 * turns both enums into their raw text; reading reverses that and throws JsonDecodingError at the
 * first part that does not fit.
 */
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "library/model/ControllerState.h"
#include "library/model/KeyboardKey.h"
#include "platform/Json.h"

namespace vestari {

// JSON form of a key: its raw value; any other text fails.
inline void to_json(Json& j, const KeyboardKey& key) { j = std::string(keyboard_key::rawValue(key)); }
inline void from_json(const Json& j, KeyboardKey& key) {
    // Checked first, so that a number or null gets this error and get<std::string>() runs on text
    // only.
    if (!j.is_string()) throw JsonDecodingError("KeyboardKey: expected a string");
    auto parsed = keyboard_key::fromRawValue(j.get<std::string>());
    if (!parsed) throw JsonDecodingError("KeyboardKey: unknown key \"" + j.get<std::string>() + "\"");
    key = *parsed;
}

// One keyboard key standing for one pad button.
struct KeyboardBinding {
    KeyboardKey key = KeyboardKey::arrowUp;
    ControllerButton button = ControllerButton::up;

    bool operator==(const KeyboardBinding&) const = default;
};

// {"key": <raw>, "button": <raw>}; both keys required, both values raw values of their types.
inline void to_json(Json& j, const KeyboardBinding& binding) {
    j = Json::object();
    j["key"] = std::string(keyboard_key::rawValue(binding.key));
    j["button"] = std::string(controller_button::rawValue(binding.button));
}
inline void from_json(const Json& j, KeyboardBinding& binding) {
    if (!j.is_object()) throw JsonDecodingError("KeyboardBinding: expected an object");
    auto key = j.find("key");
    auto button = j.find("button");
    if (key == j.end()) throw JsonDecodingError("KeyboardBinding: missing \"key\"");
    if (button == j.end()) throw JsonDecodingError("KeyboardBinding: missing \"button\"");
    KeyboardKey k;
    // Both halves are read into locals and the binding is assigned last, so a failure leaves the
    // caller's object unchanged.
    from_json(*key, k);
    if (!button->is_string()) throw JsonDecodingError("KeyboardBinding: \"button\" is not text");
    auto b = controller_button::fromRawValue(button->get<std::string>());
    if (!b) throw JsonDecodingError("KeyboardBinding: unknown button \"" + button->get<std::string>() + "\"");
    binding = KeyboardBinding{k, *b};
}

} // namespace vestari

template <>
struct std::hash<vestari::KeyboardBinding> {
    // Uses the same two fields as operator==, so equal bindings hash alike. The factor keeps the
    // order significant: where std::hash<int> returns its argument, (1, 2) gives 33 and (2, 1)
    // gives 63.
    size_t operator()(const vestari::KeyboardBinding& b) const noexcept {
        return std::hash<int>()(static_cast<int>(b.key)) * 31u + std::hash<int>()(static_cast<int>(b.button));
    }
};
