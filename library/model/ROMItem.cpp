/*
 * Turns library records into JSON and back, and works out a record's names, arcade set and
 * controls. encode_rom_items writes through writeItem. decode_rom_items first lets
 * DirectIndexReader take the whole document; if that declines, the text is parsed into a
 * JsonDocument and FastItemReader takes it record by record, with readItem rereading what it turns
 * down and supplying the errors. The readers must agree on every field, so a new one belongs in
 * writeItem, readItem, both fast readers and the hash. The spare simdjson parser is state shared
 * between loads, guarded by a mutex.
 */
#include "library/model/ROMItem.h"

#include <simdjson.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "library/model/ArcadeRouting.h"
#include "library/model/RecordSupport.h"
#include "platform/JsonReader.h"

namespace vestari {
namespace {

// The position in this table is the enum's value: rawValue indexes with it, and fromRawValue pairs
// it with allCases. The same holds for kStatusRaw, so the order of table, enum and case list must
// change together.
constexpr std::array<std::string_view, rom_source_kind::caseCount> kSourceRaw = {"local", "bramblecast"};
constexpr std::array<std::string_view, rom_compatibility_status::caseCount> kStatusRaw = {
    "untested", "playable", "issues", "broken"};

// Works on a Json tree node as well as on a JsonValue. A decoding error is thrown again with the
// key in front, so the message says which of a record's dates was wrong.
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

// The date is written as a bare number of seconds, which the readers wrap in a Date again. A
// missing date writes no key at all.
template <class Out>
void writeOptionalDate(Out& out, std::string_view key, const std::optional<Date>& value) {
    if (value) {
        out.key(key);
        out.number(value->secondsSinceReferenceDate);
    }
}

// The platform's JSON form comes from its own to_json; worked out once per platform.
std::string_view consoleForm(ConsoleKind console) {
    // A function-local static is built once, even with several threads, and lives to the end of
    // the program, so the returned view stays valid.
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
    // Only forms that read back to the kind they came from are listed. If two kinds shared one
    // form, the kind the platform's own reader picks would be the one kept, so this shortcut
    // cannot disagree with that reader.
    static const auto forms = [] {
        std::vector<std::pair<std::string, ConsoleKind>> table;
        for (ConsoleKind kind : console_kind::allCases()) {
            std::string form(consoleForm(kind));
            if (Json(form).get<ConsoleKind>() == kind) table.emplace_back(std::move(form), kind);
        }
        return table;
    }();
    // The keys are views into the strings of forms, so forms must be complete before this is built
    // and must not change afterwards; a vector that grew could move its strings away from the
    // views.
    static const auto byForm = [] {
        std::unordered_map<std::string_view, ConsoleKind> table;
        for (const auto& [form, kind] : forms) table.emplace(form, kind);
        return table;
    }();
    auto found = byForm.find(text);
    if (found == byForm.end()) return std::nullopt;
    return found->second;
}

// UUID::parse's rules (36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case), with one
// table look-up a digit: every record of the index has an id.
bool parse_uuid_text(std::string_view s, UUID& out) {
    // Built at compile time. Characters that are not hexadecimal digits map to -1, whose sign bit
    // the loop below collects.
    static constexpr auto digits = [] {
        std::array<std::int8_t, 256> table{};
        for (auto& value : table) value = -1;
        for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
        return table;
    }();
    // Where each byte's two digits start, with the hyphens stepped over: byte 3 is at 6 and 7,
    // byte 4 at 9 and 10.
    static constexpr std::array<std::uint8_t, 16> at = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    // The length is tested first, so the fixed positions that follow, up to 35, are all inside the
    // text.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::array<std::uint8_t, 16> bytes{};
    int bad = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = digits[static_cast<unsigned char>(s[at[i]])];
        const int lo = digits[static_cast<unsigned char>(s[at[i] + 1])];
        // Digits are 0 to 15, so bad stays non-negative until a -1 is mixed in, and then stays
        // negative. One test after the loop replaces 32 tests inside it.
        bad |= hi | lo;
        // The text "7f" gives 7 << 4 | 15 = 127. The masks keep the shift non-negative for a bad
        // digit, whose byte is thrown away anyway.
        bytes[i] = static_cast<std::uint8_t>((hi & 15) << 4 | (lo & 15));
    }
    if (bad < 0) return false;
    // out is assigned only after the whole text has passed, so a failure leaves it as it was.
    out = UUID(bytes);
    return true;
}
// The table answers the usual forms. Anything else, whether not a string or an unknown text, is
// built into a Json value so that the platform's own reader decides and words the error.
ConsoleKind readConsole(const JsonValue& value) {
    if (value.is_string())
        if (auto kind = consoleOfForm(value.text())) return *kind;
    return value.materialize().get<ConsoleKind>();
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

template <class Sets>
std::optional<std::string> firstRoutingKeyIn(const ROMItem& item, const Sets& sets) {
    // Keys are the outer loop, so the file name's key is tried against all sets before the
    // title's. A file name found in the second set wins over a title found in the first.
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
// The match is exact, case included; an unknown text gives none, and the caller chooses whether
// that is an error.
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

// media files

std::string ROMMediaItem::id() const { return std::to_string(diskIndex) + ":" + relativePath; }

std::string ROMMediaItem::displayName() const {
    // A label of nothing but white space counts as no label, and the name then comes from the
    // path.
    if (label) {
        std::string_view trimmed = record_support::trim_whitespace_and_newlines(*label);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    // Last path component, as a file-system path reads it: trailing slashes don't count.
    std::string_view path = relativePath;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop stops at one character, so a path made only of slashes ends up here as "/", which
    // has no component to cut out.
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    // "discs/game.cue/" has become "discs/game.cue" by now and gives "game.cue"; a path without a
    // slash is returned whole.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// record

ROMItem ROMItem::make(std::string title, ConsoleKind console, std::string fileName, std::int64_t fileSize) {
    // Fills in a new random id and the present time. The file itself is not opened, so fileSize is
    // the caller's figure, and the fields not set here keep the defaults of ROMItem.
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
    // Only the last extension is cut: "game.v2.zip" gives "game.v2", and a name without a dot
    // stays whole. The file name comes before the title, an order the routing functions rely on.
    auto dot = fileName.rfind('.');
    return {dot == std::string::npos ? fileName : fileName.substr(0, dot), title};
}

std::array<std::string, 2> ROMItem::routingKeys() const {
    // Both names go through routing_key, so the sets are searched with keys and not with the raw
    // names.
    auto names = candidateNames();
    return {routing_key(names[0]), routing_key(names[1])};
}

std::optional<std::string> ROMItem::routedMAMEShortName() const {
    const ShortNameSet routed = MAMEArcadeRouting::routedShortNames();
    // The file name's key is tried before the title's, and the first one that is routed ends the
    // search.
    for (auto& key : routingKeys()) {
        // The set is known under MAME's newer name.
        if (key == "tektagtac1") return std::string("tektagtc1a");
        // The renamed set above is returned without asking whether routed holds it; other keys
        // must be members.
        if (routed.count(key)) return key;
    }
    return std::nullopt;
}

std::optional<std::string> ROMItem::routedModel2ShortName() const {
    // Wrapped in an array of one so that it can share firstRoutingKeyIn with the systems that have
    // several sets.
    const std::array<const ShortNameSet*, 1> sets = {&Model2ArcadeRouting::model2ShortNames()};
    return firstRoutingKeyIn(*this, sets);
}

std::optional<std::string> ROMItem::routedModel3ShortName() const {
    const std::array<const ShortNameSet*, 1> sets = {&Model3ArcadeRouting::model3ShortNames()};
    return firstRoutingKeyIn(*this, sets);
}

std::optional<std::string> ROMItem::routedNaomiShortName() const {
    // The sets of both Naomi generations count alike, and the returned name does not tell which of
    // them matched.
    const std::array<const ShortNameSet*, 2> sets = {&NaomiArcadeRouting::naomiShortNames(),
                                                     &NaomiArcadeRouting::naomi2ShortNames()};
    return firstRoutingKeyIn(*this, sets);
}

bool ROMItem::usesMAMEMahjongControls() const {
    // The CPS platform is let in next to MAME here, unlike in the Tekken checks below.
    if (console != ConsoleKind::mame && console != ConsoleKind::cps) return false;
    // A profile set on the record decides at once, so even a game that routes nowhere can have
    // mahjong controls.
    if (inputProfile == InputProfileKind::mahjong) return true;
    auto routed = routedMAMEShortName();
    return routed && MAMEArcadeRouting::mameMahjongShortNames().count(*routed) > 0;
}

bool ROMItem::usesTekkenControls() const {
    if (console != ConsoleKind::mame) return false;
    auto routed = routedMAMEShortName();
    // Prefixes are compared so that regional and revised sets count too: "tekken3" also covers
    // names that go on after it. The name "tekken" alone matches none of the three.
    return routed && (startsWith(*routed, "tekken2") || startsWith(*routed, "tekken3") || startsWith(*routed, "tektagt"));
}

bool ROMItem::usesTekkenTagControls() const {
    if (console != ConsoleKind::mame) return false;
    auto routed = routedMAMEShortName();
    // A narrower test than usesTekkenControls: whatever passes here passes there as well, so a
    // caller that tells the two apart must ask this one first.
    return routed && startsWith(*routed, "tektagt");
}

std::optional<DOSLaunchProfile> ROMItem::effectiveDOSLaunchProfile() const {
    // The stored profile is handed over together with the source game's id, so the result can
    // differ from the dosLaunchProfile field. Code that launches a game should ask here and not
    // read the field.
    return effective_dos_launch_profile(dosLaunchProfile, sourceGameID);
}

std::optional<PC98DOSLaunchProfile> ROMItem::effectivePC98DOSLaunchProfile() const {
    return effective_pc98_dos_launch_profile(console, pc98DOSLaunchProfile, sourceGameID);
}

// JSON

namespace {

// Unlike the lenient input profile, an unknown text is an error and not a default. The fast
// readers depend on that: they hand such a record on, and the message comes from here.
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
    // One body serves both JsonWriter and JsonTreeBuilder, so the text form and the tree form
    // cannot drift apart. A new key has to go to its alphabetical place.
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

// The path, the role and the disk index are required. The order of the reads decides which error
// is reported when several fields are wrong.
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

// The one description of a record's JSON form, for text and tree alike. The keys are in
// alphabetical order, so a new field goes where its name sorts and not at the end.
template <class Out>
void writeItem(Out& out, const ROMItem& v) {
    out.beginObject();
    out.optionalString("arcadeShortName", v.arcadeShortName);
    // The nested objects are left out altogether when the record has none; no null is written for
    // them.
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
    // Written even when the list is empty, as an empty array.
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

// The reference reader, whose rules and messages the faster ones fall back on. Fields are checked
// from top to bottom, so a record with a bad id and a bad title reports the id. Moving a read
// changes which error the user sees.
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
    // From here on a field may be absent, and the member then keeps the default it has in ROMItem.
    // A value that is present but unknown still throws.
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
            // Read into a local first and moved over only when complete, so a failure halfway
            // leaves no partly filled identity in the record.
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
        // Known in advance, the size lets the list be allocated once.
        out.mediaFiles.reserve(media->size());
        for (const auto& element : *media) out.mediaFiles.push_back(readMediaItem(element));
    }
    // emplace makes an empty profile and from_json fills it in place. An error here goes on to the
    // caller and fails the record, unlike one in the launch-cache identity.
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
    // Gives none for a record that needs the slow path and throws no decoding error of its own.
    // out is local, so whatever was filled in before a refusal is dropped with it.
    std::optional<ROMItem> read(const JsonValue& j) {
        if (!j.is_object()) return std::nullopt;
        ROMItem out;
        unsigned seen = 0;
        bool ok = true;
        try {
            j.forEachMember([&](std::string_view key, JsonValue v) {
                // The walk cannot be stopped from inside, so after the first refusal the remaining
                // members are passed over unread.
                if (ok && !readMember(out, key, v, seen)) ok = false;
            });
        } catch (const std::exception&) {
            // Helpers such as readSourceKind and readMediaItem throw on bad values. Their error is
            // dropped here because readItem meets the same value again and reports it in its
            // proper order.
            return std::nullopt;
        }
        // Only the six required fields set bits, so equality with 63 means that all of them were
        // present: 1 + 2 + 4 + 8 + 16 + 32. A record without a title ends at 61 and goes to
        // readItem.
        if (!ok || seen != kRequired) return std::nullopt;
        return out;
    }

private:
    enum : unsigned { kID = 1, kTitle = 2, kConsole = 4, kFileName = 8, kImportedAt = 16, kFileSize = 32 };
    static constexpr unsigned kRequired = 63;

    // Texts that repeat from record to record (the server's address) are kept once and copied from there.
    const std::string& intern(std::string_view text) {
        // The set can be searched with a view, so a text that is already known costs no temporary
        // string.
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
        // Null counts as read and leaves the optional empty, while another type makes the whole
        // record take the slow path. The other optional readers here treat null the same way.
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
            // 9223372036854775807 is the largest value that fits; one more is left to readItem
            // instead of wrapping to a negative number.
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
        // Read into a local, so out stays empty unless the number is accepted.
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

    // Returns false for a value it will not judge, which sends the whole record to readItem. The
    // key's length picks the few names worth comparing, and a key that matches none of them leaves
    // the switch for the comparisons after it.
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
                // A text that is not in the table may still be one the platform's own reader
                // accepts, so it is handed on and not called wrong.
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
                // Null leaves the default of ROMItem standing, just as a missing key does.
                if (v.is_null()) return true;
                if (!v.is_boolean()) return false;
                out.isFavorite = v.boolean();
                return true;
            }
            if (key == "mediaFiles") {
                if (v.is_null()) return true;
                if (!v.is_array()) return false;
                out.mediaFiles.reserve(v.size());
                // A media item that cannot be read throws, and read turns that into a refusal of
                // the whole record.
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
        // The longer keys are compared one after another, since their lengths have no case above.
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
                // An inner catch is needed: without it the one in read would send the record to
                // the slow path merely because its cache identity is unreadable.
                from_json(v, read);
                out.bramblecastLaunchCacheIdentity = std::move(read);
            } catch (const std::exception&) {
                out.bramblecastLaunchCacheIdentity.reset();
            }
            return true;
        }
        if (key == "pc98DOSLaunchProfile") {
            // The profile is made before it is filled; if from_json throws, the half-filled one
            // goes away with the record.
            if (!v.is_null()) from_json(v, out.pc98DOSLaunchProfile.emplace());
            return true;
        }
        if (key == "dosLaunchProfile") {
            if (!v.is_null()) from_json(v, out.dosLaunchProfile.emplace());
            return true;
        }
        return true; // keys of no field are ignored, as readItem ignores them
    }

    // is_transparent, here and in equal_to<>, is what lets find take a string_view. Strings and
    // views of equal text hash alike, so both meet the same entry.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Elements of an unordered_set stay in place when it rehashes, so the reference from intern
    // stays valid. The set lives as long as the reader, which is one load of the index.
    std::unordered_set<std::string, Hash, std::equal_to<>> interned_;
};

// The index's common form read straight from simdjson's DOM into items, nested records included, with no
// table or tree between. Only a text it can take whole is read this way: anything in doubt (a byte-order mark,
// a "-0", a repeated key, a whole float where an integer belongs, a record that is not well formed, a text
// simdjson refuses) sends the whole document the table's way, whose rules and error texts are the ones that
// count. The launch-cache identity alone may be unreadable without doubt: the record then holds none, as the
// field-by-field reader has it.
class DirectIndexReader {
public:
    // Thrown from any depth to give up the direct reading. It is not a std::exception, so read has
    // a catch clause of its own for it.
    struct Doubt {};

    // None means "read it the other way", not that the text is invalid. The views simdjson hands
    // out point into the parser, so everything kept is copied into the items before the parser is
    // given back.
    static std::optional<std::vector<ROMItem>> read(const Bytes& bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // simdjson takes documents of less than 4 GiB.
        if (text.empty() || text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        // 0xEF is the first byte of a UTF-8 byte-order mark, and no JSON value can begin with it.
        if (static_cast<unsigned char>(text[0]) == 0xEF || json_may_hold_negative_zero(text)) return std::nullopt;
        auto parser = takeParser(text.size());
        if (!parser) return std::nullopt;
        // The destructor hands the parser back on each way out below, failures and exceptions
        // included.
        struct Give {
            std::unique_ptr<simdjson::dom::parser>& p;
            ~Give() { giveParser(std::move(p)); }
        } give{parser};
        // A text read from a file comes with simdjson's padding behind it (readFile leaves it): parsed where it
        // lies, not copied whole first. Only that the bytes can be read counts, not what they hold.
        const bool padded = bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING;
        simdjson::dom::element root;
        // simdjson reads in blocks and may look past the end of the text. When the buffer has no
        // spare room behind it, the third argument makes the parser work on a padded copy.
        if (parser->parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
        simdjson::dom::array records;
        if (root.get_array().get(records) != simdjson::SUCCESS) return std::nullopt;
        try {
            std::vector<ROMItem> items;
            // Allocated up front so that the records already read need not be moved while the list
            // grows.
            items.reserve(records.size());
            // Each record is read where it is kept: a moved record costs as much as a small one read.
            for (simdjson::dom::element record : records) item(record, items.emplace_back());
            return items;
        } catch (const Doubt&) {
        } catch (const std::exception&) {
        }
        // Both catches end here, and the items read so far are dropped: a single doubtful record
        // sends back the whole document.
        return std::nullopt;
    }

private:
    using Element = simdjson::dom::element;
    using Type = simdjson::dom::element_type;

    // noreturn lets the switches below end in doubt() without a value to return.
    [[noreturn]] static void doubt() { throw Doubt{}; }

    // Its buffers are large and fresh memory costs a page fault a page: one parser waits for the next index.
    // Only one of a modest index: a parser for a huge one (some 15 bytes a byte of text) would stay resident for
    // a load that comes once a start.
    static constexpr std::size_t kSpareParserCapacity = 16 * 1024 * 1024;
    // Kept on the heap and not destroyed at exit, like the spare parser it guards, so a load that
    // is still running while the program shuts down finds both intact.
    static std::mutex& poolMutex() {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::unique_ptr<simdjson::dom::parser>& spare() {
        static auto* p = new std::unique_ptr<simdjson::dom::parser>;
        return *p;
    }
    static std::unique_ptr<simdjson::dom::parser> takeParser(std::size_t size) {
        std::unique_ptr<simdjson::dom::parser> parser;
        {
            // The lock covers just the hand-over. Moving out leaves the spare empty, so a second
            // load at the same time makes its own parser and neither waits for the other's
            // parsing.
            std::lock_guard lock(poolMutex());
            parser = std::move(spare());
        }
        if (!parser) parser = std::make_unique<simdjson::dom::parser>();
        const std::size_t capacity = std::max<std::size_t>(size, 64);
        // A reused parser that is already large enough keeps its buffers. If the allocation fails,
        // the result is null and read falls back to the other path.
        if (parser->capacity() < capacity &&
            parser->allocate(capacity, simdjson::DEFAULT_MAX_DEPTH) != simdjson::SUCCESS)
            return nullptr;
        return parser;
    }
    static void giveParser(std::unique_ptr<simdjson::dom::parser> parser) {
        // Capacity is counted in bytes of text, so a parser that served an index of more than 16
        // MiB is freed here.
        if (!parser || parser->capacity() > kSpareParserCapacity) return;
        std::lock_guard lock(poolMutex());
        // If two loads overlapped, the parser returned last replaces the one that was waiting.
        spare() = std::move(parser);
    }

    // A key against a literal: a compare of known length, which the compiler does in a few loads.
    template <std::size_t N>
    static bool is(std::string_view key, const char (&literal)[N]) {
        // N includes the literal's terminating zero: "id" has N = 3 and is compared over 2 bytes.
        // The length test comes first, so memcmp stays inside the key.
        return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
    }

    // Known keys, each a bit: a second sight of one is a repeated key.
    static void see(unsigned& seen, unsigned bit) {
        // The table's reader has its own rule for which of two equal keys counts. Rather than copy
        // that rule, the document is left to it.
        if (seen & bit) doubt();
        seen |= bit;
    }

    // Throws on null as well, so callers test optional fields for null first. arrayOf and text
    // behave the same way.
    static simdjson::dom::object objectOf(Element v) {
        simdjson::dom::object out;
        if (v.get_object().get(out) != simdjson::SUCCESS) doubt();
        return out;
    }
    static simdjson::dom::array arrayOf(Element v) {
        simdjson::dom::array out;
        if (v.get_array().get(out) != simdjson::SUCCESS) doubt();
        return out;
    }
    static std::string_view text(Element v) {
        std::string_view out;
        if (v.get_string().get(out) != simdjson::SUCCESS) doubt();
        return out;
    }
    // Optional fields start as none and are seen once: null leaves them so.
    static void optionalText(Element v, std::optional<std::string>& out) {
        if (!v.is_null()) out.emplace(text(v));
    }
    static std::int64_t integer(Element v) {
        switch (v.type()) {
        case Type::INT64: return v.get_int64().value_unsafe();
        case Type::UINT64: {
            const std::uint64_t u = v.get_uint64().value_unsafe();
            // simdjson reports UINT64 for values too large for a signed integer, and those cannot
            // be stored in the record.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) doubt();
            return static_cast<std::int64_t>(u);
        }
        default: doubt(); // whole floats and the rest: the table's rules
        }
    }
    static std::optional<std::int64_t> optionalInteger(Element v) {
        if (v.is_null()) return std::nullopt;
        return integer(v);
    }
    // Dates may be written as whole numbers, so all three number types are accepted here, unlike
    // in integer.
    static double number(Element v) {
        switch (v.type()) {
        case Type::INT64: return static_cast<double>(v.get_int64().value_unsafe());
        case Type::UINT64: return static_cast<double>(v.get_uint64().value_unsafe());
        case Type::DOUBLE: return v.get_double().value_unsafe();
        default: doubt();
        }
    }
    static std::optional<Date> optionalDate(Element v) {
        if (v.is_null()) return std::nullopt;
        return Date{number(v)};
    }
    static void stringArray(Element v, std::vector<std::string>& out) {
        const simdjson::dom::array elements = arrayOf(v);
        out.reserve(elements.size());
        // An element that is not a string, null included, raises doubt; entries are not skipped.
        for (Element element : elements) out.emplace_back(text(element));
    }

    // Fills an element already placed in the list. Each known key has its own bit, and keys of no
    // field are passed over without one.
    static void mediaItem(Element j, ROMMediaItem& out) {
        unsigned seen = 0;
        for (auto field : objectOf(j)) {
            const std::string_view key = field.key;
            const Element v = field.value;
            if (is(key, "relativePath")) see(seen, 1), out.relativePath = text(v);
            else if (is(key, "role")) see(seen, 2), out.role = text(v);
            else if (is(key, "diskIndex")) see(seen, 4), out.diskIndex = integer(v);
            else if (is(key, "label")) see(seen, 8), optionalText(v, out.label);
            else if (is(key, "driveHint")) see(seen, 16), optionalText(v, out.driveHint);
        }
        // The lowest three bits stand for the path, the role and the disk index, which are
        // required; the label and the drive hint may be missing.
        if ((seen & 7) != 7) doubt();
    }

    // The launch-cache identity as leniently as the record's reader takes it: one it cannot read is none. A value
    // of the wrong kind makes it unreadable, but every member is still looked at: a repeated key or a whole float
    // could make the tree's reading another one.
    static std::optional<BramblecastLaunchCacheIdentity> identity(Element j) {
        simdjson::dom::object object;
        // Anything but an object gives none without raising doubt, since the reader it stands in
        // for would also end up with no identity.
        if (j.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
        BramblecastLaunchCacheIdentity out;
        unsigned seen = 0;
        bool readable = true;
        // On failure it clears the flag and returns an empty view. The loop can then go on, and
        // the emptiness does no harm because an unreadable identity is discarded at the end.
        const auto requiredText = [&](Element v) {
            std::string_view s;
            if (v.get_string().get(s) != simdjson::SUCCESS) readable = false; // null included
            return s;
        };
        const auto optionalString = [&](Element v, std::optional<std::string>& into) {
            if (v.is_null()) return;
            std::string_view s;
            if (v.get_string().get(s) != simdjson::SUCCESS) readable = false;
            else into.emplace(s);
        };
        for (auto field : object) {
            const std::string_view key = field.key;
            const Element v = field.value;
            if (is(key, "mode")) {
                see(seen, 1);
                const std::string_view mode = requiredText(v);
                // An unknown mode makes the identity unreadable, but it does not cast doubt on the
                // record around it.
                if (auto parsed = BramblecastLaunchCacheIdentity::modeFromRawValue(mode)) out.mode = *parsed;
                else readable = false;
            } else if (is(key, "manifestDigest")) {
                see(seen, 2);
                out.manifestDigest = requiredText(v);
            } else if (is(key, "launchProfileId")) {
                see(seen, 4);
                optionalString(v, out.launchProfileId);
            } else if (is(key, "profileRevision")) {
                see(seen, 8);
                // Three outcomes are kept apart: null leaves the revision empty, a wrong type or
                // too large a number spoils only the identity, and a floating-point number sends
                // the whole document to the other path.
                switch (v.type()) {
                case Type::NULL_VALUE: break;
                case Type::INT64: out.profileRevision = v.get_int64().value_unsafe(); break;
                case Type::UINT64: {
                    const std::uint64_t u = v.get_uint64().value_unsafe();
                    if (u > static_cast<std::uint64_t>(INT64_MAX)) readable = false;
                    else out.profileRevision = static_cast<std::int64_t>(u);
                    break;
                }
                case Type::DOUBLE: doubt(); // a whole one reads as an integer: the table's rules
                default: readable = false;
                }
            } else if (is(key, "runtimeId")) {
                see(seen, 16);
                optionalString(v, out.runtimeId);
            } else if (is(key, "runtimeVersion")) {
                see(seen, 32);
                optionalString(v, out.runtimeVersion);
            } else if (is(key, "runtimeContentSet")) {
                see(seen, 64);
                optionalString(v, out.runtimeContentSet);
            } else if (is(key, "runtimeCoreId")) {
                see(seen, 128);
                optionalString(v, out.runtimeCoreId);
            } else if (is(key, "runtimeCoreSha256")) {
                see(seen, 256);
                optionalString(v, out.runtimeCoreSha256);
            }
        }
        // Bits 1 and 2 stand for the mode and the manifest digest, the two members an identity
        // cannot do without.
        if (!readable || (seen & 3) != 3) return std::nullopt;
        return out;
    }

    static void candidate(Element j, DOSLaunchCandidate& out) {
        unsigned seen = 0;
        for (auto field : objectOf(j)) {
            const std::string_view key = field.key;
            if (is(key, "path")) see(seen, 1), out.path = text(field.value);
            else if (is(key, "kind")) see(seen, 2), out.kind = text(field.value);
        }
        // Path and kind are both required, and no other key sets a bit, so the value must be
        // exactly 1 + 2.
        if (seen != 3) doubt();
    }

    // No member is required, so an empty object gives a profile with its default values. The bits
    // serve only to notice repeated keys.
    static void dosProfile(Element j, DOSLaunchProfile& out) {
        unsigned seen = 0;
        for (auto field : objectOf(j)) {
            const std::string_view key = field.key;
            const Element v = field.value;
            if (is(key, "entryFile")) {
                see(seen, 1);
                optionalText(v, out.entryFile);
            } else if (is(key, "arguments")) {
                see(seen, 2);
                if (!v.is_null()) stringArray(v, out.arguments);
            } else if (is(key, "candidates")) {
                see(seen, 4);
                if (!v.is_null()) {
                    const simdjson::dom::array elements = arrayOf(v);
                    out.candidates.reserve(elements.size());
                    // The candidate is filled where it stands in the list. If it raises doubt, the
                    // exception drops the list and the record with it.
                    for (Element element : elements) candidate(element, out.candidates.emplace_back());
                }
            } else if (is(key, "archiveSHA1")) {
                see(seen, 8);
                optionalText(v, out.archiveSHA1);
            } else if (is(key, "entrySource")) {
                see(seen, 16);
                if (!v.is_null()) out.entrySource = text(v);
            } else if (is(key, "keymapHints")) {
                see(seen, 32);
                // The hint names are free text and have no bits in seen, so a repeated one is
                // noticed by emplace refusing to insert it a second time.
                if (!v.is_null())
                    for (auto hint : objectOf(v))
                        if (!out.keymapHints.emplace(std::string(hint.key), std::string(text(hint.value))).second)
                            doubt();
            } else if (is(key, "dosboxConfig")) {
                see(seen, 64);
                optionalText(v, out.dosboxConfig);
            } else if (is(key, "installDirectory")) {
                see(seen, 128);
                optionalText(v, out.installDirectory);
            } else if (is(key, "workingDirectory")) {
                see(seen, 256);
                optionalText(v, out.workingDirectory);
            }
        }
    }

    static void pc98Profile(Element j, PC98DOSLaunchProfile& out) {
        unsigned seen = 0;
        for (auto field : objectOf(j)) {
            const std::string_view key = field.key;
            const Element v = field.value;
            if (is(key, "mode")) {
                see(seen, 1);
                // A null mode keeps the profile's default, whereas the drive, the directory and
                // the executable below must be texts.
                if (!v.is_null()) out.mode = text(v);
            } else if (is(key, "drive")) {
                see(seen, 2);
                out.drive = text(v);
            } else if (is(key, "workingDirectory")) {
                see(seen, 4);
                out.workingDirectory = text(v);
            } else if (is(key, "executable")) {
                see(seen, 8);
                out.executable = text(v);
            } else if (is(key, "arguments")) {
                see(seen, 16);
                if (!v.is_null()) stringArray(v, out.arguments);
            }
        }
        // 2 + 4 + 8 = 14: the drive, the working directory and the executable must have been seen.
        // The mode and the arguments may be absent.
        if ((seen & 14) != 14) doubt();
    }

    // The order matters: the six required fields come first after kUnknown, so that their bits
    // make up the mask 63 in item. A new optional field goes after them.
    enum Field { kUnknown, kId, kTitle, kConsole, kFileName, kFileSize, kImportedAt, kIsFavorite, kMediaFiles, kRemoteSHA1, kSourceKind, kLastPlayedAt, kLastSyncedAt, kInputProfile, kSourceGameID, kCompatibilityStatus, kSourceServerURL, kRemoteFileSize, kRemoteCoverURL, kCachedCoverFileName, kCachedCoverSourceURL, kCachedCoverETag, kCachedCoverLastModified, kBramblecastPreparedDirectory, kArcadeShortName, kBramblecastLaunchCacheIdentity, kPc98DOSLaunchProfile, kDosLaunchProfile };

    // The field a key names, by its length first: one or two comparisons a member.
    static Field fieldOf(std::string_view key) {
        // Each name must stand under its exact length, or it is never matched and its field is
        // silently ignored. "remoteFileSize", for instance, has 14 characters.
        switch (key.size()) {
        case 2:
            if (is(key, "id")) return kId;
            break;
        case 5:
            if (is(key, "title")) return kTitle;
            break;
        case 7:
            if (is(key, "console")) return kConsole;
            break;
        case 8:
            if (is(key, "fileName")) return kFileName;
            if (is(key, "fileSize")) return kFileSize;
            break;
        case 10:
            if (is(key, "importedAt")) return kImportedAt;
            if (is(key, "isFavorite")) return kIsFavorite;
            if (is(key, "mediaFiles")) return kMediaFiles;
            if (is(key, "remoteSHA1")) return kRemoteSHA1;
            if (is(key, "sourceKind")) return kSourceKind;
            break;
        case 12:
            if (is(key, "lastPlayedAt")) return kLastPlayedAt;
            if (is(key, "lastSyncedAt")) return kLastSyncedAt;
            if (is(key, "inputProfile")) return kInputProfile;
            if (is(key, "sourceGameID")) return kSourceGameID;
            break;
        case 14:
            if (is(key, "remoteFileSize")) return kRemoteFileSize;
            if (is(key, "remoteCoverURL")) return kRemoteCoverURL;
            break;
        case 15:
            if (is(key, "sourceServerURL")) return kSourceServerURL;
            if (is(key, "cachedCoverETag")) return kCachedCoverETag;
            if (is(key, "arcadeShortName")) return kArcadeShortName;
            break;
        case 16:
            if (is(key, "dosLaunchProfile")) return kDosLaunchProfile;
            break;
        case 19:
            if (is(key, "compatibilityStatus")) return kCompatibilityStatus;
            if (is(key, "cachedCoverFileName")) return kCachedCoverFileName;
            break;
        case 20:
            if (is(key, "cachedCoverSourceURL")) return kCachedCoverSourceURL;
            if (is(key, "pc98DOSLaunchProfile")) return kPc98DOSLaunchProfile;
            break;
        case 23:
            if (is(key, "cachedCoverLastModified")) return kCachedCoverLastModified;
            break;
        case 28:
            if (is(key, "bramblecastPreparedDirectory")) return kBramblecastPreparedDirectory;
            break;
        case 30:
            if (is(key, "bramblecastLaunchCacheIdentity")) return kBramblecastLaunchCacheIdentity;
            break;
        default: break;
        }
        return kUnknown;
    }

    // Fills a record that already stands in the result list. Whatever it cannot take without
    // question ends in doubt(), which gives up the whole document and not just this record.
    static void item(Element j, ROMItem& out) {
        unsigned seen = 0;
        constexpr unsigned kRequired = 63; // the six fields of kId to kImportedAt
        for (auto field : objectOf(j)) {
            const Element v = field.value;
            const Field which = fieldOf(field.key);
            // keys of no field are ignored, as the table's reader ignores them
            if (which == kUnknown) continue;
            // kId is 1 and gets bit 0, kImportedAt is 6 and gets bit 5, and the last field, 27,
            // gets bit 26. With a 32-bit unsigned there is room for 32 fields.
            see(seen, 1u << (which - 1));
            switch (which) {
            case kUnknown: break;
            case kId:
                // parse_uuid_text must accept exactly what UUID::parse accepts; a laxer rule would
                // let through ids that readItem rejects.
                if (!parse_uuid_text(text(v), out.id)) doubt();
                break;
            case kTitle: out.title = text(v); break;
            case kConsole: {
                auto kind = consoleOfForm(text(v));
                // Also covers forms that only the platform's own reader understands, so this is
                // doubt and not yet an error.
                if (!kind) doubt();
                out.console = *kind;
                break;
            }
            case kFileName: out.fileName = text(v); break;
            case kFileSize: out.fileSize = integer(v); break;
            case kImportedAt: out.importedAt = Date{number(v)}; break;
            case kIsFavorite:
                if (!v.is_null()) {
                    bool b = false;
                    // Only true and false are taken; a 0 or 1 in their place raises doubt.
                    if (v.get_bool().get(b) != simdjson::SUCCESS) doubt();
                    out.isFavorite = b;
                }
                break;
            case kMediaFiles:
                if (!v.is_null()) {
                    const simdjson::dom::array media = arrayOf(v);
                    out.mediaFiles.reserve(media.size());
                    for (Element element : media) mediaItem(element, out.mediaFiles.emplace_back());
                }
                break;
            case kRemoteSHA1: optionalText(v, out.remoteSHA1); break;
            case kSourceKind:
                // Null keeps the default, but an unknown text is not replaced by it: the other
                // path has to report the error.
                if (!v.is_null()) {
                    auto parsed = rom_source_kind::fromRawValue(text(v));
                    if (!parsed) doubt();
                    out.sourceKind = *parsed;
                }
                break;
            case kLastPlayedAt: out.lastPlayedAt = optionalDate(v); break;
            case kLastSyncedAt: out.lastSyncedAt = optionalDate(v); break;
            case kInputProfile:
                // A value that is not a string raises doubt in text(), before the lenient reading
                // is asked.
                if (!v.is_null()) out.inputProfile = input_profile_kind::fromLenientText(text(v));
                break;
            case kSourceGameID: out.sourceGameID = optionalInteger(v); break;
            case kCompatibilityStatus:
                if (!v.is_null()) {
                    auto parsed = rom_compatibility_status::fromRawValue(text(v));
                    if (!parsed) doubt();
                    out.compatibilityStatus = *parsed;
                }
                break;
            case kSourceServerURL: optionalText(v, out.sourceServerURL); break;
            case kRemoteFileSize: out.remoteFileSize = optionalInteger(v); break;
            case kRemoteCoverURL: optionalText(v, out.remoteCoverURL); break;
            case kCachedCoverFileName: optionalText(v, out.cachedCoverFileName); break;
            case kCachedCoverSourceURL: optionalText(v, out.cachedCoverSourceURL); break;
            case kCachedCoverETag: optionalText(v, out.cachedCoverETag); break;
            case kCachedCoverLastModified: optionalText(v, out.cachedCoverLastModified); break;
            case kBramblecastPreparedDirectory: optionalText(v, out.bramblecastPreparedDirectory); break;
            case kArcadeShortName: optionalText(v, out.arcadeShortName); break;
            case kBramblecastLaunchCacheIdentity:
                // An unreadable identity only means the cached content must be checked again.
                if (!v.is_null()) out.bramblecastLaunchCacheIdentity = identity(v);
                break;
            case kPc98DOSLaunchProfile:
                // The profile is created first and filled in place, so a null leaves the record
                // with no profile at all, not an empty one.
                if (!v.is_null()) pc98Profile(v, out.pc98DOSLaunchProfile.emplace());
                break;
            case kDosLaunchProfile:
                if (!v.is_null()) dosProfile(v, out.dosLaunchProfile.emplace());
                break;
            }
        }
        // Checked after the loop because members can come in any order. Optional bits may be set
        // too, hence the mask and not a plain comparison.
        if ((seen & kRequired) != kRequired) doubt();
    }
};

// Reads a document that DirectIndexReader declined. One FastItemReader serves all records, so that
// server addresses repeated between them are found in its set.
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
                // Either reads the record by the slower rules or throws the error that describes
                // it; a bad record is not skipped.
                items.push_back(readItem(element));
            }
        } catch (const JsonDecodingError& e) {
            // Adds the record's position, counted from 0, so the third record's error starts with
            // "Index 2: ". One bad record thus fails the whole load.
            throw JsonDecodingError("Index " + std::to_string(index) + ": " + e.description());
        }
        ++index;
    }
    return items;
}

} // namespace

// These pairs are found by argument-dependent lookup when a Json value is converted, so they have
// to stay in the namespace of the types.
void to_json(Json& j, const ROMSourceKind& kind) { j = std::string(rom_source_kind::rawValue(kind)); }
void from_json(const Json& j, ROMSourceKind& kind) { kind = readSourceKind(j); }

void to_json(Json& j, const ROMCompatibilityStatus& status) {
    j = std::string(rom_compatibility_status::rawValue(status));
}
void from_json(const Json& j, ROMCompatibilityStatus& status) { status = readStatus(j); }

// The builder writes into j through the same function as the text writer, so both forms have the
// same keys and the same omissions.
void to_json(Json& j, const ROMMediaItem& v) {
    JsonTreeBuilder out(j);
    writeMediaItem(out, v);
}
// Thin overloads that bind the templates above to the concrete writer and reader types, so other
// code need not see the templates.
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
// Goes straight to the reference reader; the fast paths serve only whole index documents.
void from_json(const Json& j, ROMItem& v) { v = readItem(j); }
void from_json(const JsonValue& j, ROMItem& v) { v = readItem(j); }

Bytes encode_rom_items(const std::vector<ROMItem>& items) {
    JsonWriter out;
    // Room for about 1 KiB a record and the brackets, so 100 records reserve 102416 bytes. It is
    // only an estimate to save regrowth and sets no limit.
    out.reserve(items.size() * 1024 + 16);
    out.beginArray();
    for (const auto& item : items) writeItem(out, item);
    out.endArray();
    return out.takeBytes();
}

// An empty text is turned down by the direct reader, so it reaches JsonDocument::parse like any
// other doubtful one. Errors come only from this second path; the first either delivers all items
// or stays silent.
std::vector<ROMItem> decode_rom_items(const Bytes& bytes) {
    if (auto items = DirectIndexReader::read(bytes)) return std::move(*items);
    const JsonDocument document = JsonDocument::parse(bytes);
    return readItems(document.root());
}

} // namespace vestari

using vestari::record_support::hash_value;

namespace {
// The flag goes in first, so that no date and a date of 0 seconds feed different values into the
// hash.
void hashDate(std::size_t& seed, const std::optional<vestari::Date>& d) {
    hash_value(seed, d.has_value());
    if (d) hash_value(seed, d->secondsSinceReferenceDate);
}
} // namespace

// Values that compare equal must hash alike, so only members that take part in the comparison
// belong here. The order of the calls is part of the result.
size_t std::hash<vestari::ROMMediaItem>::operator()(const vestari::ROMMediaItem& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.relativePath);
    hash_value(seed, v.role);
    hash_value(seed, v.label);
    hash_value(seed, v.diskIndex);
    hash_value(seed, v.driveHint);
    return seed;
}

// Covers the whole record, including play dates and cover data, so changing any of them changes
// the hash. An item used as a key in a hashed container must not be edited while it is there.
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
    // The count goes in before the elements, which marks where the list ends and the fields after
    // it begin.
    hash_value(seed, v.mediaFiles.size());
    for (const auto& m : v.mediaFiles) hash_value(seed, m);
    hash_value(seed, v.pc98DOSLaunchProfile);
    hash_value(seed, v.dosLaunchProfile);
    hash_value(seed, v.bramblecastPreparedDirectory);
    hash_value(seed, v.arcadeShortName);
    return seed;
}
