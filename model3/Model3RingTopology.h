#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Json.h"

namespace vestari {

// The cases of a ring that cannot start; numbered in declaration order. No text of its own.
class Model3RingTopologyError : public Error {
public:
    enum class Case {
        featureDisabled,
        tooFewMembers,
        emptyRoomID,
        inconsistentRoomID,
        unsupportedProtocolVersion,
        emptyMemberID,
        duplicateMemberID,
        duplicateOrdinal,
        nonContiguousOrdinals,
        invalidMasterCount,
        roleKindMismatch,
        relayUnsupportedForType1,
        inconsistentExpectedCounts,
        memberCountMismatch,
        playableCountMismatch,
        invalidIPv4Address,
        invalidPort,
        duplicateListenEndpoint,
        nextHopNotMember,
        ringNotClosed,
        emptyGameShortName,
        gameMismatch,
        unsupportedProductGame,
        unsupportedRuntimeCompatibilityGUID,
        localGameMismatch,
        localROMMismatch,
        invalidROMHash,
        romMismatch,
        invalidCompatibilityGUID,
        compatibilityMismatch,
        invalidLaunchProfile,
        localMemberNotFound,
    };

    explicit Model3RingTopologyError(Case c) : case_(c) {}
    Case errorCase() const { return case_; }
    int number() const { return static_cast<int>(case_); }
    // The generic description: the error type and the case number.
    std::string description() const override;
    bool operator==(const Model3RingTopologyError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

struct Model3RingEndpoint {
    std::string ipv4Address;
    std::uint16_t port = 0;
    bool operator==(const Model3RingEndpoint&) const = default;
};

enum class Model3RingMemberKind { playable, relay };
enum class Model3RingNodeRole : std::uint32_t { gameControlled = 0, playableMaster = 1, playablePeer = 2, relay = 3 };
enum class Model3NetBoardGameType { type1 = 1, type2 = 2 };

struct Model3RingMember {
    std::string roomID;
    int protocolVersion = 1;
    std::string memberID;
    Model3RingMemberKind memberKind = Model3RingMemberKind::playable;
    int ringOrdinal = 0;
    Model3RingNodeRole nodeRole = Model3RingNodeRole::playablePeer;
    Model3RingEndpoint listenEndpoint;
    Model3RingEndpoint nextHopEndpoint;
    int expectedTotalMembers = 0;
    int expectedPlayableMembers = 0;
    std::string gameShortName;
    std::string romSHA256;
    std::string runtimeCompatibilityGUID;
    bool operator==(const Model3RingMember&) const = default;
};

struct Model3RingTopology {
    std::vector<Model3RingMember> members;
    bool operator==(const Model3RingTopology&) const = default;

    // The members sorted by ordinal, once every rule holds; throws the first rule that fails.
    Model3RingTopology validated(Model3NetBoardGameType gameType) const;
    // Four canonical decimal parts 0 … 255, nothing trimmed.
    static bool isDirectIPv4(std::string_view text);
};

// JSON: the property names as keys; every key required, unknown keys ignored. Decoding failures throw
// JsonDecodingError.
void to_json(Json& j, const Model3RingEndpoint& value);
void from_json(const Json& j, Model3RingEndpoint& value);
void to_json(Json& j, const Model3RingMember& value);
void from_json(const Json& j, Model3RingMember& value);
void to_json(Json& j, const Model3RingTopology& value);
void from_json(const Json& j, Model3RingTopology& value);

} // namespace vestari
