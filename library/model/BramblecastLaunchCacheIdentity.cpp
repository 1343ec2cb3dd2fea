/*
 * Writes, reads and hashes the identity that decides whether a cached game fits a launch. One
 * template writes the fields to either a JsonWriter or a JsonTreeBuilder, and another reads them
 * from either parsed JSON form, so the overloads only choose the types. Writer, reader and hash
 * each list the fields by hand, so a new field has to be added to all three.
 */
#include "library/model/BramblecastLaunchCacheIdentity.h"

#include "library/model/RecordSupport.h"

namespace vestari {

std::string_view BramblecastLaunchCacheIdentity::rawValue(Mode mode) {
    return mode == Mode::resolved ? "resolved" : "legacy";
}

std::optional<BramblecastLaunchCacheIdentity::Mode> BramblecastLaunchCacheIdentity::modeFromRawValue(std::string_view raw) {
    if (raw == "legacy") return Mode::legacy;
    if (raw == "resolved") return Mode::resolved;
    return std::nullopt;
}

namespace {

// Keys in increasing order, as every writer takes them.
template <class Out>
void writeIdentity(Out& out, const BramblecastLaunchCacheIdentity& v) {
    out.beginObject();
    out.optionalString("launchProfileId", v.launchProfileId);
    out.key("manifestDigest");
    out.string(v.manifestDigest);
    out.key("mode");
    out.string(BramblecastLaunchCacheIdentity::rawValue(v.mode));
    out.optionalInteger("profileRevision", v.profileRevision);
    // The key order is kept by hand: "runtimeCoreSha256" stands before "runtimeId" because 'C'
    // sorts before 'I'. A new key goes in its sorted place, not at the end.
    out.optionalString("runtimeContentSet", v.runtimeContentSet);
    out.optionalString("runtimeCoreId", v.runtimeCoreId);
    out.optionalString("runtimeCoreSha256", v.runtimeCoreSha256);
    out.optionalString("runtimeId", v.runtimeId);
    out.optionalString("runtimeVersion", v.runtimeVersion);
    out.endObject();
}

template <class Node>
BramblecastLaunchCacheIdentity readIdentity(const Node& j) {
    json_field::requireObject(j, "BramblecastLaunchCacheIdentity");
    BramblecastLaunchCacheIdentity out;
    const std::string modeText = json_field::string(j, "mode");
    auto mode = BramblecastLaunchCacheIdentity::modeFromRawValue(modeText);
    // The mode is checked before the other fields are read, so an unknown mode is the error
    // reported even when manifestDigest is missing too.
    if (!mode)
        throw JsonDecodingError("Cannot initialize Mode from invalid String value " + modeText);
    out.mode = *mode;
    out.launchProfileId = json_field::optionalString(j, "launchProfileId");
    out.profileRevision = json_field::optionalInteger(j, "profileRevision");
    out.runtimeId = json_field::optionalString(j, "runtimeId");
    out.runtimeVersion = json_field::optionalString(j, "runtimeVersion");
    out.runtimeContentSet = json_field::optionalString(j, "runtimeContentSet");
    out.runtimeCoreId = json_field::optionalString(j, "runtimeCoreId");
    out.runtimeCoreSha256 = json_field::optionalString(j, "runtimeCoreSha256");
    out.manifestDigest = json_field::string(j, "manifestDigest");
    return out;
}

} // namespace

void to_json(Json& j, const BramblecastLaunchCacheIdentity& v) {
    JsonTreeBuilder out(j);
    writeIdentity(out, v);
}
void write_json(JsonWriter& out, const BramblecastLaunchCacheIdentity& v) { writeIdentity(out, v); }
void write_json(JsonTreeBuilder& out, const BramblecastLaunchCacheIdentity& v) { writeIdentity(out, v); }

// readIdentity finishes the whole value before the assignment, so a decoding error leaves v as it
// was.
void from_json(const Json& j, BramblecastLaunchCacheIdentity& v) { v = readIdentity(j); }
void from_json(const JsonValue& j, BramblecastLaunchCacheIdentity& v) { v = readIdentity(j); }

} // namespace vestari

size_t std::hash<vestari::BramblecastLaunchCacheIdentity>::operator()(
    const vestari::BramblecastLaunchCacheIdentity& v) const noexcept {
    using namespace vestari::record_support;
    // Takes in the same fields that the defaulted operator== compares, so equal identities get
    // equal hashes. A field hashed here but left out of the comparison would break that.
    std::size_t seed = 0;
    hash_value(seed, std::string_view(vestari::BramblecastLaunchCacheIdentity::rawValue(v.mode)));
    hash_value(seed, v.launchProfileId);
    hash_value(seed, v.profileRevision);
    hash_value(seed, v.runtimeId);
    hash_value(seed, v.runtimeVersion);
    hash_value(seed, v.runtimeContentSet);
    hash_value(seed, v.runtimeCoreId);
    hash_value(seed, v.runtimeCoreSha256);
    hash_value(seed, v.manifestDigest);
    return seed;
}
