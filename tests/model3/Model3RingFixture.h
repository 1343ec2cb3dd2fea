/*
 * Builds ring rooms that pass validation, so that a test can break one field and see which rule
 * answers. two_member_ring joins two ring_member results, and larger rooms call ring_member with a
 * higher count.
 */
#pragma once
#include <string>

#include "model3/Model3RingTopology.h"
#include "platform/Model3RuntimeContract.h"

namespace vestari::testing {

// A valid two-member lemans24 room: ordinal 0 master on 10.0.0.1:1970, ordinal 1 peer on 10.0.0.2:1971.
inline Model3RingMember ring_member(int ordinal, Model3RingNodeRole role, int count = 2, int playable = 2) {
    Model3RingMember m;
    m.roomID = "room-1";
    m.protocolVersion = 1;
    m.memberID = "m" + std::to_string(ordinal);
    // Kind follows role, so every role except relay gives a playable member.
    m.memberKind = role == Model3RingNodeRole::relay ? Model3RingMemberKind::relay : Model3RingMemberKind::playable;
    m.ringOrdinal = ordinal;
    m.nodeRole = role;
    m.listenEndpoint = {"10.0.0." + std::to_string(ordinal + 1), static_cast<std::uint16_t>(1970 + ordinal)};
    m.nextHopEndpoint = {"10.0.0." + std::to_string((ordinal + 1) % count + 1),
                         static_cast<std::uint16_t>(1970 + (ordinal + 1) % count)};
    m.expectedTotalMembers = count;
    m.expectedPlayableMembers = playable;
    m.gameShortName = "lemans24";
    m.romSHA256 = std::string(64, 'a');
    m.runtimeCompatibilityGUID = std::string(model3_runtime_contract::runtimeBuildIdentifier);
    return m;
}

inline Model3RingTopology two_member_ring() {
    return {{ring_member(0, Model3RingNodeRole::playableMaster), ring_member(1, Model3RingNodeRole::playablePeer)}};
}

} // namespace vestari::testing
