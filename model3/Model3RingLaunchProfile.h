#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "model3/Model3RingTopology.h"

namespace vestari {

using Model3Environment = std::map<std::string, std::string>;

// Whether the ring room may be used: VESTARI_MODEL3_RING_ROOM_INTERNAL when set ("1" only), else the
// user default "vestari.model3.ringRoom.internal", else off.
struct Model3RingRoomAvailability {
    bool isRingRoomEnabled = false;
    Model3RingRoomAvailability(const Model3Environment& environment, const std::map<std::string, bool>& defaults);
};

// One machine's place in a validated ring room; exists only when every check has passed.
class Model3RingLaunchProfile {
public:
    Model3RingLaunchProfile(const Model3RingTopology& topology, std::string localMemberID,
                            Model3NetBoardGameType gameType, const Model3RingRoomAvailability& availability);

    // The topology, trimmed local member id and game type the launcher put into the environment;
    // any shortcoming throws invalidLaunchProfile.
    static std::tuple<Model3RingTopology, std::string, Model3NetBoardGameType> decode(
        const Model3Environment& environment);

    const Model3RingTopology& topology() const { return topology_; }
    const std::string& localMemberID() const { return localMemberID_; }
    Model3NetBoardGameType gameType() const { return gameType_; }
    const Model3RingMember& localMember() const;
    // The sixteen ring variables of the runtime process.
    Model3Environment nativeHostEnvironment() const;

private:
    Model3RingTopology topology_;
    std::string localMemberID_;
    Model3NetBoardGameType gameType_;
};

namespace Model3ROMIdentity {
// SHA-256 of the whole file, 64 lower-case hex digits, read in 1 MiB chunks; throws FileOperationError.
std::string sha256(const std::filesystem::path& file);
} // namespace Model3ROMIdentity

} // namespace vestari
