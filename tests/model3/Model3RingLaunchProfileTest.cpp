/*
 * Covers the way from environment variables to a launch profile and back to the variables for the
 * native host. Availability is decided first, decode then turns text into topology, member and
 * game type, and the profile constructor checks these before nativeHostEnvironment writes them
 * out. The tests start from the valid two-member ring and alter one input at a time. ROM hashing
 * is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include "model3/Model3RingFixture.h"
#include "model3/Model3RingLaunchProfile.h"
#include "platform/Base64.h"
#include "platform/Digest.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

using C = Model3RingTopologyError::Case;
using testing::ring_member;
using testing::two_member_ring;

// Enabled availability for the constructor tests, which would otherwise all end in
// featureDisabled.
const Model3RingRoomAvailability on({{"VESTARI_MODEL3_RING_ROOM_INTERNAL", "1"}}, {});

std::string encoded(const Model3RingTopology& topology) {
    // Same form that decode expects: compact JSON text, then base64 over its bytes.
    const std::string text = json_write_compact(Json(topology));
    return base64_encode(Bytes(text.begin(), text.end()));
}

TEST(Model3RingLaunchProfile, AvailabilityVariableBeatsDefault) {
    const char* key = "vestari.model3.ringRoom.internal";
    struct Case {
        std::optional<std::string> variable;
        std::optional<bool> stored;
        bool expected;
    } cases[] = {
        {"1", false, true}, {"0", true, false}, {" 1", true, false}, {std::nullopt, true, true},
        {std::nullopt, std::nullopt, false}, {"true", true, false},
    };
    // Once the variable is set it decides alone, and only the exact text "1" enables the room: "
    // 1" and "true" both disable it even when the stored default is true. The default counts only
    // while the variable is unset, and with neither the result is false.
    for (const auto& c : cases) {
        Model3Environment env;
        if (c.variable) env["VESTARI_MODEL3_RING_ROOM_INTERNAL"] = *c.variable;
        std::map<std::string, bool> defaults;
        if (c.stored) defaults[key] = *c.stored;
        EXPECT_EQ(Model3RingRoomAvailability(env, defaults).isRingRoomEnabled, c.expected)
            << c.variable.value_or("(unset)");
    }
}

TEST(Model3RingLaunchProfile, DecodeReadsTopologyGameTypeAndTrimmedMember) {
    const Model3Environment good{{"VESTARI_MODEL3_RING_TOPOLOGY_BASE64", encoded(two_member_ring())},
                                 {"VESTARI_MODEL3_RING_GAME_TYPE", "2"},
                                 {"VESTARI_MODEL3_RING_MEMBER_ID", " m1 \n"}};
    auto [topology, member, type] = Model3RingLaunchProfile::decode(good);
    EXPECT_EQ(topology, two_member_ring());
    EXPECT_EQ(member, "m1");
    EXPECT_EQ(type, Model3NetBoardGameType::type2);

    // A leading plus is accepted, but spaces, decimals and an empty text are not. "3" is a proper
    // number yet still fails, because only types 1 and 2 exist here.
    const std::pair<const char*, std::optional<std::string>> typeCases[] = {
        {"+2", "2"}, {" 2", std::nullopt}, {"2.0", std::nullopt}, {"3", std::nullopt}, {"", std::nullopt}, {"1", "1"}};
    for (const auto& [text, expected] : typeCases) {
        auto env = good;
        env["VESTARI_MODEL3_RING_GAME_TYPE"] = text;
        if (expected) {
            // Element 2 of the tuple is the game type, whose enum value equals the number in the
            // text.
            EXPECT_EQ(static_cast<int>(std::get<2>(Model3RingLaunchProfile::decode(env))), std::stoi(*expected)) << text;
        } else {
            try {
                Model3RingLaunchProfile::decode(env);
                ADD_FAILURE() << text;
            } catch (const Model3RingTopologyError& e) {
                EXPECT_EQ(e.errorCase(), C::invalidLaunchProfile) << text;
            }
        }
    }
    // A newline after the base64 text is refused, although the member ID is trimmed. "{}" decodes
    // as base64 and parses as JSON but lacks the members, and a member ID of spaces is empty after
    // trimming. These cases check the exception type only.
    const std::pair<const char*, std::optional<std::string>> otherCases[] = {
        {"VESTARI_MODEL3_RING_TOPOLOGY_BASE64", encoded(two_member_ring()) + "\n"},
        {"VESTARI_MODEL3_RING_TOPOLOGY_BASE64", base64_encode(Bytes{'{', '}'})},
        {"VESTARI_MODEL3_RING_TOPOLOGY_BASE64", std::nullopt},
        {"VESTARI_MODEL3_RING_MEMBER_ID", "   "},
        {"VESTARI_MODEL3_RING_MEMBER_ID", std::nullopt},
    };
    for (const auto& [key, value] : otherCases) {
        auto env = good;
        // nullopt removes the variable, which is a different case from an empty or blank value.
        if (value) env[key] = *value; else env.erase(key);
        EXPECT_THROW(Model3RingLaunchProfile::decode(env), Model3RingTopologyError) << key;
    }
    EXPECT_THROW(Model3RingLaunchProfile::decode({}), Model3RingTopologyError);
}

TEST(Model3RingLaunchProfile, InitializerChecks) {
    // Returns the error case, or nullopt when the constructor accepts its arguments.
    auto error_of = [](const Model3RingTopology& t, std::string id, Model3NetBoardGameType type,
                       const Model3RingRoomAvailability& availability) -> std::optional<C> {
        try {
            Model3RingLaunchProfile(t, std::move(id), type, availability);
            return std::nullopt;
        } catch (const Model3RingTopologyError& e) {
            return e.errorCase();
        }
    };
    // One member alone would give tooFewMembers. Getting featureDisabled shows that availability
    // is checked before the topology.
    auto broken = two_member_ring();
    broken.members.resize(1);
    EXPECT_EQ(error_of(broken, "m0", Model3NetBoardGameType::type2, Model3RingRoomAvailability({}, {})),
              C::featureDisabled);
    EXPECT_EQ(error_of(two_member_ring(), "m9", Model3NetBoardGameType::type2, on), C::localMemberNotFound);
    EXPECT_EQ(error_of(two_member_ring(), "m0", Model3NetBoardGameType::type1, on), C::unsupportedProductGame);
    // The product game check ignores case but does not trim: "LEMANS24" passes, while "lemans24 "
    // below fails.
    auto upper = two_member_ring();
    for (auto& m : upper.members) m.gameShortName = "LEMANS24";
    EXPECT_EQ(error_of(upper, "m0", Model3NetBoardGameType::type2, on), std::nullopt);
    auto trailing = two_member_ring();
    for (auto& m : trailing.members) m.gameShortName = "lemans24 ";
    EXPECT_EQ(error_of(trailing, "m0", Model3NetBoardGameType::type2, on), C::unsupportedProductGame);
    // All members get the same well-formed identifier, so the topology's own mismatch rule stays
    // quiet and the comparison with this runtime is what fails.
    auto other = two_member_ring();
    for (auto& m : other.members) m.runtimeCompatibilityGUID = "00000000-0000-0000-0000-000000000000";
    EXPECT_EQ(error_of(other, "m0", Model3NetBoardGameType::type2, on), C::unsupportedRuntimeCompatibilityGUID);
}

TEST(Model3RingLaunchProfile, NativeHostEnvironmentOfOrdinalOne) {
    // The identifier and hash are put in upper case to show that the environment receives them in
    // lower case.
    auto ring = two_member_ring();
    for (auto& m : ring.members) {
        for (char& c : m.runtimeCompatibilityGUID) c = static_cast<char>(std::toupper(c));
        m.romSHA256 = std::string(64, 'C');
    }
    Model3RingLaunchProfile profile(ring, "m1", Model3NetBoardGameType::type2, on);
    const auto env = profile.nativeHostEnvironment();
    EXPECT_EQ(env.size(), 16u);
    // Ordinal 1 listens on 1970 + 1 = 1971 and sends to ordinal (1 + 1) % 2 = 0, hence port 1970
    // at 10.0.0.1. Role and kind are passed as numbers: 2 for a playable peer, 0 for a playable
    // member. Twelve of the sixteen variables are compared; the size check above covers the number
    // of the rest.
    const std::pair<const char*, std::string> expected[] = {
        {"VESTARI_MODEL3_RING_ROOM_INTERNAL", "1"}, {"VESTARI_MODEL3_RING_MODE", "1"},
        {"VESTARI_MODEL3_RING_ORDINAL", "1"}, {"VESTARI_MODEL3_RING_NODE_ROLE", "2"},
        {"VESTARI_MODEL3_RING_MEMBER_KIND", "0"}, {"VESTARI_MODEL3_RING_GAME_TYPE", "2"},
        {"VESTARI_MODEL3_RING_PORT_IN", "1971"}, {"VESTARI_MODEL3_RING_PORT_OUT", "1970"},
        {"VESTARI_MODEL3_RING_ADDRESS_OUT", "10.0.0.1"}, {"VESTARI_MODEL3_RING_MEMBER_ID", "m1"},
        {"VESTARI_MODEL3_RING_ROM_SHA256", std::string(64, 'c')},
        {"VESTARI_MODEL3_RING_RUNTIME_GUID", std::string(model3_runtime_contract::runtimeBuildIdentifier)},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(env.at(key), value) << key;
}

TEST(Model3ROMIdentity, HashesWholeFileAcrossChunkBoundaries) {
    testing::TempDir dir;
    testing::write_file(dir / "empty.zip", Bytes{});
    EXPECT_EQ(Model3ROMIdentity::sha256(dir / "empty.zip"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // One file of exactly 1048576 bytes and one with a single byte more, so that a last read of
    // one byte must still enter the hash. The expected value comes from hashing the same bytes in
    // one call.
    for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        testing::write_file(dir / "rom.zip", bytes);
        EXPECT_EQ(Model3ROMIdentity::sha256(dir / "rom.zip"), sha256_hex(bytes)) << size;
    }
    // A file that cannot be opened throws; it does not yield the hash of an empty file.
    EXPECT_THROW(Model3ROMIdentity::sha256(dir / "missing.zip"), Error);
}

} // namespace
} // namespace vestari
