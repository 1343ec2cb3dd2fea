#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/Json.h"

struct ifaddrs;

namespace vestari {

// The control layout of a Model 3 set; the adapter and host session pick inputs and options by it.
enum class Model3CabinetControlProfile {
    standard,
    fourSpeedWithFourViews,
    sequentialWithFourViews,
    sequentialWithView,
    harley,
    fourSpeedWithViewAndHandbrake,
    ski,
    virtualOn,
};

namespace model3_cabinet_control_profile {
constexpr std::size_t caseCount = 8;
std::string_view rawValue(Model3CabinetControlProfile profile); // the case name
std::optional<Model3CabinetControlProfile> fromRawValue(std::string_view raw); // exact
} // namespace model3_cabinet_control_profile

namespace Model3CabinetNetworkSupport {

// Name (short name, file name or path) → key: last extension dropped, last path component,
// white space and line breaks trimmed at both ends, lower-cased. "/x/Daytona2.zip" and " daytona2 " give "daytona2".
std::string linkKey(std::string_view name);

// The 22 Model 3 sets that can join a cabinet link (link keys). Built once on first use.
const std::unordered_set<std::string>& supportedShortNames();
bool isSupported(std::string_view name); // supportedShortNames() holds linkKey(name)

// Never fails: a name in no row of the table is standard.
Model3CabinetControlProfile controlProfile(std::string_view name);

} // namespace Model3CabinetNetworkSupport

// The role of this machine in a Model 3 cabinet link.
enum class Model3CabinetNetworkMode { solo, cabinetA, cabinetB };

namespace model3_cabinet_network_mode {
constexpr std::size_t caseCount = 3;
const std::array<Model3CabinetNetworkMode, caseCount>& allCases();
std::string_view rawValue(Model3CabinetNetworkMode mode); // also its id
std::optional<Model3CabinetNetworkMode> fromRawValue(std::string_view raw); // exact
// How stored settings read it: missing or unrecognised is solo.
Model3CabinetNetworkMode fromStoredValue(const std::optional<std::string>& stored);
} // namespace model3_cabinet_network_mode

// The role of this machine in a NAOMI cabinet link.
enum class NaomiCabinetNetworkMode { off, host, join };

namespace naomi_cabinet_network_mode {
constexpr std::size_t caseCount = 3;
const std::array<NaomiCabinetNetworkMode, caseCount>& allCases();
std::string_view rawValue(NaomiCabinetNetworkMode mode); // also its id
std::optional<NaomiCabinetNetworkMode> fromRawValue(std::string_view raw); // exact
// How stored settings read it: missing or unrecognised is off.
NaomiCabinetNetworkMode fromStoredValue(const std::optional<std::string>& stored);
} // namespace naomi_cabinet_network_mode

// JSON: the raw value; any other text or type fails with JsonDecodingError.
void to_json(Json& j, const NaomiCabinetNetworkMode& mode);
void from_json(const Json& j, NaomiCabinetNetworkMode& mode);

namespace Model3LANAddress {

// This machine's IPv4 addresses for the cabinet-link set-up: interfaces that are up and not loopback,
// numeric text, each once, in ascending text order. Empty when the interfaces cannot be listed. Computed anew
// on each call.
std::vector<std::string> currentIPv4Addresses();

// The same filter over a given interface list (the system's or one built by hand).
std::vector<std::string> ipv4Addresses(const ifaddrs* list);

} // namespace Model3LANAddress

} // namespace vestari

