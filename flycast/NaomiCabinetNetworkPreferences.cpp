/*
 * Keeps one game's cabinet-link settings in the user defaults and turns them into a launch
 * profile. Keys are built from the reduced game name, so "/roms/InitD.zip" and "initd" reach the
 * same entries. Reading is lenient, as an unusable port becomes the default, while resolveProfile
 * is strict: it reads mode and settings, checks them, and throws before it has enabled anything.
 * The message text of NaomiCoreRuntimeError is built here as well.
 */
#include "flycast/NaomiCabinetNetworkPreferences.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "flycast/NaomiCoreRuntimeError.h"
#include "library/store/FlycastFirmware.h"
#include "platform/UserDefaults.h"

namespace vestari {

namespace {

// Takes an unsigned char because std::isspace is undefined for a negative char, which a byte above
// 127 can be.
bool isBlank(unsigned char c) { return std::isspace(c) != 0; }

// Two indexes close in from the ends. " ab " stops at begin 1 and end 3 and gives "ab"; text of
// blanks alone lets begin meet end and gives an empty string.
std::string trimmed(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

// Only a JSON integer is a stored port: text, a Boolean or a number written as a float (40000.0) is not.
int storedPort(const UserDefaults& defaults, const std::string& key) {
    const auto value = defaults.value(key);
    if (!value || !value->is_number_integer()) return NaomiCabinetNetworkPreferences::defaultPort;
    // Compared while still 64 bits wide: 3000000000 gives the default port here, where narrowing
    // first would have wrapped it.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() > std::uint64_t(INT32_MAX) ? NaomiCabinetNetworkPreferences::defaultPort
                                                                      : int(value->get<std::uint64_t>());
    // Only the fit into an int is tested. A stored -5 is returned as it is, and resolveProfile
    // later refuses it through validatePort.
    const std::int64_t port = value->get<std::int64_t>();
    if (port < INT32_MIN || port > INT32_MAX) return NaomiCabinetNetworkPreferences::defaultPort;
    return int(port);
}

} // namespace

// Chooses the message by kind. Three kinds work payload_ into their text, and the invalid firmware
// kinds borrow the wording of FlycastFirmwareError.
std::string NaomiCoreRuntimeError::description() const {
    switch (kind_) {
    case Kind::unsupportedContent:
        return "NAOMI requires a Flycast-compatible short-name ZIP set. GD-ROM games also need their matching CHD "
               "companion: " +
               payload_;
    case Kind::originalGDROMRequiresArcadeSet: {
        // One copy is for comparing and one for showing, so the product code matches in either
        // case and "gds-0012" is printed as "GDS-0012".
        std::string lower = payload_, upper = payload_;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (lower == "gds-0006")
            return "Virtua Striker 3 GDI identified as GDS-0006. Flycast requires vstrik3.zip containing "
                   "317-0304-com.bin plus vstrik3/gds-0006.chd; the raw GDI tracks cannot boot by themselves.";
        return "Original NAOMI GD-ROM " + upper +
               " requires its Flycast short-name ZIP security descriptor and matching CHD companion; raw GDI tracks "
               "cannot boot by themselves.";
    }
    case Kind::invalidCabinetNetworkConfiguration:
        return "Invalid NAOMI cabinet network configuration: " + payload_ + ".";
    case Kind::missingBIOS:
        return "Missing NAOMI BIOS. Import a legally owned naomi.zip BIOS set, then load the game again.";
    case Kind::invalidBIOS: return FlycastFirmwareError(FlycastFirmwareError::Kind::invalidBIOS).description();
    case Kind::missingNaomi2BIOS:
        return "Missing NAOMI 2 BIOS. Import a legally owned naomi2.zip BIOS set, then load the game again.";
    case Kind::invalidNaomi2BIOS:
        return FlycastFirmwareError(FlycastFirmwareError::Kind::invalidNaomi2BIOS).description();
    case Kind::missingAtomiswaveBIOS:
        return "Missing Atomiswave BIOS. Import a legally owned awbios.zip BIOS set, then load the game again.";
    case Kind::invalidAtomiswaveBIOS:
        return FlycastFirmwareError(FlycastFirmwareError::Kind::invalidAtomiswaveBIOS).description();
    }
    // Every enumerator has returned by now; this covers a kind_ value outside the enumeration.
    return payload_;
}

std::string NaomiCabinetNetworkPreferences::shortName(std::string_view gameName) {
    // stem() drops the last extension only, so "InitD.v2.zip" ends as "initd.v2". Trimming comes
    // after it, which also removes a blank that stood before the dot.
    std::string name = trimmed(std::filesystem::path(std::string(gameName)).filename().stem().string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name;
}

std::string NaomiCabinetNetworkPreferences::key(std::string_view gameName, std::string_view suffix) {
    // With "InitD.zip" and "mode" this gives "vestari.naomi.cabinetNetwork.initd.mode".
    return "vestari.naomi.cabinetNetwork." + shortName(gameName) + "." + std::string(suffix);
}

NaomiCabinetNetworkMode NaomiCabinetNetworkPreferences::mode(std::string_view gameName, const UserDefaults& defaults) {
    // A missing entry is passed on as an empty optional, so fromStoredValue decides which mode it
    // means.
    return naomi_cabinet_network_mode::fromStoredValue(defaults.string(key(gameName, "mode")));
}

NaomiCabinetNetworkCustomSettings NaomiCabinetNetworkPreferences::customSettings(std::string_view gameName,
                                                                                 const UserDefaults& defaults) {
    NaomiCabinetNetworkCustomSettings settings;
    settings.localPort = storedPort(defaults, key(gameName, "localPort"));
    // Each field falls back by itself. value_or replaces only a missing address; a blank one
    // passes through and is left for resolveProfile to judge.
    settings.serverAddress = defaults.string(key(gameName, "serverAddress")).value_or("127.0.0.1");
    settings.serverPort = storedPort(defaults, key(gameName, "serverPort"));
    return settings;
}

void NaomiCabinetNetworkPreferences::setCustomSettings(const NaomiCabinetNetworkCustomSettings& settings,
                                                       std::string_view gameName, UserDefaults& defaults) {
    // The mode has its own key and is not written here, so saving these values neither turns the
    // link on nor off.
    defaults.set(key(gameName, "localPort"), settings.localPort);
    defaults.set(key(gameName, "serverAddress"), settings.serverAddress);
    defaults.set(key(gameName, "serverPort"), settings.serverPort);
}

void NaomiCabinetNetworkPreferences::validatePort(std::int64_t port, std::string_view label) {
    // Both ends are allowed: 1024 and 65535 pass, 1023 and 65536 throw. The label opens the
    // message, as in "local port must be between 1024 and 65535".
    if (port < 1024 || port > 65535)
        throw NaomiCoreRuntimeError::invalidCabinetNetworkConfiguration(std::string(label) +
                                                                       " must be between 1024 and 65535");
}

NaomiCabinetNetworkProfile NaomiCabinetNetworkPreferences::resolveProfile(std::string_view romFileName,
                                                                          const UserDefaults& defaults) {
    NaomiCabinetNetworkProfile profile;
    profile.shortName = shortName(romFileName);
    const NaomiCabinetNetworkMode stored = mode(profile.shortName, defaults);
    // rfind from position 0 is a prefix test: "initdv3" goes on, "myinitd" does not. The early
    // return comes before the ports are looked at, so bad stored values cannot stop a game that
    // has no active link. Such a profile carries its short name and defaults.
    if (stored == NaomiCabinetNetworkMode::off || profile.shortName.rfind("initd", 0) != 0) return profile;
    const auto settings = customSettings(profile.shortName, defaults);
    // A host needs a valid server port too, although commandLineValues leaves that port out for a
    // server.
    validatePort(settings.localPort, "local port");
    validatePort(settings.serverPort, "server port");
    const std::string address = trimmed(settings.serverAddress);
    // Blanks around the address were trimmed above and do no harm, but one inside, as in "10.0.
    // 0.1", throws. A host may have a blank address because it connects to none.
    if (stored == NaomiCabinetNetworkMode::join &&
        (address.empty() || std::any_of(address.begin(), address.end(), [](unsigned char c) { return isBlank(c); })))
        throw NaomiCoreRuntimeError::invalidCabinetNetworkConfiguration("server address is empty or contains whitespace");
    // Flycast's "-config" value is a list of "key=value" items split at commas: either would add options.
    if (stored == NaomiCabinetNetworkMode::join && address.find_first_of(",=") != std::string::npos)
        throw NaomiCoreRuntimeError::invalidCabinetNetworkConfiguration("server address contains \",\" or \"=\"");
    // Reached only when every check has passed, so an enabled profile from here has both ports in
    // range.
    profile.mode = stored;
    profile.enabled = true;
    profile.actAsServer = stored == NaomiCabinetNetworkMode::host;
    profile.localPort = settings.localPort;
    profile.serverPort = settings.serverPort;
    profile.serverAddress = address;
    return profile;
}

} // namespace vestari
