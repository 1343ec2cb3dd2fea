// The host's configuration layers: defaults, the user's "Supermodel.ini", this build's fixed
// choices, per-game fixes and the tile-blit switch.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/FileOperations.h"
#include "ringhost/LinkLog.h"
#include "ringhost/TarnixHost.h"

namespace vestari {

namespace {

// A key and value as text, the entry type of both tables below. The pointers refer to string
// literals, so they stay valid for the whole run.
struct Default {
    const char* key;
    const char* value;
};

// In the order they are set.
constexpr Default kDefaults[] = {
    {"MultiThreaded", "true"}, {"GPUMultiThreaded", "false"}, {"EmulateSound", "true"}, {"EmulateDSB", "true"},
    {"Balance", "0"}, {"BalanceLeftRight", "0"}, {"BalanceFrontRear", "0"}, {"NbSoundChannels", "4"},
    {"SoundFreq", "57.6"}, {"SoundVolume", "100"}, {"MusicVolume", "150"}, {"LegacySoundDSP", "false"},
    {"New3DEngine", "true"}, {"New3DAccurate", "false"}, {"AndroidForceNew3D", "true"}, {"AndroidTileBlit", "true"},
    {"AndroidSimpleShader", "false"}, {"AndroidClampRamVerts", "true"}, {"QuadRendering", "false"},
    {"FlipStereo", "false"}, {"PowerPCFrequency", "50"}, {"InputSystem", "sdl"}, {"ABSMiceOnly", "true"},
    {"Outputs", "none"}, {"ForceFeedback", "false"}, {"Network", "false"}, {"SimulateNet", "true"},
    {"PortIn", "1970"}, {"PortOut", "1971"}, {"AddressOut", "127.0.0.1"}, {"VestariNetNodeRole", "0"},
    {"XResolution", "496"}, {"YResolution", "384"}, {"Throttle", "true"}, {"RefreshRate", "60.0"},
    {"Crosshairs", "0"}, {"InputAutoTrigger", "1"}, {"InputAutoTrigger2", "1"}, {"InputCoin1", "KEY_5"},
    {"InputStart1", "KEY_1"}, {"InputServiceA", "KEY_F1"}, {"InputTestA", "KEY_F2"}, {"InputCoin2", "KEY_4"},
    {"InputStart2", "KEY_2"}, {"InputServiceB", "KEY_F3"}, {"InputTestB", "KEY_F4"}, {"InputJoyUp2", "KEY_I"},
    {"InputJoyDown2", "KEY_K"}, {"InputJoyLeft2", "KEY_J"}, {"InputJoyRight2", "KEY_L"}, {"InputPunch2", "KEY_R"},
    {"InputKick2", "KEY_T"}, {"InputGuard2", "KEY_Y"}, {"InputEscape2", "KEY_U"}, {"InputShortPass2", "KEY_R"},
    {"InputLongPass2", "KEY_T"}, {"InputShoot2", "KEY_Y"}, {"InputJoyUp", "KEY_UP"}, {"InputJoyDown", "KEY_DOWN"},
    {"InputJoyLeft", "KEY_LEFT"}, {"InputJoyRight", "KEY_RIGHT"}, {"InputSteeringLeft", "KEY_LEFT"},
    {"InputSteeringRight", "KEY_RIGHT"}, {"InputAccelerator", "KEY_W"}, {"InputBrake", "KEY_S"},
    {"UISaveState", "KEY_F5"}, {"UIChangeSlot", "KEY_F6"}, {"UILoadState", "KEY_F7"},
    {"InputUISelectCrosshairs", "KEY_F8"},
};
// The count is pinned at compile time: adding or dropping an entry fails the build until this
// number is changed with it.
static_assert(std::size(kDefaults) == 69);

// Keys that ApplyHardOverrides makes sure are bound, whatever the ini says. Unlike kDefaults,
// these are merged with the current text instead of replacing it. The two tables can differ for
// one name: InputBrake is KEY_S above and KEY_X here, and the merge turns that into "KEY_X,KEY_S".
constexpr Default kBindings[] = {
    {"InputCoin1", "KEY_5"}, {"InputStart1", "KEY_1"}, {"InputServiceA", "KEY_F1"}, {"InputTestA", "KEY_F2"},
    {"InputCoin2", "KEY_4"}, {"InputStart2", "KEY_2"}, {"InputServiceB", "KEY_F3"}, {"InputTestB", "KEY_F4"},
    {"InputJoyUp2", "KEY_I"}, {"InputJoyDown2", "KEY_K"}, {"InputJoyLeft2", "KEY_J"}, {"InputJoyRight2", "KEY_L"},
    {"InputPunch2", "KEY_R"}, {"InputKick2", "KEY_T"}, {"InputGuard2", "KEY_Y"}, {"InputEscape2", "KEY_U"},
    {"InputShortPass2", "KEY_R"}, {"InputLongPass2", "KEY_T"}, {"InputShoot2", "KEY_Y"}, {"InputJoyUp", "KEY_UP"},
    {"InputJoyDown", "KEY_DOWN"}, {"InputJoyLeft", "KEY_LEFT"}, {"InputJoyRight", "KEY_RIGHT"},
    {"InputSteeringLeft", "KEY_LEFT"}, {"InputSteeringRight", "KEY_RIGHT"}, {"InputAccelerator", "KEY_W"},
    {"InputBrake", "KEY_X"}, {"InputPunch", "KEY_A"}, {"InputKick", "KEY_S"}, {"InputGuard", "KEY_D"},
    {"InputShortPass", "KEY_A"}, {"InputLongPass", "KEY_S"}, {"InputShoot", "KEY_D"}, {"InputEscape", "KEY_F"},
    {"InputShift", "KEY_A"}, {"InputBeat", "KEY_S"}, {"InputCharge", "KEY_D"}, {"InputJump", "KEY_F"},
    {"InputGearShift1", "KEY_Q"}, {"InputGearShift2", "KEY_E"}, {"InputGearShift3", "KEY_G"},
    {"InputGearShift4", "KEY_H"}, {"InputVR1", "KEY_V"}, {"InputVR2", "KEY_B"}, {"InputVR3", "KEY_N"},
    {"InputVR4", "KEY_M"}, {"InputGearShiftUp", "KEY_6"}, {"InputGearShiftDown", "KEY_7"},
    {"InputViewChange", "KEY_8"}, {"InputHandBrake", "KEY_9"}, {"InputRearBrake", "KEY_9"},
    {"InputMusicSelect", "KEY_0"}, {"InputSkiSelect1", "KEY_F9"}, {"InputSkiSelect2", "KEY_F10"},
    {"InputSkiSelect3", "KEY_F11"}, {"InputSkiLeft", "KEY_LEFT"}, {"InputSkiRight", "KEY_RIGHT"},
    {"InputSkiUp", "KEY_UP"}, {"InputSkiDown", "KEY_DOWN"}, {"InputSkiPollLeft", "KEY_A"},
    {"InputSkiPollRight", "KEY_S"}, {"InputTwinJoyUp1", "KEY_UP"}, {"InputTwinJoyDown1", "KEY_DOWN"},
    {"InputTwinJoyLeft1", "KEY_LEFT"}, {"InputTwinJoyRight1", "KEY_RIGHT"}, {"InputTwinJoyLeft2", "KEY_D"},
    {"InputTwinJoyRight2", "KEY_F"}, {"InputTwinJoyUp2", "KEY_W"}, {"InputTwinJoyDown2", "KEY_X"},
    {"InputTwinJoyShot1", "KEY_A"}, {"InputTwinJoyShot2", "KEY_S"}, {"InputTwinJoyTurbo1", "KEY_Z"},
    {"InputTwinJoyTurbo2", "KEY_C"}, {"InputUISelectCrosshairs", "KEY_F8"},
};
static_assert(std::size(kBindings) == 74);

// The cast to unsigned char matters: std::toupper is undefined for negative values other than EOF,
// which a plain char holding a non-ASCII byte can be.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Text made only of blanks comes back empty. Carriage returns count as blanks because the ini is
// read in binary mode, so a CRLF file leaves one at the end of each line.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The fallback covers an absent key only; a key that is present is left to ConfigTree's own
// reading of it, however odd its text.
bool readBool(const ConfigTree& config, const std::string& key, bool fallback) {
    return config.has(key) ? config.boolean(key) : fallback;
}

// Unsigned value of a decimal text; none when it is not one.
std::optional<std::uint32_t> readUnsigned(const ConfigTree& config, const std::string& key) {
    if (!config.has(key)) return std::nullopt;
    const std::string& text = config.text(key);
    // Signs, blanks and hex prefixes are refused here, so "-1" and "0x10" give none. The limit of
    // ten digits, the length of 4294967295, also keeps std::stoull from throwing for overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return std::nullopt;
    const unsigned long long value = std::stoull(text);
    // Ten digits can still be too large: 9999999999 passes the length test and is turned away
    // here.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Joins with one separator, adding "/" only when a does not already end in a slash or backslash.
// An empty side yields the other side unchanged, so no stray leading or trailing slash appears.
std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/' || a.back() == '\\') return a + b;
    return a + "/" + b;
}

// Parses all or nothing: the first malformed line gives nullopt, so a caller never sees half a
// file. Lines before any header belong to "Global". A section that appears twice is merged, and
// the later value of a repeated key wins. Section and key names keep their case.
std::optional<std::map<std::string, std::map<std::string, std::string>>> ParseSupermodelIni(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section = "Global";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string t = trim(line);
        // A comment mark counts only at the start of a line; in "A=1 ; note" the value is "1 ;
        // note".
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            // This also rejects a lone "[", so the substr below always has at least two characters
            // to strip.
            if (t.back() != ']') return std::nullopt;
            section = trim(t.substr(1, t.size() - 2));
            if (section.empty()) return std::nullopt;
            // Indexing creates the entry, so a header with no keys under it is still present in
            // the result.
            sections[section];
            continue;
        }
        // The split is at the first equals sign: "A=b=c" gives key A and value "b=c". "A=" is
        // valid and gives an empty value, while "=b" or a line with no sign fails the parse.
        const auto eq = t.find('=');
        if (eq == std::string::npos || eq == 0) return std::nullopt;
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        if (key.empty()) return std::nullopt;
        sections[section][key] = value;
    }
    return sections;
}

// Lays down the bottom layer, overwriting whatever these keys held, so it has to come before the
// ini layer. The input system is refreshed here as well, because ApplyIniOverrides returns without
// doing so when there is no usable ini.
void TarnixHost::ApplyDefaults() {
    for (const Default& d : kDefaults) config_.set(d.key, d.value);
    inputSystem_.ApplyConfig(config_);
}

// Lays the user's file over the defaults. A missing or malformed file returns before config_ is
// touched. Otherwise the order is Global, then the game's section, then the fixed choices, each
// layer replacing or adjusting the one before.
void TarnixHost::ApplyIniOverrides(const std::string& gameName) {
    const std::string path =
        JoinPath(JoinPath(userDataRoot_.empty() ? "tarnix" : userDataRoot_, "Config"), "Supermodel.ini");
    // Binary mode does no newline translation; the parser's trim removes the carriage returns
    // instead.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        InfoLog("Supermodel.ini not found at %s (using built-in defaults)", path.c_str());
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto sections = ParseSupermodelIni(text.str());
    if (!sections) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to parse %s (using built-in defaults)", path.c_str());
        return;
    }
    // Global goes in first so that a key repeated in the game's section ends up with the game's
    // value.
    if (auto global = sections->find("Global"); global != sections->end()) {
        for (const auto& [key, value] : global->second) config_.set(key, value);
    }
    if (!gameName.empty()) {
        // The lookup is case-sensitive, so the section header must spell the game name exactly as
        // it is passed in. A game without a section simply keeps the Global values.
        if (auto game = sections->find(gameName); game != sections->end()) {
            for (const auto& [key, value] : game->second) config_.set(key, value);
        }
    }
    // This has to follow the ini values, or the user's file would undo the fixed choices. The hook
    // comes after them because it reads AndroidTileBlit from the merged result.
    ApplyHardOverrides();
    ApplyTileBlitHook();
    inputSystem_.ApplyConfig(config_);
}

// Forces some settings outright, brings others into range and merges in the key bindings. Values
// are read from config_ as the earlier layers left them and written back, so later readers find a
// usable value under these keys.
void TarnixHost::ApplyHardOverrides() {
    config_.set("InputSystem", "sdl");
    config_.set("Outputs", "none");
    config_.set("ForceFeedback", false);
    config_.set("PowerPCFrequency", "50");
    config_.set("QuadRendering", false);
    // New3DEngine=false in the ini therefore has an effect only if AndroidForceNew3D is switched
    // off too.
    if (readBool(config_, "AndroidForceNew3D", true)) config_.set("New3DEngine", true);
    config_.set("New3DAccurate", false);

    // Each side falls back alone when its text is unreadable: "abc" by 768 becomes 496 by 768,
    // which then passes the range test.
    std::uint32_t x = readUnsigned(config_, "XResolution").value_or(496);
    std::uint32_t y = readUnsigned(config_, "YResolution").value_or(384);
    // The range test treats the two sides as a pair. With 1920 by 100 only the height is out of
    // range, yet both are reset, giving 496 by 384 and not a mix of the two.
    if (!(x >= 496 && x <= 8192 && y >= 384 && y <= 8192)) {
        x = 496;
        y = 384;
    }
    config_.set("XResolution", std::to_string(x));
    config_.set("YResolution", std::to_string(y));

    const bool network = readBool(config_, "Network", false);
    const bool simulate = readBool(config_, "SimulateNet", true);
    // Text that is not a number and numbers outside 1 to 65535 both end at the fallback, so
    // PortIn=70000 or PortIn=0 becomes 1970.
    auto port = [this](const char* key, std::uint32_t fallback) {
        const std::uint32_t value = readUnsigned(config_, key).value_or(fallback);
        return value >= 1 && value <= 65535 ? value : fallback;
    };
    const std::uint32_t portIn = port("PortIn", 1970);
    const std::uint32_t portOut = port("PortOut", 1971);
    std::string address = config_.has("AddressOut") ? config_.text("AddressOut") : "127.0.0.1";
    // Strips one surrounding pair of quotes, since the ini parser keeps them as part of the value.
    // The size test stops a single quote character from matching as both ends. A value of just two
    // quotes becomes empty and then takes the loopback address below.
    if (address.size() >= 2 && address.front() == '"' && address.back() == '"') address = address.substr(1, address.size() - 2);
    if (address.empty()) address = "127.0.0.1";
    config_.set("Network", network);
    config_.set("SimulateNet", simulate);
    config_.set("PortIn", portIn);
    config_.set("PortOut", portOut);
    config_.set("AddressOut", address);
    std::uint32_t role = readUnsigned(config_, "VestariNetNodeRole").value_or(0);
    // Roles 0 to 3 are kept; 4 and above, like unreadable text, become 0.
    config_.set("VestariNetNodeRole", role > 3 ? 0u : role);
    // Both conditions are needed: a simulated network keeps the threading chosen by the earlier
    // layers, while a real one turns both kinds off even if the ini asked for them.
    if (network && !simulate) {
        config_.set("MultiThreaded", false);
        config_.set("GPUMultiThreaded", false);
    }
    // An empty or absent binding takes the table's key. Otherwise that key is put in front and the
    // user's own text is kept after it. The comparison ignores case, so "key_up" is not given
    // KEY_UP a second time.
    for (const Default& b : kBindings) {
        const std::string current = config_.has(b.key) ? config_.text(b.key) : std::string();
        if (current.empty()) {
            config_.set(b.key, b.value);
        } else if (upper(current).find(upper(b.value)) == std::string::npos) {
            config_.set(b.key, std::string(b.value) + "," + current);
        }
    }
    inputSystem_.ApplyConfig(config_);
}

// Per-game fixes, matched on the whole name in lower case, so "VON2" counts as von2 and each
// variant has to be listed by itself. The values replace what is in config_, so an ini layer
// applied after this call could overwrite them.
void TarnixHost::ApplyGameHardOverrides(const std::string& gameName) {
    std::string name = gameName;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto in = [&name](std::initializer_list<const char*> names) {
        // The name is a std::string, so this compares characters and not pointers.
        return std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == n; });
    };
    if (in({"von2", "von2a", "von2o", "von254g"})) config_.set("AndroidSimpleShader", true);
    if (in({"vs29915", "vs29915a", "vs29915j"})) config_.set("LegacyReal3DTiming", true);
    if (in({"swtrilgy", "swtrilgya", "swtrilgyp"})) {
        // Unlike the keyboard table, these two bindings are replaced and not merged: a user's own
        // analog bindings for these games are dropped.
        config_.set("InputAnalogJoyX", "JOY_XAXIS,MOUSE_XAXIS");
        config_.set("InputAnalogJoyY", "JOY_YAXIS,MOUSE_YAXIS");
    }
}

// The hook is set through the class, not through a renderer object. Both branches set it, so
// switching the option off also removes a hook left by an earlier call. An absent key counts as
// on.
void TarnixHost::ApplyTileBlitHook() {
    if (readBool(config_, "AndroidTileBlit", true)) {
        CRender2D::SetTileBlitHook(CompositedTileBlit);
    } else {
        CRender2D::SetTileBlitHook(nullptr);
    }
}

} // namespace vestari
