/*
 * Converts a save kind to its text and JSON forms and back from JSON, with the presence of a slot
 * deciding between save state and battery.
 */
#include "saves/SaveSyncKind.h"

namespace vestari {

// Slot 3 gives "state-3"; the slot is not range-checked, so -1 gives "state--1".
std::string SaveSyncKind::text() const { return slot_ ? "state-" + std::to_string(*slot_) : "battery"; }

Json SaveSyncKind::toJSON() const {
    Json j = Json::object();
    if (slot_) {
        j["type"] = "saveState";
        j["slot"] = *slot_;
    } else {
        j["type"] = "battery";
    }
    return j;
}

SaveSyncKind SaveSyncKind::decode(const Json& object) {
    json_field::requireObject(object, "SaveSyncKind");
    std::string type = json_field::string(object, "type");
    if (type == "battery") return battery(); // a stray "slot" is ignored
    if (type == "saveState") return saveState(json_field::integer(object, "slot"));
    throw JsonDecodingError("Cannot initialize KindType from invalid String value " + type);
}

} // namespace vestari
