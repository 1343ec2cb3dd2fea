/*
 * Turns the launcher's environment into a checked place in a ring room, and that place back into
 * variables for the runtime process. Decoding checks only the form of the topology, game type and
 * member id; the profile's constructor then checks the feature switch, the whole ring, and whether
 * the local member may run. Once constructed, a profile holds the sorted topology, and its
 * accessors rely on the local member being in it. A separate helper hashes ROM files.
 */
#include "model3/Model3RingLaunchProfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/FileOperations.h"
#include "platform/Model3RuntimeContract.h"

namespace vestari {

namespace {

using C = Model3RingTopologyError::Case;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmed_whitespace(const std::string& text) {
    const char* ws = " \t\n\r\v\f";
    auto b = text.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

// Returns a pointer into the map, so a variable set to empty text differs from one that is absent.
// The pointer is good as long as the map's entry is.
const std::string* find(const Model3Environment& env, const char* key) {
    auto it = env.find(key);
    return it == env.end() ? nullptr : &it->second;
}

// A decimal integer with an optional sign, digits only.
std::optional<long long> strict_integer(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    // The index moves past the sign here, so a lone "+" or "-" reaches the next test with no
    // digits left and is refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Tested before the multiplication, so the value can reach at most 1,000,000,000,000 * 10
        // + 9, far below the limit of long long.
        if (value > 1'000'000'000'000LL) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

} // namespace

Model3RingRoomAvailability::Model3RingRoomAvailability(const Model3Environment& environment,
                                                       const std::map<std::string, bool>& defaults) {
    // The variable decides whenever it is present: "0", "true" or empty text turns the room off
    // even if the stored default is on.
    if (auto value = find(environment, "VESTARI_MODEL3_RING_ROOM_INTERNAL")) {
        isRingRoomEnabled = *value == "1";
    } else if (auto it = defaults.find("vestari.model3.ringRoom.internal"); it != defaults.end()) {
        isRingRoomEnabled = it->second;
    }
}

// Does not look at the feature switch and does not validate the ring; the constructor does both.
// All failures give the same error, so the caller cannot tell which variable was at fault.
std::tuple<Model3RingTopology, std::string, Model3NetBoardGameType> Model3RingLaunchProfile::decode(
    const Model3Environment& environment) {
    const Model3RingTopologyError invalid(C::invalidLaunchProfile);
    if (environment.empty()) throw invalid;
    const std::string* encoded = find(environment, "VESTARI_MODEL3_RING_TOPOLOGY_BASE64");
    if (!encoded || encoded->empty()) throw invalid;
    auto bytes = base64_decode_strict(*encoded);
    if (!bytes) throw invalid;
    Model3RingTopology topology;
    // Covers both broken JSON and well-formed JSON with missing or mistyped fields, since the
    // from_json functions report those by throwing.
    try {
        topology = json_parse(*bytes).get<Model3RingTopology>();
    } catch (const std::exception&) {
        throw invalid;
    }
    const std::string* type = find(environment, "VESTARI_MODEL3_RING_GAME_TYPE");
    if (!type || type->empty()) throw invalid;
    auto number = strict_integer(*type);
    // Must come before the cast to the enum at the end. "+2" passes as 2, while " 2" and "2.0"
    // were already refused as not being plain integers.
    if (!number || (*number != 1 && *number != 2)) throw invalid;
    const std::string* member = find(environment, "VESTARI_MODEL3_RING_MEMBER_ID");
    if (!member) throw invalid;
    std::string memberID = trimmed_whitespace(*member);
    if (memberID.empty()) throw invalid;
    return {std::move(topology), std::move(memberID), static_cast<Model3NetBoardGameType>(*number)};
}

Model3RingLaunchProfile::Model3RingLaunchProfile(const Model3RingTopology& topology, std::string localMemberID,
                                                 Model3NetBoardGameType gameType,
                                                 const Model3RingRoomAvailability& availability)
    : localMemberID_(std::move(localMemberID)), gameType_(gameType) {
    // Tested first, so a switched-off room is reported as such, however faulty the topology may
    // be.
    if (!availability.isRingRoomEnabled) throw Model3RingTopologyError(C::featureDisabled);
    // Stores the copy sorted by ordinal, not the caller's. The search below must run on it,
    // because the checks after it rely on its rules.
    topology_ = topology.validated(gameType);
    const Model3RingMember* local = nullptr;
    for (const auto& m : topology_.members) {
        // The id must match exactly, including case.
        if (m.memberID == localMemberID_) {
            local = &m;
            break;
        }
    }
    if (!local) throw Model3RingTopologyError(C::localMemberNotFound);
    // Narrower than the topology's own rules, which also allow type 1 and other games: only type 2
    // with "lemans24", in any case, gets through.
    if (gameType != Model3NetBoardGameType::type2 || lowered(local->gameShortName) != "lemans24") {
        throw Model3RingTopologyError(C::unsupportedProductGame);
    }
    // Only the member's side is lowered, so the contract's identifier has to be in lower case for
    // this to match. Validation has made sure that all members carry the same GUID, so checking
    // the local one covers the ring.
    if (lowered(local->runtimeCompatibilityGUID) != model3_runtime_contract::runtimeBuildIdentifier) {
        throw Model3RingTopologyError(C::unsupportedRuntimeCompatibilityGUID);
    }
}

// The reference points into this profile and must not outlive it.
const Model3RingMember& Model3RingLaunchProfile::localMember() const {
    for (const auto& m : topology_.members) {
        if (m.memberID == localMemberID_) return m;
    }
    return topology_.members.front(); // unreachable: the constructor found it
}

// Describes the local member alone: the port it listens on and the address and port of its next
// hop. The role goes out as its enum number. The ROM hash and GUID are lowered, so the process
// gets one spelling whatever the topology used.
Model3Environment Model3RingLaunchProfile::nativeHostEnvironment() const {
    const auto& m = localMember();
    return {
        {"VESTARI_MODEL3_RING_ROOM_INTERNAL", "1"},
        {"VESTARI_MODEL3_RING_MODE", "1"},
        {"VESTARI_MODEL3_RING_PROTOCOL_VERSION", std::to_string(m.protocolVersion)},
        {"VESTARI_MODEL3_RING_GAME_TYPE", std::to_string(static_cast<int>(gameType_))},
        {"VESTARI_MODEL3_RING_NODE_ROLE", std::to_string(static_cast<std::uint32_t>(m.nodeRole))},
        {"VESTARI_MODEL3_RING_MEMBER_KIND", m.memberKind == Model3RingMemberKind::relay ? "1" : "0"},
        {"VESTARI_MODEL3_RING_ORDINAL", std::to_string(m.ringOrdinal)},
        {"VESTARI_MODEL3_RING_TOTAL_MEMBERS", std::to_string(m.expectedTotalMembers)},
        {"VESTARI_MODEL3_RING_PLAYABLE_MEMBERS", std::to_string(m.expectedPlayableMembers)},
        {"VESTARI_MODEL3_RING_PORT_IN", std::to_string(m.listenEndpoint.port)},
        {"VESTARI_MODEL3_RING_PORT_OUT", std::to_string(m.nextHopEndpoint.port)},
        {"VESTARI_MODEL3_RING_ADDRESS_OUT", m.nextHopEndpoint.ipv4Address},
        {"VESTARI_MODEL3_RING_ROOM_ID", m.roomID},
        {"VESTARI_MODEL3_RING_MEMBER_ID", m.memberID},
        {"VESTARI_MODEL3_RING_ROM_SHA256", lowered(m.romSHA256)},
        {"VESTARI_MODEL3_RING_RUNTIME_GUID", lowered(m.runtimeCompatibilityGUID)},
    };
}

std::string Model3ROMIdentity::sha256(const std::filesystem::path& file) {
    // O_CLOEXEC keeps the descriptor from leaking into a process started while the file is being
    // read.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileOperationError("open", file, std::strerror(errno));
    Digest digest(DigestAlgorithm::sha256);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            // A signal may interrupt the read before any data arrives; that is no failure, so it
            // is tried again.
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            throw FileOperationError("read", file, std::strerror(error));
        }
        // Zero means the end of the file. A short read is not the end, so the loop hashes what it
        // got and carries on.
        if (n == 0) break;
        digest.update(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return digest.finishHex();
}

} // namespace vestari
