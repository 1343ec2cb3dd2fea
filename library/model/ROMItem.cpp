#include "library/model/ROMItem.h"

#include "library/model/ArcadeRouting.h"
#include "library/model/RecordSupport.h"

namespace vestari {
namespace {

constexpr std::array<std::string_view, rom_source_kind::caseCount> kSourceRaw = {"local", "bramblecast"};
constexpr std::array<std::string_view, rom_compatibility_status::caseCount> kStatusRaw = {
    "untested", "playable", "issues", "broken"};

void putOptional(Json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}
void putOptional(Json& j, const char* key, const std::optional<std::int64_t>& value) {
    if (value) j[key] = *value;
}
void putOptional(Json& j, const char* key, const std::optional<Date>& value) {
    if (value) j[key] = *value;
}

Date readDate(const Json& j, const char* key) {
    try {
        return json_field::required(j, key).get<Date>();
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string("Key '") + key + "': " + e.description());
    }
}
std::optional<Date> readOptionalDate(const Json& j, const char* key) {
    if (!json_field::optional(j, key)) return std::nullopt;
    return readDate(j, key);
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

void to_json(Json& j, const ROMSourceKind& kind) { j = std::string(rom_source_kind::rawValue(kind)); }
void from_json(const Json& j, ROMSourceKind& kind) {
    if (!j.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    auto parsed = rom_source_kind::fromRawValue(j.get_ref<const std::string&>());
    if (!parsed)
        throw JsonDecodingError("Cannot initialize ROMSourceKind from invalid String value " + j.get<std::string>());
    kind = *parsed;
}

void to_json(Json& j, const ROMCompatibilityStatus& status) {
    j = std::string(rom_compatibility_status::rawValue(status));
}
void from_json(const Json& j, ROMCompatibilityStatus& status) {
    if (!j.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    auto parsed = rom_compatibility_status::fromRawValue(j.get_ref<const std::string&>());
    if (!parsed)
        throw JsonDecodingError("Cannot initialize ROMCompatibilityStatus from invalid String value " +
                                j.get<std::string>());
    status = *parsed;
}

void to_json(Json& j, const ROMMediaItem& v) {
    j = Json::object();
    j["relativePath"] = v.relativePath;
    j["role"] = v.role;
    putOptional(j, "label", v.label);
    j["diskIndex"] = v.diskIndex;
    putOptional(j, "driveHint", v.driveHint);
}

void from_json(const Json& j, ROMMediaItem& v) {
    json_field::requireObject(j, "ROMMediaItem");
    ROMMediaItem out;
    out.relativePath = json_field::string(j, "relativePath");
    out.role = json_field::string(j, "role");
    out.label = json_field::optionalString(j, "label");
    out.diskIndex = json_field::integer(j, "diskIndex");
    out.driveHint = json_field::optionalString(j, "driveHint");
    v = std::move(out);
}

void to_json(Json& j, const ROMItem& v) {
    j = Json::object();
    j["id"] = v.id;
    j["title"] = v.title;
    j["console"] = v.console;
    j["fileName"] = v.fileName;
    j["importedAt"] = v.importedAt;
    j["fileSize"] = v.fileSize;
    putOptional(j, "lastPlayedAt", v.lastPlayedAt);
    j["compatibilityStatus"] = v.compatibilityStatus;
    j["isFavorite"] = v.isFavorite;
    j["sourceKind"] = v.sourceKind;
    putOptional(j, "sourceServerURL", v.sourceServerURL);
    putOptional(j, "sourceGameID", v.sourceGameID);
    putOptional(j, "remoteFileSize", v.remoteFileSize);
    putOptional(j, "remoteSHA1", v.remoteSHA1);
    putOptional(j, "remoteCoverURL", v.remoteCoverURL);
    putOptional(j, "cachedCoverFileName", v.cachedCoverFileName);
    putOptional(j, "cachedCoverSourceURL", v.cachedCoverSourceURL);
    putOptional(j, "cachedCoverETag", v.cachedCoverETag);
    putOptional(j, "cachedCoverLastModified", v.cachedCoverLastModified);
    putOptional(j, "lastSyncedAt", v.lastSyncedAt);
    if (v.inputProfile) j["inputProfile"] = *v.inputProfile;
    if (v.bramblecastLaunchCacheIdentity) j["bramblecastLaunchCacheIdentity"] = *v.bramblecastLaunchCacheIdentity;
    Json media = Json::array();
    for (const auto& m : v.mediaFiles) media.push_back(m);
    j["mediaFiles"] = std::move(media);
    if (v.pc98DOSLaunchProfile) j["pc98DOSLaunchProfile"] = *v.pc98DOSLaunchProfile;
    if (v.dosLaunchProfile) j["dosLaunchProfile"] = *v.dosLaunchProfile;
    putOptional(j, "bramblecastPreparedDirectory", v.bramblecastPreparedDirectory);
    putOptional(j, "arcadeShortName", v.arcadeShortName);
}

void from_json(const Json& j, ROMItem& v) {
    json_field::requireObject(j, "ROMItem");
    ROMItem out;
    {
        const std::string text = json_field::string(j, "id");
        auto parsed = UUID::parse(text);
        if (!parsed) throw JsonDecodingError("Key 'id': Attempted to decode UUID from invalid UUID string.");
        out.id = *parsed;
    }
    out.title = json_field::string(j, "title");
    out.console = json_field::required(j, "console").get<ConsoleKind>();
    out.fileName = json_field::string(j, "fileName");
    out.importedAt = readDate(j, "importedAt");
    out.fileSize = json_field::integer(j, "fileSize");
    out.lastPlayedAt = readOptionalDate(j, "lastPlayedAt");
    if (auto s = json_field::optional(j, "compatibilityStatus")) out.compatibilityStatus = s->get<ROMCompatibilityStatus>();
    if (auto f = json_field::optionalBoolean(j, "isFavorite")) out.isFavorite = *f;
    if (auto s = json_field::optional(j, "sourceKind")) out.sourceKind = s->get<ROMSourceKind>();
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
            out.bramblecastLaunchCacheIdentity = identity->get<BramblecastLaunchCacheIdentity>();
        } catch (const std::exception&) {
            out.bramblecastLaunchCacheIdentity.reset();
        }
    }
    if (auto media = json_field::optional(j, "mediaFiles")) {
        if (!media->is_array())
            throw JsonDecodingError("Key 'mediaFiles': Expected to decode Array but found another type.");
        out.mediaFiles.reserve(media->size());
        for (const auto& element : *media) out.mediaFiles.push_back(element.get<ROMMediaItem>());
    }
    if (auto p = json_field::optional(j, "pc98DOSLaunchProfile")) out.pc98DOSLaunchProfile = p->get<PC98DOSLaunchProfile>();
    if (auto p = json_field::optional(j, "dosLaunchProfile")) out.dosLaunchProfile = p->get<DOSLaunchProfile>();
    out.bramblecastPreparedDirectory = json_field::optionalString(j, "bramblecastPreparedDirectory");
    out.arcadeShortName = json_field::optionalString(j, "arcadeShortName");
    v = std::move(out);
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
