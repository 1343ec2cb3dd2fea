/*
 * Holds the tables and lookups behind cabinet links, and lists the IPv4 addresses this machine can
 * be reached by on its interfaces. Any form of a game name is first reduced by linkKey, and the
 * result is matched against the set of linkable games or the control-profile rows. The link modes
 * convert to and from text through small arrays indexed by the enum value. Stored settings fall
 * back to a default on unknown text, while JSON decoding throws.
 */
#include "library/model/CabinetNetworkSupport.h"

#include <algorithm>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include "library/model/RecordSupport.h"

namespace vestari {
namespace {

struct ProfileRow {
    Model3CabinetControlProfile profile;
    std::string_view raw;
    std::initializer_list<std::string_view> keys;
};

// rawValue uses the enum value as an index, so the rows must stand in enum order: harley has value
// 4 and is the fifth row. The keys are compared with linkKey results and so must be lower case
// without an extension. The standard row has no keys because controlProfile returns it when
// nothing matches.
const ProfileRow kProfiles[model3_cabinet_control_profile::caseCount] = {
    {Model3CabinetControlProfile::standard, "standard", {}},
    {Model3CabinetControlProfile::fourSpeedWithFourViews, "fourSpeedWithFourViews",
     {"daytona2", "dayto2pe", "scud", "scudau", "scuddx", "scuddxo", "scudplus", "scudplusa"}},
    {Model3CabinetControlProfile::sequentialWithFourViews, "sequentialWithFourViews", {"lemans24"}},
    {Model3CabinetControlProfile::sequentialWithView, "sequentialWithView",
     {"dirtdvls", "dirtdvlsu", "dirtdvlsau", "dirtdvlsj", "dirtdvlsg"}},
    {Model3CabinetControlProfile::harley, "harley", {"harley", "harleya"}},
    {Model3CabinetControlProfile::fourSpeedWithViewAndHandbrake, "fourSpeedWithViewAndHandbrake",
     {"srally2", "srally2p", "srally2pa", "srally2dx"}},
    {Model3CabinetControlProfile::ski, "ski", {"skichamp"}},
    {Model3CabinetControlProfile::virtualOn, "virtualOn", {"von2", "von254g", "von2a", "von2o"}},
};

// Casts the matching index straight to the enum, which holds only while the enumerators count up
// from 0 in the order of the array.
template <class Enum, std::size_t N>
std::optional<Enum> lookupRaw(const std::array<std::string_view, N>& raws, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (raws[i] == raw) return static_cast<Enum>(i);
    return std::nullopt;
}

const std::array<std::string_view, 3> kModel3ModeRaw = {"solo", "cabinetA", "cabinetB"};
const std::array<std::string_view, 3> kNaomiModeRaw = {"off", "host", "join"};

} // namespace

namespace model3_cabinet_control_profile {
std::string_view rawValue(Model3CabinetControlProfile p) { return kProfiles[static_cast<std::size_t>(p)].raw; }
std::optional<Model3CabinetControlProfile> fromRawValue(std::string_view raw) {
    for (const auto& row : kProfiles)
        if (row.raw == raw) return row.profile;
    return std::nullopt;
}
} // namespace model3_cabinet_control_profile

namespace Model3CabinetNetworkSupport {

std::string linkKey(std::string_view name) {
    std::string_view s = name;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    // The size test keeps a lone "/" as it is; cutting after its slash would leave an empty name.
    if (auto slash = s.rfind('/'); slash != std::string_view::npos && s.size() > 1) s = s.substr(slash + 1);
    // A leading dot names a hidden file, not an extension.
    if (auto dot = s.rfind('.'); dot != std::string_view::npos && dot > 0) s = s.substr(0, dot);
    // Trimming comes after the extension is cut, so the blank in "von2 .zip" goes too and the key
    // is "von2".
    std::string key(record_support::trim_whitespace_and_newlines(s));
    // Lowers ASCII letters only, so the key does not depend on the locale and other bytes stay
    // unchanged.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

const std::unordered_set<std::string>& supportedShortNames() {
    // Being listed here is separate from having a profile row: "spikeout" and "spikeofe" can link,
    // yet controlProfile gives them standard.
    static const std::unordered_set<std::string> names = {
        "daytona2", "dayto2pe", "dirtdvls", "dirtdvlsu", "dirtdvlsau", "dirtdvlsj", "dirtdvlsg", "harley",
        "harleya", "lemans24", "scud", "scudau", "scudplus", "scudplusa", "skichamp", "spikeofe",
        "spikeout", "srally2", "von2", "von254g", "von2a", "von2o"};
    return names;
}

bool isSupported(std::string_view name) { return supportedShortNames().count(linkKey(name)) != 0; }

Model3CabinetControlProfile controlProfile(std::string_view name) {
    const std::string key = linkKey(name);
    for (const auto& row : kProfiles)
        for (auto k : row.keys)
            if (k == key) return row.profile;
    return Model3CabinetControlProfile::standard;
}

} // namespace Model3CabinetNetworkSupport

namespace model3_cabinet_network_mode {
const std::array<Model3CabinetNetworkMode, caseCount>& allCases() {
    static const std::array<Model3CabinetNetworkMode, caseCount> cases = {
        Model3CabinetNetworkMode::solo, Model3CabinetNetworkMode::cabinetA, Model3CabinetNetworkMode::cabinetB};
    return cases;
}
std::string_view rawValue(Model3CabinetNetworkMode m) { return kModel3ModeRaw[static_cast<std::size_t>(m)]; }
std::optional<Model3CabinetNetworkMode> fromRawValue(std::string_view raw) {
    return lookupRaw<Model3CabinetNetworkMode>(kModel3ModeRaw, raw);
}
Model3CabinetNetworkMode fromStoredValue(const std::optional<std::string>& stored) {
    if (!stored) return Model3CabinetNetworkMode::solo;
    return fromRawValue(*stored).value_or(Model3CabinetNetworkMode::solo);
}
} // namespace model3_cabinet_network_mode

namespace naomi_cabinet_network_mode {
const std::array<NaomiCabinetNetworkMode, caseCount>& allCases() {
    static const std::array<NaomiCabinetNetworkMode, caseCount> cases = {
        NaomiCabinetNetworkMode::off, NaomiCabinetNetworkMode::host, NaomiCabinetNetworkMode::join};
    return cases;
}
std::string_view rawValue(NaomiCabinetNetworkMode m) { return kNaomiModeRaw[static_cast<std::size_t>(m)]; }
std::optional<NaomiCabinetNetworkMode> fromRawValue(std::string_view raw) {
    return lookupRaw<NaomiCabinetNetworkMode>(kNaomiModeRaw, raw);
}
NaomiCabinetNetworkMode fromStoredValue(const std::optional<std::string>& stored) {
    if (!stored) return NaomiCabinetNetworkMode::off;
    return fromRawValue(*stored).value_or(NaomiCabinetNetworkMode::off);
}
} // namespace naomi_cabinet_network_mode

void to_json(Json& j, const NaomiCabinetNetworkMode& mode) { j = std::string(naomi_cabinet_network_mode::rawValue(mode)); }

void from_json(const Json& j, NaomiCabinetNetworkMode& mode) {
    if (!j.is_string()) throw JsonDecodingError("Expected a NAOMI cabinet network mode string.");
    const auto& text = j.get_ref<const std::string&>();
    auto parsed = naomi_cabinet_network_mode::fromRawValue(text);
    if (!parsed) throw JsonDecodingError("Cannot initialize NaomiCabinetNetworkMode from invalid String value " + text);
    // Assigned only after the text has parsed, so a failed decode leaves the caller's mode
    // untouched.
    mode = *parsed;
}

namespace Model3LANAddress {

std::vector<std::string> ipv4Addresses(const ifaddrs* list) {
    std::vector<std::string> out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface entry may carry no address at all, so the pointer is tested before its
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        // Masks both flags and compares with IFF_UP alone, which tests two things at once: an
        // interface that is down gives a value without IFF_UP, and a running loopback gives both
        // bits, so neither passes.
        if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
        char host[1025] = {};
        // NI_NUMERICHOST asks for the digits of the address, so no name lookup takes place. An
        // entry that cannot be converted is skipped and the rest still count.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (host[0] == '\0') continue;
        out.emplace_back(host);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> currentIPv4Addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || !list) return {};
    auto out = ipv4Addresses(list);
    // The list can be released here because the result holds its own copies of the text.
    freeifaddrs(list);
    return out;
}

} // namespace Model3LANAddress

} // namespace vestari
