#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/Json.h"

namespace vestari {

struct SaveSyncHash {
    // 64 lower-case hexadecimal digits.
    static std::string sha256Hex(const Bytes& data);
    // Trimmed of white space and line breaks and lower-cased; none when nothing is left.
    static std::optional<std::string> normalizedDigest(const std::optional<std::string>& digest);
};

// Where the save stores take "now" from; tests freeze it.
using SaveSyncDateSource = std::function<Date()>;
Date save_sync_now(const SaveSyncDateSource& source);

// Dates of the manifest and the archive: ISO 8601 in UTC with whole seconds.
Json save_sync_date_json(const Date& date);
Date save_sync_date_from_json(const Json& object, const char* key); // throws JsonDecodingError

} // namespace vestari
