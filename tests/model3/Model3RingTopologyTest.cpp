/*
 * Pins the rules that a ring room must meet, the order in which they are applied, and the JSON and
 * error text of its types. Each rule case edits a fresh valid ring and passes it through
 * validation_error, which turns the thrown error into a comparable value. Because validated
 * reports a single error, a case with several broken rules shows which one comes first. Address
 * parsing and JSON decoding are tested apart from the ring rules.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model3/Model3RingTopology.h"
#include "model3/Model3RingFixture.h"

namespace vestari {
namespace {

using C = Model3RingTopologyError::Case;
using testing::ring_member;
using testing::two_member_ring;

// nullopt means that the room is valid. An exception of another type is not caught and fails the
// calling test.
std::optional<C> validation_error(const Model3RingTopology& topology,
                                  Model3NetBoardGameType type = Model3NetBoardGameType::type2) {
    try {
        topology.validated(type);
        return std::nullopt;
    } catch (const Model3RingTopologyError& error) {
        return error.errorCase();
    }
}

TEST(Model3RingTopology, ValidRoomGivenOutOfOrderComesBackSortedByOrdinal) {
    auto ring = two_member_ring();
    // Only the list order changes; each member keeps its ordinal, so the room stays valid and
    // validated has to restore the order.
    std::swap(ring.members[0], ring.members[1]);
    auto valid = ring.validated(Model3NetBoardGameType::type2);
    ASSERT_EQ(valid.members.size(), 2u);
    EXPECT_EQ(valid.members[0].ringOrdinal, 0);
    EXPECT_EQ(valid.members[0], two_member_ring().members[0]);
}

// One row of the rule table. A nullopt in expected says that the edited room must still be
// accepted, and type matters only for rules that depend on the game type.
struct RuleCase {
    const char* name;
    std::function<void(Model3RingTopology&)> change;
    std::optional<C> expected;
    Model3NetBoardGameType type = Model3NetBoardGameType::type2;
};

TEST(Model3RingTopology, RulesInOrder) {
    // Replaces the whole room with three members of which two are playable, and sets the expected
    // counts to match. The relay is then the only thing that a type 1 game can object to.
    auto third_relay = [](Model3RingTopology& t) {
        t.members = {ring_member(0, Model3RingNodeRole::playableMaster, 3, 2),
                     ring_member(1, Model3RingNodeRole::playablePeer, 3, 2),
                     ring_member(2, Model3RingNodeRole::relay, 3, 2)};
    };
    // Several rows fix precedence. Ordinals 0 and 0 also leave a gap, yet the duplicate is
    // reported; a blank room differs from its neighbour, yet emptyRoomID wins; a bad next hop
    // address is reported before a zero listen port. Blank tests trim, even a no-break space, but
    // IDs and rooms are compared untrimmed: "a" and "a " are two members, while "R" and "R " are
    // two rooms. Game names ignore case and outer spaces, and hashes and identifiers ignore case.
    const RuleCase cases[] = {
        {"one member, whatever else is wrong",
         [](auto& t) { t.members.resize(1); t.members[0].roomID = ""; }, C::tooFewMembers},
        {"ordinals 0 and 2", [](auto& t) { t.members[1].ringOrdinal = 2; }, C::nonContiguousOrdinals},
        {"ordinals 0 and 0", [](auto& t) { t.members[1].ringOrdinal = 0; }, C::duplicateOrdinal},
        {"ids a and 'a '", [](auto& t) { t.members[0].memberID = "a"; t.members[1].memberID = "a "; }, std::nullopt},
        {"id of one space", [](auto& t) { t.members[1].memberID = " "; }, C::emptyMemberID},
        {"ids equal", [](auto& t) { t.members[1].memberID = t.members[0].memberID; }, C::duplicateMemberID},
        {"rooms R and 'R '", [](auto& t) { t.members[0].roomID = "R"; t.members[1].roomID = "R "; },
         C::inconsistentRoomID},
        {"room of two spaces", [](auto& t) { t.members[1].roomID = "  "; }, C::emptyRoomID},
        {"room of a no-break space", [](auto& t) { t.members[0].roomID = "\xC2\xA0"; }, C::emptyRoomID},
        {"protocol 2", [](auto& t) { t.members[1].protocolVersion = 2; }, C::unsupportedProtocolVersion},
        {"playable with relay role", [](auto& t) { t.members[1].nodeRole = Model3RingNodeRole::relay; },
         C::roleKindMismatch},
        {"game-controlled role", [](auto& t) { t.members[1].nodeRole = Model3RingNodeRole::gameControlled; },
         C::roleKindMismatch},
        {"two masters", [](auto& t) { t.members[1].nodeRole = Model3RingNodeRole::playableMaster; },
         C::invalidMasterCount},
        {"relay in a type 1 game", third_relay, C::relayUnsupportedForType1, Model3NetBoardGameType::type1},
        {"relay in a type 2 game", third_relay, std::nullopt},
        {"counts disagree", [](auto& t) { t.members[1].expectedPlayableMembers = 1; }, C::inconsistentExpectedCounts},
        {"total is not the count",
         [](auto& t) { for (auto& m : t.members) m.expectedTotalMembers = 3; }, C::memberCountMismatch},
        {"playable count wrong",
         [](auto& t) { for (auto& m : t.members) m.expectedPlayableMembers = 1; }, C::playableCountMismatch},
        {"listen 10.0.0.01", [](auto& t) { t.members[0].listenEndpoint.ipv4Address = "10.0.0.01"; },
         C::invalidIPv4Address},
        {"port 0 in a next hop", [](auto& t) { t.members[1].nextHopEndpoint.port = 0; }, C::invalidPort},
        {"port rule after both address rules",
         [](auto& t) { t.members[0].listenEndpoint.port = 0; t.members[0].nextHopEndpoint.ipv4Address = "x"; },
         C::invalidIPv4Address},
        {"LeMans24 and ' lemans24'",
         [](auto& t) { t.members[0].gameShortName = "LeMans24"; t.members[1].gameShortName = " lemans24"; },
         std::nullopt},
        {"blank game", [](auto& t) { t.members[0].gameShortName = " \n"; }, C::emptyGameShortName},
        {"different games", [](auto& t) { t.members[1].gameShortName = "scud"; }, C::gameMismatch},
        {"hashes differ in case only", [](auto& t) { t.members[1].romSHA256 = std::string(64, 'A'); }, std::nullopt},
        {"63-character hash", [](auto& t) { t.members[1].romSHA256 = std::string(63, 'a'); }, C::invalidROMHash},
        {"hash with an Arabic-Indic digit",
         [](auto& t) { t.members[1].romSHA256 = std::string(63, 'a') + "\xD9\xA3"; }, C::invalidROMHash},
        {"hash with a g", [](auto& t) { t.members[1].romSHA256 = std::string(63, 'a') + "g"; }, C::invalidROMHash},
        {"different hashes", [](auto& t) { t.members[1].romSHA256 = std::string(64, 'b'); }, C::romMismatch},
        {"identifiers differ in case only",
         [](auto& t) {
             // Only one member changes, so acceptance shows that the comparison between members
             // ignores case.
             for (char& c : t.members[1].runtimeCompatibilityGUID) c = static_cast<char>(std::toupper(c));
         },
         std::nullopt},
        {"identifier without hyphens",
         [](auto& t) { std::erase(t.members[1].runtimeCompatibilityGUID, '-'); }, C::invalidCompatibilityGUID},
        {"different identifiers",
         [](auto& t) { t.members[1].runtimeCompatibilityGUID = "00000000-0000-0000-0000-000000000000"; },
         C::compatibilityMismatch},
        {"two listen on one endpoint",
         [](auto& t) { t.members[1].listenEndpoint = t.members[0].listenEndpoint; }, C::duplicateListenEndpoint},
        {"next hop nobody listens on", [](auto& t) { t.members[1].nextHopEndpoint.port = 9999; }, C::nextHopNotMember},
        {"ordinal 2 sends to ordinal 1",
         [](auto& t) {
             // The room is rebuilt with both counts at 3, so that the count rules pass and the
             // ring rule is reached.
             t.members = {ring_member(0, Model3RingNodeRole::playableMaster, 3, 3),
                          ring_member(1, Model3RingNodeRole::playablePeer, 3, 3),
                          ring_member(2, Model3RingNodeRole::playablePeer, 3, 3)};
             // The target is a real listener, so nextHopNotMember does not apply. The path runs 0,
             // 1, 2 and back to 1, and never returns to ordinal 0.
             t.members[2].nextHopEndpoint = t.members[1].listenEndpoint;
         },
         C::ringNotClosed},
    };
    for (const auto& c : cases) {
        // A fresh ring for each row keeps one edit from leaking into the next.
        auto ring = two_member_ring();
        c.change(ring);
        EXPECT_EQ(validation_error(ring, c.type), c.expected) << c.name;
    }
}

TEST(Model3RingTopology, DirectIPv4IsStrict) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},    {"0.0.0.0", true},     {"255.255.255.255", true}, {"10.0.0.01", false},
        {"10.0.0", false},     {"10..0.1", false},    {"10.0.0.256", false},     {"+1.0.0.1", false},
        {" 10.0.0.1", false},  {"10.0.0.1.", false},  {"", false},               {"1.2.3.4.5", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(Model3RingTopology::isDirectIPv4(text), ok) << text;
}

TEST(Model3RingTopology, JsonRoundTripAndStrictDecoding) {
    const auto ring = two_member_ring();
    Json j = ring;
    // The two enums are stored differently: the kind as text, the role as a number, with 1 for the
    // master.
    EXPECT_EQ(j.at("members").at(1).at("memberKind"), "playable");
    EXPECT_EQ(j.at("members").at(0).at("nodeRole"), 1);
    EXPECT_EQ(j.get<Model3RingTopology>(), ring);

    // Each change makes member 0 undecodable. Port 65536 is one above the 16-bit range and would
    // become 0 if it were simply narrowed, so decoding has to check the range first.
    const std::pair<const char*, std::function<void(Json&)>> broken[] = {
        {"missing key", [](Json& m) { m.erase("romSHA256"); }},
        {"kind", [](Json& m) { m["memberKind"] = "spectator"; }},
        {"role 4", [](Json& m) { m["nodeRole"] = 4; }},
        {"port 65536", [](Json& m) { m["listenEndpoint"]["port"] = 65536; }},
        {"ordinal as text", [](Json& m) { m["ringOrdinal"] = "0"; }},
    };
    for (const auto& [name, change] : broken) {
        // Works on a copy, so that j stays intact for the later rows and for the extra-key check.
        Json copy = j;
        change(copy["members"][0]);
        EXPECT_THROW(copy.get<Model3RingTopology>(), JsonDecodingError) << name;
    }
    // Unknown keys are skipped, so a sender may add fields without breaking this decoder, whereas
    // a missing key is an error.
    Json extra = j;
    extra["members"][0]["note"] = "ignored";
    EXPECT_EQ(extra.get<Model3RingTopology>(), ring);
}

TEST(Model3RingTopology, ErrorDescriptionNamesTypeAndCaseNumber) {
    const std::string text = Model3RingTopologyError(C::localROMMismatch).description();
    // The prefix in this text differs from the C++ namespace, so renaming the namespace must not
    // alter it. The numbers 25 and 31 are fixed too: adding or moving cases must not shift them.
    EXPECT_NE(text.find("Halcyra.Model3RingTopologyError"), std::string::npos);
    EXPECT_NE(text.find("error 25"), std::string::npos);
    EXPECT_EQ(Model3RingTopologyError(C::localMemberNotFound).number(), 31);
}

} // namespace
} // namespace vestari
