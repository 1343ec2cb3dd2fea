#include "library/model/ROMItem.h"

#include <unordered_set>

#include "library/model/ArcadeRouting.h"
#include "library/model/RecordSupport.h"

namespace vestari {
namespace {

constexpr std::array<std::string_view, rom_source_kind::caseCount> kSourceRaw = {"local", "bramblecast"};
constexpr std::array<std::string_view, rom_compatibility_status::caseCount> kStatusRaw = {
    "untested", "playable", "issues", "broken"};

template <class Node>
Date readDate(const Node& j, const char* key) {
    try {
        return json_read_date(json_field::required(j, key));
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string("Key '") + key + "': " + e.description());
    }
}
template <class Node>
std::optional<Date> readOptionalDate(const Node& j, const char* key) {
    if (!json_field::optional(j, key)) return std::nullopt;
    return readDate(j, key);
}

template <class Out>
void writeOptionalDate(Out& out, std::string_view key, const std::optional<Date>& value) {
    if (value) {
        out.key(key);
        out.number(value->secondsSinceReferenceDate);
    }
}

// The platform's JSON form comes from its own to_json; worked out once per platform.
std::string_view consoleForm(ConsoleKind console) {
    static const auto forms = [] {
        std::array<std::string, console_kind::caseCount> table;
        for (ConsoleKind kind : console_kind::allCases())
            table.at(static_cast<std::size_t>(kind)) = Json(kind).get<std::string>();
        return table;
    }();
    return forms.at(static_cast<std::size_t>(console));
}
ConsoleKind readConsole(const Json& value) { return value.get<ConsoleKind>(); }
// The platform's JSON form as written back to its kind without a tree; none for any other text.
std::optional<ConsoleKind> consoleOfForm(std::string_view text) {
    static const auto forms = [] {
        std::vector<std::pair<std::string, ConsoleKind>> table;
        for (ConsoleKind kind : console_kind::allCases()) {
            std::string form(consoleForm(kind));
            if (Json(form).get<ConsoleKind>() == kind) table.emplace_back(std::move(form), kind);
        }
        return table;
    }();
    for (const auto& [form, kind] : forms)
        if (form == text) return kind;
    return std::nullopt;
}
ConsoleKind readConsole(const JsonValue& value) {
    if (value.is_string())
        if (auto kind = consoleOfForm(value.text())) return *kind;
    return value.materialize().get<ConsoleKind>();
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

template <class Sets>
std::optional<std::string> firstRoutingKeyIn(const ROMItem& item, const Sets& sets) {
    for (auto& key : item.routingKeys())
        for (const ShortNameSet* set : sets)
            if (set->count(key)) return key;
    return std::nullopt;
}

} // namespace

namespace rom_source_kind {
const std::array<ROMSourceKind, caseCount>& allCases() {
    static const std::array<ROMSourceKind, caseCount> cases = {ROMSourceKind::local, ROMSourceKind::bramblecast};
    return cases;
}
std::string_view rawValue(ROMSourceKind kind) { return kSourceRaw[static_cast<std::size_t>(kind)]; }
std::optional<ROMSourceKind> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (kSourceRaw[i] == raw) return allCases()[i];
    return std::nullopt;
}
} // namespace rom_source_kind

namespace rom_compatibility_status {
const std::array<ROMCompatibilityStatus, caseCount>& allCases() {
    static const std::array<ROMCompatibilityStatus, caseCount> cases = {
        ROMCompatibilityStatus::untested, ROMCompatibilityStatus::playable, ROMCompatibilityStatus::issues,
        ROMCompatibilityStatus::broken};
    return cases;
}
std::string_view rawValue(ROMCompatibilityStatus status) { return kStatusRaw[static_cast<std::size_t>(status)]; }
std::optional<ROMCompatibilityStatus> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (kStatusRaw[i] == raw) return allCases()[i];
    return std::nullopt;
}
} // namespace rom_compatibility_status

// MARK: media files

std::string ROMMediaItem::id() const { return std::to_string(diskIndex) + ":" + relativePath; }

std::string ROMMediaItem::displayName() const {
    if (label) {
        std::string_view trimmed = record_support::trim_whitespace_and_newlines(*label);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    // Last path component, as a file-system path reads it: trailing slashes don't count.
    std::string_view path = relativePath;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// MARK: record

ROMItem ROMItem::make(std::string title, ConsoleKind console, std::string fileName, std::int64_t fileSize) {
    ROMItem item;
    item.id = UUID::random();
    item.title = std::move(title);
    item.console = console;
    item.fileName = std::move(fileName);
    item.importedAt = Date::now();
    item.fileSize = fileSize;
    return item;
}

std::array<std::string, 2> ROMItem::candidateNames() const {
    auto dot = fileName.rfind('.');
    return {dot == std::string::npos ? fileName : fileName.substr(0, dot), title};
}

std::array<std::string, 2> ROMItem::routingKeys() const {
    auto names = candidateNames();
    return {routing_key(names[0]), routing_key(names[1])};
}

std::optional<std::string> ROMItem::routedMAMEShortName() const {
    const ShortNameSet routed = MAMEArcadeRouting::routedShortNames();
    for (auto& key : routingKeys()) {
        // The set is known under MAME's newer name.
        if (key == "tektagtac1") return std::string("tektagtc1a");
        if (routed.count(key)) return key;
    }
    return std::nullopt;
}

std::optional<std::string> ROMItem::routedModel2ShortName() const {
    const std::array<const ShortNameSet*, 1> sets = {&Model2ArcadeRouting::model2ShortNames()};
    return firstRoutingKeyIn(*this, sets);
}

std::optional<std::string> ROMItem::routedModel3ShortName() const {
    const std::array<const ShortNameSet*, 1> sets = {&Model3ArcadeRouting::model3ShortNames()};
    return firstRoutingKeyIn(*this, sets);
}

std::optional<std::string> ROMItem::routedNaomiShortName() const {
    const std::array<const ShortNameSet*, 2> sets = {&NaomiArcadeRouting::naomiShortNames(),
                                                     &NaomiArcadeRouting::naomi2ShortNames()};
    return firstRoutingKeyIn(*this, sets);
}

bool ROMItem::usesMAMEMahjongControls() const {
    if (console != ConsoleKind::mame && console != ConsoleKind::cps) return false;
    if (inputProfile == InputProfileKind::mahjong) return true;
    auto routed = routedMAMEShortName();
    return routed && MAMEArcadeRouting::mameMahjongShortNames().count(*routed) > 0;
}

bool ROMItem::usesTekkenControls() const {
    if (console != ConsoleKind::mame) return false;
    auto routed = routedMAMEShortName();
    return routed && (startsWith(*routed, "tekken2") || startsWith(*routed, "tekken3") || startsWith(*routed, "tektagt"));
}

bool ROMItem::usesTekkenTagControls() const {
    if (console != ConsoleKind::mame) return false;
    auto routed = routedMAMEShortName();
    return routed && startsWith(*routed, "tektagt");
}

std::optional<DOSLaunchProfile> ROMItem::effectiveDOSLaunchProfile() const {
    return effective_dos_launch_profile(dosLaunchProfile, sourceGameID);
}

std::optional<PC98DOSLaunchProfile> ROMItem::effectivePC98DOSLaunchProfile() const {
    return effective_pc98_dos_launch_profile(console, pc98DOSLaunchProfile, sourceGameID);
}

// MARK: JSON

namespace {

template <class Node>
ROMSourceKind readSourceKind(const Node& j) {
    if (!j.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    auto parsed = rom_source_kind::fromRawValue(json_node::text(j));
    if (!parsed)
        throw JsonDecodingError("Cannot initialize ROMSourceKind from invalid String value " +
                                std::string(json_node::text(j)));
    return *parsed;
}

template <class Node>
ROMCompatibilityStatus readStatus(const Node& j) {
    if (!j.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    auto parsed = rom_compatibility_status::fromRawValue(json_node::text(j));
    if (!parsed)
        throw JsonDecodingError("Cannot initialize ROMCompatibilityStatus from invalid String value " +
                                std::string(json_node::text(j)));
    return *parsed;
}

// Writers put keys in increasing order, as every writer takes them.
template <class Out>
void writeMediaItem(Out& out, const ROMMediaItem& v) {
    out.beginObject();
    out.key("diskIndex");
    out.integer(v.diskIndex);
    out.optionalString("driveHint", v.driveHint);
    out.optionalString("label", v.label);
    out.key("relativePath");
    out.string(v.relativePath);
    out.key("role");
    out.string(v.role);
    out.endObject();
}

template <class Node>
ROMMediaItem readMediaItem(const Node& j) {
    json_field::requireObject(j, "ROMMediaItem");
    ROMMediaItem out;
    out.relativePath = json_field::string(j, "relativePath");
    out.role = json_field::string(j, "role");
    out.label = json_field::optionalString(j, "label");
    out.diskIndex = json_field::integer(j, "diskIndex");
    out.driveHint = json_field::optionalString(j, "driveHint");
    return out;
}

template <class Out>
void writeItem(Out& out, const ROMItem& v) {
    out.beginObject();
    out.optionalString("arcadeShortName", v.arcadeShortName);
    if (v.bramblecastLaunchCacheIdentity) {
        out.key("bramblecastLaunchCacheIdentity");
        write_json(out, *v.bramblecastLaunchCacheIdentity);
    }
    out.optionalString("bramblecastPreparedDirectory", v.bramblecastPreparedDirectory);
    out.optionalString("cachedCoverETag", v.cachedCoverETag);
    out.optionalString("cachedCoverFileName", v.cachedCoverFileName);
    out.optionalString("cachedCoverLastModified", v.cachedCoverLastModified);
    out.optionalString("cachedCoverSourceURL", v.cachedCoverSourceURL);
    out.key("compatibilityStatus");
    out.string(rom_compatibility_status::rawValue(v.compatibilityStatus));
    out.key("console");
    out.string(consoleForm(v.console));
    if (v.dosLaunchProfile) {
        out.key("dosLaunchProfile");
        write_json(out, *v.dosLaunchProfile);
    }
    out.key("fileName");
    out.string(v.fileName);
    out.key("fileSize");
    out.integer(v.fileSize);
    out.key("id");
    out.string(v.id.text());
    out.key("importedAt");
    out.number(v.importedAt.secondsSinceReferenceDate);
    if (v.inputProfile) {
        out.key("inputProfile");
        out.string(input_profile_kind::rawValue(*v.inputProfile));
    }
    out.key("isFavorite");
    out.boolean(v.isFavorite);
    writeOptionalDate(out, "lastPlayedAt", v.lastPlayedAt);
    writeOptionalDate(out, "lastSyncedAt", v.lastSyncedAt);
    out.key("mediaFiles");
    out.beginArray();
    for (const auto& m : v.mediaFiles) writeMediaItem(out, m);
    out.endArray();
    if (v.pc98DOSLaunchProfile) {
        out.key("pc98DOSLaunchProfile");
        write_json(out, *v.pc98DOSLaunchProfile);
    }
    out.optionalString("remoteCoverURL", v.remoteCoverURL);
    out.optionalInteger("remoteFileSize", v.remoteFileSize);
    out.optionalString("remoteSHA1", v.remoteSHA1);
    out.optionalInteger("sourceGameID", v.sourceGameID);
    out.key("sourceKind");
    out.string(rom_source_kind::rawValue(v.sourceKind));
    out.optionalString("sourceServerURL", v.sourceServerURL);
    out.key("title");
    out.string(v.title);
    out.endObject();
}

template <class Node>
ROMItem readItem(const Node& j) {
    json_field::requireObject(j, "ROMItem");
    ROMItem out;
    {
        const std::string text = json_field::string(j, "id");
        auto parsed = UUID::parse(text);
        if (!parsed) throw JsonDecodingError("Key 'id': Attempted to decode UUID from invalid UUID string.");
        out.id = *parsed;
    }
    out.title = json_field::string(j, "title");
    out.console = readConsole(json_field::required(j, "console"));
    out.fileName = json_field::string(j, "fileName");
    out.importedAt = readDate(j, "importedAt");
    out.fileSize = json_field::integer(j, "fileSize");
    out.lastPlayedAt = readOptionalDate(j, "lastPlayedAt");
    if (auto s = json_field::optional(j, "compatibilityStatus")) out.compatibilityStatus = readStatus(*s);
    if (auto f = json_field::optionalBoolean(j, "isFavorite")) out.isFavorite = *f;
    if (auto s = json_field::optional(j, "sourceKind")) out.sourceKind = readSourceKind(*s);
    out.sourceServerURL = json_field::optionalString(j, "sourceServerURL");
    out.sourceGameID = json_field::optionalInteger(j, "sourceGameID");
    out.remoteFileSize = json_field::optionalInteger(j, "remoteFileSize");
    out.remoteSHA1 = json_field::optionalString(j, "remoteSHA1");
    out.remoteCoverURL = json_field::optionalString(j, "remoteCoverURL");
    out.cachedCoverFileName = json_field::optionalString(j, "cachedCoverFileName");
    out.cachedCoverSourceURL = json_field::optionalString(j, "cachedCoverSourceURL");
    out.cachedCoverETag = json_field::optionalString(j, "cachedCoverETag");
    out.cachedCoverLastModified = json_field::optionalString(j, "cachedCoverLastModified");
    out.lastSyncedAt = readOptionalDate(j, "lastSyncedAt");
    if (auto p = json_field::optional(j, "inputProfile")) out.inputProfile = input_profile_kind_read_lenient(*p);
    if (auto identity = json_field::optional(j, "bramblecastLaunchCacheIdentity")) {
        // An unreadable identity only means the cached content must be checked again.
        try {
            BramblecastLaunchCacheIdentity read;
            from_json(*identity, read);
            out.bramblecastLaunchCacheIdentity = std::move(read);
        } catch (const std::exception&) {
            out.bramblecastLaunchCacheIdentity.reset();
        }
    }
    if (auto media = json_field::optional(j, "mediaFiles")) {
        if (!media->is_array())
            throw JsonDecodingError("Key 'mediaFiles': Expected to decode Array but found another type.");
        out.mediaFiles.reserve(media->size());
        for (const auto& element : *media) out.mediaFiles.push_back(readMediaItem(element));
    }
    if (auto p = json_field::optional(j, "pc98DOSLaunchProfile")) from_json(*p, out.pc98DOSLaunchProfile.emplace());
    if (auto p = json_field::optional(j, "dosLaunchProfile")) from_json(*p, out.dosLaunchProfile.emplace());
    out.bramblecastPreparedDirectory = json_field::optionalString(j, "bramblecastPreparedDirectory");
    out.arcadeShortName = json_field::optionalString(j, "arcadeShortName");
    return out;
}

// The index's records read in one pass over each record's members, in place of a lookup per field. A record
// it cannot read as a well-formed one (a missing, null or mistyped field, an unknown value) is read again by
// readItem, whose checks run in their own order: the error is the same, word for word.
class FastItemReader {
public:
    std::optional<ROMItem> read(const JsonValue& j) {
        if (!j.is_object()) return std::nullopt;
        ROMItem out;
        unsigned seen = 0;
        bool ok = true;
        try {
            j.forEachMember([&](std::string_view key, JsonValue v) {
                if (ok && !readMember(out, key, v, seen)) ok = false;
            });
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!ok || seen != kRequired) return std::nullopt;
        return out;
    }

private:
    enum : unsigned { kID = 1, kTitle = 2, kConsole = 4, kFileName = 8, kImportedAt = 16, kFileSize = 32 };
    static constexpr unsigned kRequired = 63;

    // Texts that repeat from record to record (the server's address) are kept once and copied from there.
    const std::string& intern(std::string_view text) {
        auto found = interned_.find(text);
        if (found == interned_.end()) found = interned_.emplace(std::string(text)).first;
        return *found;
    }
    static bool text(const JsonValue& v, std::string& out) {
        if (!v.is_string()) return false;
        out.assign(v.text());
        return true;
    }
    static bool optionalText(const JsonValue& v, std::optional<std::string>& out) {
        if (v.is_null()) return true;
        if (!v.is_string()) return false;
        out.emplace(v.text());
        return true;
    }
    bool internedText(const JsonValue& v, std::optional<std::string>& out) {
        if (v.is_null()) return true;
        if (!v.is_string()) return false;
        out.emplace(intern(v.text()));
        return true;
    }
    static bool integer(const JsonValue& v, std::int64_t& out) {
        if (v.is_number_unsigned()) {
            if (v.uint64() > static_cast<std::uint64_t>(INT64_MAX)) return false;
            out = static_cast<std::int64_t>(v.uint64());
            return true;
        }
        if (v.is_number_integer()) {
            out = v.int64();
            return true;
        }
        return false; // whole floats and the rest: readItem's rules
    }
    static bool optionalInteger(const JsonValue& v, std::optional<std::int64_t>& out) {
        if (v.is_null()) return true;
        std::int64_t n = 0;
        if (!integer(v, n)) return false;
        out = n;
        return true;
    }
    static bool optionalDate(const JsonValue& v, std::optional<Date>& out) {
        if (v.is_null()) return true;
        if (!v.is_number()) return false;
        out = Date{v.number()};
        return true;
    }

    bool readMember(ROMItem& out, std::string_view key, const JsonValue& v, unsigned& seen) {
        switch (key.size()) {
        case 2:
            if (key == "id") {
                if (!v.is_string()) return false;
                auto parsed = UUID::parse(std::string(v.text()));
                if (!parsed) return false;
                out.id = *parsed;
                seen |= kID;
                return true;
            }
            break;
        case 5:
            if (key == "title") {
                if (!text(v, out.title)) return false;
                seen |= kTitle;
                return true;
            }
            break;
        case 7:
            if (key == "console") {
                if (!v.is_string()) return false;
                auto kind = consoleOfForm(v.text());
                if (!kind) return false;
                out.console = *kind;
                seen |= kConsole;
                return true;
            }
            break;
        case 8:
            if (key == "fileName") {
                if (!text(v, out.fileName)) return false;
                seen |= kFileName;
                return true;
            }
            if (key == "fileSize") {
                if (!integer(v, out.fileSize)) return false;
                seen |= kFileSize;
                return true;
            }
            break;
        case 10:
            if (key == "importedAt") {
                if (!v.is_number()) return false;
                out.importedAt = Date{v.number()};
                seen |= kImportedAt;
                return true;
            }
            if (key == "isFavorite") {
                if (v.is_null()) return true;
                if (!v.is_boolean()) return false;
                out.isFavorite = v.boolean();
                return true;
            }
            if (key == "mediaFiles") {
                if (v.is_null()) return true;
                if (!v.is_array()) return false;
                out.mediaFiles.reserve(v.size());
                for (const auto& element : v) out.mediaFiles.push_back(readMediaItem(element));
                return true;
            }
            if (key == "remoteSHA1") return optionalText(v, out.remoteSHA1);
            if (key == "sourceKind") {
                if (!v.is_null()) out.sourceKind = readSourceKind(v);
                return true;
            }
            break;
        case 12:
            if (key == "lastPlayedAt") return optionalDate(v, out.lastPlayedAt);
            if (key == "lastSyncedAt") return optionalDate(v, out.lastSyncedAt);
            if (key == "inputProfile") {
                if (!v.is_null()) out.inputProfile = input_profile_kind_read_lenient(v);
                return true;
            }
            if (key == "sourceGameID") return optionalInteger(v, out.sourceGameID);
            break;
        default: break;
        }
        if (key == "compatibilityStatus") {
            if (!v.is_null()) out.compatibilityStatus = readStatus(v);
            return true;
        }
        if (key == "sourceServerURL") return internedText(v, out.sourceServerURL);
        if (key == "remoteFileSize") return optionalInteger(v, out.remoteFileSize);
        if (key == "remoteCoverURL") return optionalText(v, out.remoteCoverURL);
        if (key == "cachedCoverFileName") return optionalText(v, out.cachedCoverFileName);
        if (key == "cachedCoverSourceURL") return optionalText(v, out.cachedCoverSourceURL);
        if (key == "cachedCoverETag") return optionalText(v, out.cachedCoverETag);
        if (key == "cachedCoverLastModified") return optionalText(v, out.cachedCoverLastModified);
        if (key == "bramblecastPreparedDirectory") return optionalText(v, out.bramblecastPreparedDirectory);
        if (key == "arcadeShortName") return optionalText(v, out.arcadeShortName);
        if (key == "bramblecastLaunchCacheIdentity") {
            if (v.is_null()) return true;
            // An unreadable identity only means the cached content must be checked again.
            try {
                BramblecastLaunchCacheIdentity read;
                from_json(v, read);
                out.bramblecastLaunchCacheIdentity = std::move(read);
            } catch (const std::exception&) {
                out.bramblecastLaunchCacheIdentity.reset();
            }
            return true;
        }
        if (key == "pc98DOSLaunchProfile") {
            if (!v.is_null()) from_json(v, out.pc98DOSLaunchProfile.emplace());
            return true;
        }
        if (key == "dosLaunchProfile") {
            if (!v.is_null()) from_json(v, out.dosLaunchProfile.emplace());
            return true;
        }
        return true; // keys of no field are ignored, as readItem ignores them
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> interned_;
};

std::vector<ROMItem> readItems(const JsonValue& document) {
    if (!document.is_array()) throw JsonDecodingError("The library index is not a list.");
    std::vector<ROMItem> items;
    items.reserve(document.size());
    FastItemReader fast;
    std::size_t index = 0;
    for (const auto& element : document) {
        try {
            if (auto item = fast.read(element)) {
                items.push_back(std::move(*item));
            } else {
                items.push_back(readItem(element));
            }
        } catch (const JsonDecodingError& e) {
            throw JsonDecodingError("Index " + std::to_string(index) + ": " + e.description());
        }
        ++index;
    }
    return items;
}

} // namespace

void to_json(Json& j, const ROMSourceKind& kind) { j = std::string(rom_source_kind::rawValue(kind)); }
void from_json(const Json& j, ROMSourceKind& kind) { kind = readSourceKind(j); }

void to_json(Json& j, const ROMCompatibilityStatus& status) {
    j = std::string(rom_compatibility_status::rawValue(status));
}
void from_json(const Json& j, ROMCompatibilityStatus& status) { status = readStatus(j); }

void to_json(Json& j, const ROMMediaItem& v) {
    JsonTreeBuilder out(j);
    writeMediaItem(out, v);
}
void write_json(JsonWriter& out, const ROMMediaItem& v) { writeMediaItem(out, v); }
void write_json(JsonTreeBuilder& out, const ROMMediaItem& v) { writeMediaItem(out, v); }
void from_json(const Json& j, ROMMediaItem& v) { v = readMediaItem(j); }
void from_json(const JsonValue& j, ROMMediaItem& v) { v = readMediaItem(j); }

void to_json(Json& j, const ROMItem& v) {
    JsonTreeBuilder out(j);
    writeItem(out, v);
}
void write_json(JsonWriter& out, const ROMItem& v) { writeItem(out, v); }
void write_json(JsonTreeBuilder& out, const ROMItem& v) { writeItem(out, v); }
void from_json(const Json& j, ROMItem& v) { v = readItem(j); }
void from_json(const JsonValue& j, ROMItem& v) { v = readItem(j); }

Bytes encode_rom_items(const std::vector<ROMItem>& items) {
    JsonWriter out;
    out.reserve(items.size() * 1024 + 16);
    out.beginArray();
    for (const auto& item : items) writeItem(out, item);
    out.endArray();
    return out.takeBytes();
}

std::vector<ROMItem> decode_rom_items(const Bytes& bytes) {
    const JsonDocument document = JsonDocument::parse(bytes);
    return readItems(document.root());
}

} // namespace vestari

using vestari::record_support::hash_value;

namespace {
void hashDate(std::size_t& seed, const std::optional<vestari::Date>& d) {
    hash_value(seed, d.has_value());
    if (d) hash_value(seed, d->secondsSinceReferenceDate);
}
} // namespace

size_t std::hash<vestari::ROMMediaItem>::operator()(const vestari::ROMMediaItem& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.relativePath);
    hash_value(seed, v.role);
    hash_value(seed, v.label);
    hash_value(seed, v.diskIndex);
    hash_value(seed, v.driveHint);
    return seed;
}

size_t std::hash<vestari::ROMItem>::operator()(const vestari::ROMItem& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.id);
    hash_value(seed, v.title);
    hash_value(seed, v.console);
    hash_value(seed, v.fileName);
    hash_value(seed, v.importedAt.secondsSinceReferenceDate);
    hash_value(seed, v.fileSize);
    hashDate(seed, v.lastPlayedAt);
    hash_value(seed, v.compatibilityStatus);
    hash_value(seed, v.isFavorite);
    hash_value(seed, v.sourceKind);
    hash_value(seed, v.sourceServerURL);
    hash_value(seed, v.sourceGameID);
    hash_value(seed, v.remoteFileSize);
    hash_value(seed, v.remoteSHA1);
    hash_value(seed, v.remoteCoverURL);
    hash_value(seed, v.cachedCoverFileName);
    hash_value(seed, v.cachedCoverSourceURL);
    hash_value(seed, v.cachedCoverETag);
    hash_value(seed, v.cachedCoverLastModified);
    hashDate(seed, v.lastSyncedAt);
    hash_value(seed, v.inputProfile);
    hash_value(seed, v.bramblecastLaunchCacheIdentity);
    hash_value(seed, v.mediaFiles.size());
    for (const auto& m : v.mediaFiles) hash_value(seed, m);
    hash_value(seed, v.pc98DOSLaunchProfile);
    hash_value(seed, v.dosLaunchProfile);
    hash_value(seed, v.bramblecastPreparedDirectory);
    hash_value(seed, v.arcadeShortName);
    return seed;
}
