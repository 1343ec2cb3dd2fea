/*
 * Checks that a list of members forms one closed ring, and converts that list to and from JSON.
 * Reading JSON enforces only presence, type and number range; whether the members fit together is
 * left to validation. Validation works on a copy sorted by ordinal and throws at the first broken
 * rule, so the order of its checks decides which error a topology with several faults reports.
 * Later checks lean on earlier ones, for instance on ordinals running from 0 without gaps when
 * neighbours are compared.
 */
#include "model3/Model3RingTopology.h"

#include <algorithm>
#include <set>

#include "platform/Model3RuntimeContract.h"
#include "platform/UUID.h"

namespace vestari {

namespace {

// Takes an unsigned char so that the bytes of UTF-8 text are not negative.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The Unicode spaces and line separators beyond ASCII, in UTF-8.
constexpr std::string_view unicodeSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE1\x9A\x80"};

// Trims white space and line separators, ASCII and Unicode, from both ends.
std::string trimmed(std::string_view text) {
    // Each call of strip removes one space from the chosen end and tells whether it did, so the
    // loops below run until nothing is left to remove. Multi-byte spaces are compared and removed
    // whole; a no-break space, C2 A0, goes as two bytes and never leaves half a character behind.
    std::string_view s = text;
    auto strip = [&](bool front) {
        if (!s.empty() && is_space(static_cast<unsigned char>(front ? s.front() : s.back()))) {
            front ? s.remove_prefix(1) : s.remove_suffix(1);
            return true;
        }
        for (std::string_view space : unicodeSpaces) {
            if (s.size() >= space.size() && (front ? s.substr(0, space.size()) : s.substr(s.size() - space.size())) == space) {
                front ? s.remove_prefix(space.size()) : s.remove_suffix(space.size());
                return true;
            }
        }
        return false;
    };
    while (strip(true)) {
    }
    while (strip(false)) {
    }
    return std::string(s);
}

// ASCII only; bytes of other UTF-8 characters pass through unchanged.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool blank(std::string_view text) { return trimmed(text).empty(); }

[[noreturn]] void fail(Model3RingTopologyError::Case c) { throw Model3RingTopologyError(c); }

// The returned reference points into j. A key holding null counts as present and is refused by the
// type checks of the callers.
const Json& field(const Json& j, const char* key) {
    if (!j.is_object()) throw JsonDecodingError("Expected an object");
    auto it = j.find(key);
    if (it == j.end()) throw JsonDecodingError(std::string("Missing key ") + key);
    return *it;
}

std::string text_field(const Json& j, const char* key) {
    const Json& v = field(j, key);
    if (!v.is_string()) throw JsonDecodingError(std::string("Expected text for ") + key);
    return v.get<std::string>();
}

std::int64_t integer_field(const Json& j, const char* key) {
    const Json& v = field(j, key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // Accepts a whole number written as a float: 2.0 gives 2, while 2.5 falls through to the
    // error.
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    }
    throw JsonDecodingError(std::string("Expected an integer for ") + key);
}

// Checks the range before narrowing, so a large number is refused instead of turning into a
// different int.
int int_field(const Json& j, const char* key) {
    auto v = integer_field(j, key);
    if (v < INT32_MIN || v > INT32_MAX) throw JsonDecodingError(std::string("Out of range: ") + key);
    return static_cast<int>(v);
}

} // namespace

std::string Model3RingTopologyError::description() const {
    return "The operation couldn\u2019t be completed. (Halcyra.Model3RingTopologyError error " +
           std::to_string(number()) + ".)";
}

bool Model3RingTopology::isDirectIPv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part catches empty text, doubled dots and a dot at either end. The limit of
        // three digits keeps the value at 999 or less, so it cannot overflow.
        if (part.empty() || part.size() > 3) return false;
        // "0" is fine but "010" is not, since some parsers read a leading zero as octal. This
        // leaves one spelling per address.
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Leaves this object as it is and returns the sorted copy. Callers should go on with the returned
// one, where a member's index equals its ordinal.
Model3RingTopology Model3RingTopology::validated(Model3NetBoardGameType gameType) const {
    using C = Model3RingTopologyError::Case;
    // Also makes sorted.front() usable in all the checks below.
    if (members.size() < 2) fail(C::tooFewMembers);
    std::vector<Model3RingMember> sorted = members;
    // Stable, so members that share an ordinal keep their given order and the checks before the
    // duplicate test see them in a fixed sequence.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.ringOrdinal < b.ringOrdinal; });
    for (const auto& m : sorted) {
        if (blank(m.roomID)) fail(C::emptyRoomID);
    }
    for (const auto& m : sorted) {
        // Compared exactly; trimming serves only the blank test above.
        if (m.roomID != sorted.front().roomID) fail(C::inconsistentRoomID);
    }
    for (const auto& m : sorted) {
        if (m.protocolVersion != 1) fail(C::unsupportedProtocolVersion);
    }
    for (const auto& m : sorted) {
        if (blank(m.memberID)) fail(C::emptyMemberID);
    }
    {
        std::set<std::string> ids;
        for (const auto& m : sorted) {
            if (!ids.insert(m.memberID).second) fail(C::duplicateMemberID);
        }
    }
    {
        std::set<int> ordinals;
        for (const auto& m : sorted) {
            if (!ordinals.insert(m.ringOrdinal).second) fail(C::duplicateOrdinal);
        }
    }
    // The ordinals are sorted and distinct by now, so each must equal its index. With 0, 1, 3 the
    // loop stops at index 2, which finds 3.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].ringOrdinal != static_cast<int>(i)) fail(C::nonContiguousOrdinals);
    }
    for (const auto& m : sorted) {
        if (!isDirectIPv4(m.listenEndpoint.ipv4Address)) fail(C::invalidIPv4Address);
        if (!isDirectIPv4(m.nextHopEndpoint.ipv4Address)) fail(C::invalidIPv4Address);
        if (m.listenEndpoint.port == 0 || m.nextHopEndpoint.port == 0) fail(C::invalidPort);
        // A playable member may be master or peer, a relay only a relay; the two fields must agree
        // because both are passed on.
        const bool fits = m.memberKind == Model3RingMemberKind::playable
                              ? (m.nodeRole == Model3RingNodeRole::playableMaster ||
                                 m.nodeRole == Model3RingNodeRole::playablePeer)
                              : m.nodeRole == Model3RingNodeRole::relay;
        if (!fits) fail(C::roleKindMismatch);
    }
    // Fails for no master as well as for more than one.
    if (std::count_if(sorted.begin(), sorted.end(),
                      [](const auto& m) { return m.nodeRole == Model3RingNodeRole::playableMaster; }) != 1) {
        fail(C::invalidMasterCount);
    }
    if (gameType == Model3NetBoardGameType::type1) {
        for (const auto& m : sorted) {
            if (m.memberKind == Model3RingMemberKind::relay) fail(C::relayUnsupportedForType1);
        }
    }
    // All members must state the same counts first; after that, comparing the first member's
    // counts with the real ones is enough for the whole ring.
    for (const auto& m : sorted) {
        if (m.expectedTotalMembers != sorted.front().expectedTotalMembers ||
            m.expectedPlayableMembers != sorted.front().expectedPlayableMembers) {
            fail(C::inconsistentExpectedCounts);
        }
    }
    if (sorted.front().expectedTotalMembers != static_cast<int>(sorted.size())) fail(C::memberCountMismatch);
    // Relays count towards the total but not here: three players and one relay need a total of 4
    // and a playable count of 3.
    const auto playable = std::count_if(sorted.begin(), sorted.end(),
                                        [](const auto& m) { return m.memberKind == Model3RingMemberKind::playable; });
    if (sorted.front().expectedPlayableMembers != playable) fail(C::playableCountMismatch);
    for (const auto& m : sorted) {
        if (lowered(trimmed(m.gameShortName)).empty()) fail(C::emptyGameShortName);
    }
    for (const auto& m : sorted) {
        // Case and surrounding spaces do not matter for the comparison, but the names in the
        // returned copy stay as they were given.
        if (lowered(trimmed(m.gameShortName)) != lowered(trimmed(sorted.front().gameShortName))) fail(C::gameMismatch);
    }
    for (const auto& m : sorted) {
        if (!model3_runtime_contract::isROMHash(m.romSHA256)) fail(C::invalidROMHash);
    }
    for (const auto& m : sorted) {
        // Hex digits may differ in case between members and still name the same ROM.
        if (lowered(m.romSHA256) != lowered(sorted.front().romSHA256)) fail(C::romMismatch);
    }
    for (const auto& m : sorted) {
        // The length test admits only the 36-character form, 32 hex digits and four hyphens,
        // whatever else the parser might take.
        if (m.runtimeCompatibilityGUID.size() != 36 || !UUID::parse(m.runtimeCompatibilityGUID)) {
            fail(C::invalidCompatibilityGUID);
        }
    }
    for (const auto& m : sorted) {
        if (lowered(m.runtimeCompatibilityGUID) != lowered(sorted.front().runtimeCompatibilityGUID)) {
            fail(C::compatibilityMismatch);
        }
    }
    // Must hold before the next-hop checks: with distinct listen endpoints, a next hop can mean
    // only one member.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t k = i + 1; k < sorted.size(); ++k) {
            if (sorted[i].listenEndpoint == sorted[k].listenEndpoint) fail(C::duplicateListenEndpoint);
        }
    }
    // Looks for the next hop among all members first, so an endpoint outside the room is reported
    // differently from a member linked in the wrong order, which the next loop catches.
    for (const auto& m : sorted) {
        if (std::none_of(sorted.begin(), sorted.end(),
                         [&](const auto& other) { return other.listenEndpoint == m.nextHopEndpoint; })) {
            fail(C::nextHopNotMember);
        }
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // The remainder links the last member back to the first: with three members, index 2 must
        // point to (2 + 1) % 3 = 0. Passing for every index means one ring through all members in
        // ordinal order.
        if (!(sorted[i].nextHopEndpoint == sorted[(i + 1) % sorted.size()].listenEndpoint)) fail(C::ringNotClosed);
    }
    return Model3RingTopology{sorted};
}

void to_json(Json& j, const Model3RingEndpoint& value) {
    j = Json{{"ipv4Address", value.ipv4Address}, {"port", value.port}};
}

void from_json(const Json& j, Model3RingEndpoint& value) {
    value.ipv4Address = text_field(j, "ipv4Address");
    auto port = integer_field(j, "port");
    // Keeps the cast below from wrapping; 65536 would become 0. Port 0 itself is let through here
    // and refused by validated().
    if (port < 0 || port > 65535) throw JsonDecodingError("Port out of range");
    value.port = static_cast<std::uint16_t>(port);
}

// The kind is written as text and the role as its number. The keys and both encodings must stay in
// step with from_json below, which requires every one of them.
void to_json(Json& j, const Model3RingMember& value) {
    j = Json{{"roomID", value.roomID},
             {"protocolVersion", value.protocolVersion},
             {"memberID", value.memberID},
             {"memberKind", value.memberKind == Model3RingMemberKind::relay ? "relay" : "playable"},
             {"ringOrdinal", value.ringOrdinal},
             {"nodeRole", static_cast<std::uint32_t>(value.nodeRole)},
             {"listenEndpoint", value.listenEndpoint},
             {"nextHopEndpoint", value.nextHopEndpoint},
             {"expectedTotalMembers", value.expectedTotalMembers},
             {"expectedPlayableMembers", value.expectedPlayableMembers},
             {"gameShortName", value.gameShortName},
             {"romSHA256", value.romSHA256},
             {"runtimeCompatibilityGUID", value.runtimeCompatibilityGUID}};
}

void from_json(const Json& j, Model3RingMember& value) {
    value.roomID = text_field(j, "roomID");
    value.protocolVersion = int_field(j, "protocolVersion");
    value.memberID = text_field(j, "memberID");
    const std::string kind = text_field(j, "memberKind");
    if (kind == "playable") {
        value.memberKind = Model3RingMemberKind::playable;
    } else if (kind == "relay") {
        value.memberKind = Model3RingMemberKind::relay;
    } else {
        // Unknown words are refused, including other spellings such as "Relay".
        throw JsonDecodingError("Unknown member kind " + kind);
    }
    value.ringOrdinal = int_field(j, "ringOrdinal");
    auto role = integer_field(j, "nodeRole");
    // Checked before the cast, so the enum never holds a number outside 0 to 3. Whether the role
    // suits the member's kind is decided in validated().
    if (role < 0 || role > 3) throw JsonDecodingError("Unknown node role");
    value.nodeRole = static_cast<Model3RingNodeRole>(role);
    value.listenEndpoint = field(j, "listenEndpoint").get<Model3RingEndpoint>();
    value.nextHopEndpoint = field(j, "nextHopEndpoint").get<Model3RingEndpoint>();
    value.expectedTotalMembers = int_field(j, "expectedTotalMembers");
    value.expectedPlayableMembers = int_field(j, "expectedPlayableMembers");
    value.gameShortName = text_field(j, "gameShortName");
    value.romSHA256 = text_field(j, "romSHA256");
    value.runtimeCompatibilityGUID = text_field(j, "runtimeCompatibilityGUID");
}

void to_json(Json& j, const Model3RingTopology& value) { j = Json{{"members", value.members}}; }

// Keeps the members in the order of the document and accepts an empty array; validated() does the
// sorting and asks for at least two.
void from_json(const Json& j, Model3RingTopology& value) {
    const Json& members = field(j, "members");
    if (!members.is_array()) throw JsonDecodingError("Expected an array of members");
    // Without this, reading into a topology already in use would append to its old members.
    value.members.clear();
    for (const auto& m : members) value.members.push_back(m.get<Model3RingMember>());
}

} // namespace vestari
