/*
 * Gives the save sync code one form for digests, for the current time and for dates in JSON.
 */
#include "saves/SaveSyncHash.h"

#include "platform/Digest.h"
#include "server/TextSupport.h"

namespace vestari {

std::string SaveSyncHash::sha256Hex(const Bytes& data) { return sha256_hex(data); }

// An absent digest and one of white space alone both give none; " AB12 " gives "ab12".
std::optional<std::string> SaveSyncHash::normalizedDigest(const std::optional<std::string>& digest) {
    if (!digest) return std::nullopt;
    std::string value = text::lowercased(text::trimmed(*digest));
    if (value.empty()) return std::nullopt;
    return value;
}

// An empty std::function tests false, so a default source means the real clock.
Date save_sync_now(const SaveSyncDateSource& source) { return source ? source() : Date::now(); }

Json save_sync_date_json(const Date& date) { return date.iso8601(); }

Date save_sync_date_from_json(const Json& object, const char* key) {
    const Json& value = json_field::required(object, key);
    if (!value.is_string())
        throw JsonDecodingError(std::string("Key '") + key + "': Expected to decode String but found another type.");
    auto date = Date::fromISO8601(value.get_ref<const std::string&>());
    // An unparsable date is refused, not replaced.
    if (!date)
        throw JsonDecodingError(std::string("Key '") + key + "': Expected date string to be ISO8601-formatted.");
    return *date;
}

} // namespace vestari
