/*
 * Hosts one Model 3 machine that is loaded as a shared library at run time, feeds it input and
 * draws its frames. InitLoader has to succeed before LoadGameFromZip, which creates the machine,
 * layers the configuration, attaches audio, tiles and an optional net board, restores NVRAM and
 * then lets RunFrame work. RunFrame serves pending save and load requests, polls input, rewrites
 * the input words from the configured bindings, runs the machine and draws. The configuration tree
 * is shared by nearly every step, so the order in which it is filled decides which setting wins.
 * NVRAM and save states go through one block file writer and are checked before the machine gets
 * them.
 */
#include "ringhost/TarnixHost.h"

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "ringhost/CBlockFile.h"
#include "ringhost/CSimNetBoard.h"
#include "ringhost/LinkLog.h"
#include "ringhost/NetBoardConfiguration.h"
#include "ringhost/model3_stubs.h"

#include <fstream>

namespace vestari {

namespace fs = std::filesystem;

namespace {

// The format has to hold exactly one %s, since the argument is passed even when there is nothing
// to add; such callers end the format in %s and pass "". The message goes both to the error log
// and to SDL's log.
void Report(const char* format, const std::string& argument) {
    ErrorLog(format, argument.c_str());
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, format, argument.c_str());
}

// These names are written as the first block of a file and looked up again on load. Changing one
// makes existing files unreadable: NVRAM would be moved aside and a state refused.
constexpr const char* kNVRAMBlock = "Supermodel NVRAM State";
constexpr const char* kStateBlock = "Supermodel Save State";

// Blocks are written in the order the machine gave them, after the header block, which is where
// BlocksAfterCurrent picks them up on load.
void write_blocks(CBlockFile& file, const Model3Blocks& blocks) {
    for (const auto& [name, data] : blocks.blocks) {
        file.NewBlock(name, "");
        file.Write(data.data(), data.size());
    }
}

// Linux keeps the command line as NUL-terminated strings, so it is split on '\0' and the program
// name is dropped: "app\0-x\0" gives one argument, "-x". An empty argument is kept, and a file
// that cannot be opened gives an empty list.
std::vector<std::string> process_arguments() {
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    bool first = true;
    while (std::getline(in, argument, '\0')) {
        if (!first) arguments.push_back(argument);
        first = false;
    }
    return arguments;
}

} // namespace

// render2D_ takes config_ at construction, which works because config_ is declared before it in
// the class.
TarnixHost::TarnixHost() : render2D_(config_) { ApplyDefaults(); }

// The order is deliberate. The composite holds pointers to render2D_ and stubRender_, and
// render2D_ is declared after composite_, so by default it would be destroyed first; resetting the
// composite here ends it while both still exist.
TarnixHost::~TarnixHost() {
    netBoard_.reset();
    core_.reset();
    composite_.reset();
}

// An empty root is stored but creates nothing, and the path builders then fall back to the
// relative folder "tarnix". Folder errors are not reported. The working directory of the whole
// process moves to the root, so relative paths used afterwards resolve from there.
void TarnixHost::SetUserDataRoot(const std::string& root) {
    userDataRoot_ = root;
    if (root.empty()) return;
    std::error_code error;
    fs::create_directories(root, error);
    fs::create_directories(JoinPath(root, "Saves"), error);
    if (chdir(root.c_str()) == 0) InfoLog("User data root: %s", root.c_str());
}

// Prepares the configuration with no game name, as no game is known yet; LoadGameFromZip layers it
// again for the chosen game. loaderReady_ is set last, so a missing games XML leaves it as it was.
bool TarnixHost::InitLoader(const std::string& gamesXmlPath) {
    ApplyDefaults();
    ApplyIniOverrides("");
    ApplyHardOverrides();
    ApplyTileBlitHook();
    std::error_code error;
    if (!fs::exists(gamesXmlPath, error)) {
        Report("Games XML not found at %s", gamesXmlPath);
        return false;
    }
    gamesXmlPath_ = gamesXmlPath;
    loaderReady_ = true;
    return true;
}

bool TarnixHost::LoadMachine(std::string& error) {
    // Loaded once per process and kept: a later start uses the same machine library.
    static Model3MachineFactory loaded = nullptr;
    // Only a successful lookup is cached, so after a failure the next call reads the environment
    // variable and tries again. On success the library handle is not closed, because the factory
    // and the machines it makes run code inside it.
    if (loaded == nullptr) {
        const char* path = std::getenv("VESTARI_MODEL3_MACHINE_LIBRARY");
        // Only an absolute path: a bare name would make the loader search for it.
        if (path == nullptr || path[0] != '/') {
            error = kModel3MachineMissing;
            return false;
        }
        // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of
        // during a frame. RTLD_LOCAL keeps the library's symbols from being used to resolve those
        // of libraries loaded later.
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = std::string(kModel3MachineMissing) + " (" + dlerror() + ")";
            return false;
        }
        loaded = reinterpret_cast<Model3MachineFactory>(dlsym(library, kModel3MachineFactorySymbol));
        if (loaded == nullptr) {
            error = std::string(kModel3MachineMissing) + " (" + path + " has no machine)";
            dlclose(library);
            return false;
        }
    }
    factory_ = loaded;
    return true;
}

// Depends on game_.inputs, so it runs after the machine has filled in game_. An analog joystick
// counts as a gun for touch and stick aim, but the virtual analog gun is left to games with the
// analog gun flags.
void TarnixHost::ConfigureInputsForGame() {
    const std::uint32_t f = game_.inputs;
    const bool guns = f & (kInputGun1 | kInputGun2 | kInputAnalogGun1 | kInputAnalogGun2 | kInputAnalogJoystick);
    inputSystem_.SetGunTouchEnabled(guns);
    inputSystem_.SetGunStickAimEnabled(guns);
    inputSystem_.SetVirtualAnalogGunEnabled(f & (kInputAnalogGun1 | kInputAnalogGun2));
    inputSystem_.SetVirtualWheelEnabled(f & (kInputVehicle | kInputHandlebars));
    inputSystem_.SetVirtualAnalogJoystickEnabled(f & kInputAnalogJoystick);
    inputSystem_.SetVirtualShifterMode(f & kInputShift4, f & kInputShiftUpDown);
}

// Each step relies on the one before it: the machine identifies the game, the game's name selects
// its settings, and those settings decide on the net board. A failure after the machine is created
// drops the machine again. Exceptions are caught here and turned into false.
bool TarnixHost::LoadGameFromZip(const std::string& zipPath, const std::string& gameName) {
    try {
        ApplyDefaults();
        loadError_.clear();
        InfoLog("LoadGameFromZip: zip=%s game=%s", zipPath.c_str(), gameName.empty() ? "<auto>" : gameName.c_str());
        if (!loaderReady_) return false;
        std::error_code fsError;
        if (!fs::exists(zipPath, fsError)) {
            Report("ROM zip missing: %s", zipPath);
            return false;
        }
        std::string error;
        if (!LoadMachine(error)) {
            Report("%s", error);
            return false;
        }
        InfoLog("Loading ROM definitions...");
        // A name equal to the zip's own stem adds nothing, so it is passed on as empty: "lostwsga"
        // with "/roms/lostwsga.zip" becomes "", while a different name is passed through
        // unchanged.
        const std::string requested = gameName == fs::path(zipPath).stem().string() ? std::string() : gameName;
        // The machine gets a pointer to config_, not a copy, so config_ has to outlive it. The
        // settings for the particular game are applied further down, when the machine already
        // exists.
        core_.reset(factory_(kModel3MachineABI, &config_));
        if (!core_) {
            Report("Model3 Init failed%s", "");
            return false;
        }
        machineName_ = core_->Name();
        core_->AttachAudio(&audioSink_);
        if (!core_->LoadGame(zipPath, gamesXmlPath_, requested, game_, error)) {
            Report("Failed to load ROM definition for %s", zipPath);
            if (!error.empty()) Report("%s", error);
            core_.reset();
            return false;
        }
        ConfigureInputsForGame();
        // These need the record name that LoadGame has just filled in. Hard overrides follow the
        // INI, so whatever they set replaces the user's value, and the ones for this game come
        // after the general ones.
        ApplyIniOverrides(game_.record.name);
        ApplyHardOverrides();
        ApplyGameHardOverrides(game_.record.name);
        const AppliedNetBoardConfiguration applied =
            ApplyRuntimeNetBoardConfiguration(config_, game_.record.name, process_arguments());
        // The patch is 32 bits wide and is tried only when the configuration step produced a comm
        // mode. A failed patch is logged and the load goes on.
        if (applied.lemansCommMode &&
            !core_->PatchROM("crom", kLemansCommModeOffset, 32, *applied.lemansCommMode)) {
            ErrorLog("Le Mans 24 ring comm mode could not be patched at crom 0x%X", kLemansCommModeOffset);
        }
        ApplyTileBlitHook();
        // Read after all the overrides and the command line have been applied, so it sees the
        // final "Network" value.
        const bool network = readNetwork();
        // The input set's bindings are the configuration's "Input..." keys, read through the input
        // system as each frame asks for them.
        if (!inputSystem_.InitializeSystem()) {
            Report("Inputs initialization failed%s", "");
            core_.reset();
            return false;
        }
        InfoLog("Model3 Init...");
        InfoLog("Model3 LoadGame...");
        InfoLog("Attaching inputs/outputs...");
        InfoLog("Attaching renderers...");
        // The 2D renderer is attached to the tile memory of the machine created above, so a new
        // machine needs these three calls again.
        const Model3TileMemory tiles = core_->TileMemory();
        render2D_.AttachVRAM(tiles.vram);
        render2D_.AttachRegisters(tiles.registers);
        render2D_.AttachPalette(tiles.palettes);
        // Both conditions matter: networking switched on for a game that needs no board creates
        // none. The board is given the game record before it is attached to the machine.
        if (network && game_.record.requiresNetBoard) {
            netBoard_ = std::make_unique<CSimNetBoard>(config_);
            netBoard_->GetGame(game_.record);
            if (!core_->AttachNetBoard(netBoard_.get())) {
                // The board's own error text is copied first, because the reset two lines below
                // destroys the board that holds it.
                loadError_ = netBoard_->initError();
                Report("Model3 LoadGame failed%s", "");
                netBoard_.reset();
                core_.reset();
                return false;
            }
        }
        InfoLog("Model3 Reset...");
        // NVRAM is restored after the reset, so the reset cannot undo what was loaded. running_ is
        // set last, since RunFrame takes it as the sign that the machine is ready.
        core_->Reset();
        LoadNVRAMIfPresent();
        InfoLog("LoadGameFromZip complete.");
        running_ = true;
        return true;
    } catch (const std::exception& e) {
        Report("Exception during LoadGameFromZip: %s", e.what());
        running_ = false;
        netBoard_.reset();
        core_.reset();
        return false;
    }
}

// A missing "Network" key means off, while a missing "SimulateNet" key means simulated. The
// fallback ports and address here serve just the log line; nothing is written back to the
// configuration.
bool TarnixHost::readNetwork() {
    const bool network = config_.has("Network") && config_.boolean("Network");
    if (network) {
        const bool simulated = !config_.has("SimulateNet") || config_.boolean("SimulateNet");
        InfoLog("NetBoard enabled (%s): PortIn=%u PortOut=%u AddressOut=%s", simulated ? "simulated" : "emulated",
                config_.optional_u32("PortIn").value_or(1970), config_.optional_u32("PortOut").value_or(1971),
                config_.has("AddressOut") ? config_.text("AddressOut").c_str() : "127.0.0.1");
    } else {
        InfoLog("NetBoard disabled.");
    }
    return network;
}

// Later calls keep the composite and presenter from the first successful one. With no machine
// loaded nothing is built, and the result tells whether a composite already exists.
bool TarnixHost::InstallNew3D(GlesPresenter* presenter, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) {
    if (!core_) return composite_ != nullptr;
    if (composite_) return true;
    InfoLog("Initializing New3D (GLES) ...");
    InfoLog("New3DAccurate=%d", config_.has("New3DAccurate") && config_.boolean("New3DAccurate") ? 1 : 0);
    // The machine library brings no 3D renderer of its own: the composite lays the 2D bottom
    // layers and the stub scene in the order the core's frame keeps.
    composite_ = std::make_unique<CompositedRender3D>(&stubRender_, &render2D_, presenter);
    current3D_ = composite_.get();
    InfoLog("New3D attached");
    return true;
}

std::string TarnixHost::NvramPathForGame() const {
    return JoinPath(JoinPath(userDataRoot_.empty() ? "tarnix" : userDataRoot_, "NVRAM"), game_.record.name + ".nv");
}

// The header block holds the 32-bit version followed by the game name, and the loaders must read
// them in that order. Individual writes are not checked here; Close gives the verdict for the
// whole file, and its error text goes to *why when the caller wants it.
bool TarnixHost::WriteGameFile(const std::string& path, const char* block, const char* comment, std::int32_t version,
                               const Model3Blocks& blocks, std::string* why) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    CBlockFile file;
    file.Create(path, block, comment);
    file.Write(&version, sizeof version);
    file.WriteString(game_.record.name);
    write_blocks(file, blocks);
    if (file.Close()) return true;
    if (why) *why = file.CloseError();
    return false;
}

void TarnixHost::SaveNVRAM() {
    if (!core_ || game_.record.name.empty()) return;
    const std::string path = NvramPathForGame();
    std::string why;
    if (WriteGameFile(path, kNVRAMBlock, "Tarnix Android NVRAM", 0, core_->SaveNVRAM(), &why)) {
        InfoLog("Saved NVRAM: %s", path.c_str());
    } else {
        // The previous file stays; say why this one was not kept (a full disk, most likely).
        ErrorLog("Unable to save NVRAM to '%s': %s", path.c_str(), why.c_str());
    }
}

// A missing file is normal and returns silently. The version starts at -1 so that it cannot pass
// for the expected 0 without being read.
void TarnixHost::LoadNVRAMIfPresent() {
    const std::string path = NvramPathForGame();
    std::error_code error;
    if (!core_ || !fs::exists(path, error)) return;
    CBlockFile file;
    std::int32_t version = -1;
    if (!file.Load(path) || !file.FindBlock(kNVRAMBlock) || !file.Read(&version, sizeof version) || version != 0) {
        // The save at exit would overwrite it: keep it aside, so what it held is not lost unseen.
        const std::string aside = path + ".bad";
        // An earlier ".bad" file is replaced by this rename, so just the latest unreadable NVRAM
        // is kept. The machine carries on without restored NVRAM.
        fs::rename(path, aside, error);
        if (error) {
            ErrorLog("NVRAM file '%s' is unreadable and could not be kept aside: %s", path.c_str(),
                     error.message().c_str());
        } else {
            ErrorLog("NVRAM file '%s' is unreadable; kept aside as '%s'", path.c_str(), aside.c_str());
        }
        return;
    }
    // The blocks are taken from the position FindBlock left, so the lookup above is needed even
    // though the header itself is not passed on.
    core_->LoadNVRAM(Model3Blocks{file.BlocksAfterCurrent()});
    InfoLog("Loaded NVRAM: %s", path.c_str());
}

// The slot is part of the extension: game "lostwsga" in slot 3 gives "Saves/lostwsga.st3" under
// the data root. RunFrame sets saveSlot before it saves or loads.
std::string TarnixHost::SaveStatePath() const {
    return JoinPath(JoinPath(userDataRoot_.empty() ? "tarnix" : userDataRoot_, "Saves"),
                    game_.record.name + ".st" + std::to_string(saveSlot));
}

void TarnixHost::SaveState() {
    if (!core_ || game_.record.name.empty()) return;
    const std::string path = SaveStatePath();
    if (!WriteGameFile(path, kStateBlock, "Supermodel Version 0.3a-fa1e305-arm-mm Quillmarsh (Sinden)", 3,
                       core_->SaveState())) {
        Report("Unable to save state to '%s'.", path);
        return;
    }
    InfoLog("Saved state to '%s'.", path.c_str());
}

// Every check on the file comes before the machine is touched, so a missing, foreign or
// incompatible file leaves the running game as it was. The version is read before the name because
// both come from the same block in written order.
void TarnixHost::LoadState() {
    if (!core_ || game_.record.name.empty()) return;
    const std::string path = SaveStatePath();
    CBlockFile file;
    if (!file.Load(path)) {
        Report("Unable to load state from '%s'.", path);
        return;
    }
    if (!file.FindBlock(kStateBlock)) {
        Report("'%s' does not appear to be a valid save state file.", path);
        return;
    }
    std::int32_t version = -1;
    if (!file.Read(&version, sizeof version) || version != 3) {
        Report("'%s' is incompatible with this version of Supermodel.", path);
        return;
    }
    // A state of another game would be handed to a machine whose memory it does not describe.
    std::string name;
    if (!file.ReadString(name) || name != game_.record.name) {
        Report("'%s' holds the state of another game.", path);
        return;
    }
    if (!core_->LoadState(Model3Blocks{file.BlocksAfterCurrent()})) {
        Report("'%s' does not appear to be a valid save state file.", path);
        return;
    }
    InfoLog("Loaded state from '%s'.", path.c_str());
}

namespace {

// The switches of the statistics' emulated-control mask, bit 4 on.
const char* const kTwinJoystickSwitches[] = {
    "InputTwinJoyUp1",   "InputTwinJoyDown1", "InputTwinJoyLeft1",  "InputTwinJoyRight1",
    "InputTwinJoyShot1", "InputTwinJoyShot2", "InputTwinJoyLeft2",  "InputTwinJoyRight2",
    "InputTwinJoyUp2",   "InputTwinJoyDown2", "InputTwinJoyTurbo1", "InputTwinJoyTurbo2"};
// Each bit of the other games: one switch, or either of two (fighting and soccer share a button).
const std::pair<const char*, const char*> kJoystickSwitches[] = {
    {"InputJoyUp", nullptr},        {"InputJoyDown", nullptr},     {"InputJoyLeft", nullptr},
    {"InputJoyRight", nullptr},     {"InputPunch", "InputShortPass"}, {"InputKick", "InputLongPass"},
    {"InputGuard", "InputShoot"},   {"InputEscape", nullptr}};

// The game inputs behind each bit of a player's input word (the inputs its key is bound to by
// default). The machine reads a bit as pressed when any of them is, through its configured
// binding, so "Supermodel.ini" decides what the game sees.
struct WordBit {
    // A bit position from 0 to 31, not a mask; BoundInputWord shifts 1 by it.
    unsigned bit;
    std::initializer_list<const char*> inputs;
};
// Together with the first entry of kUnboundBits this covers each of the 32 bits once. Bits 12 and
// 13 are left out here because they pass through from the caller; a bit added here should be
// cleared there, or the caller's value would still get through.
const WordBit kPlayer1Bits[] = {
    {0, {"InputCoin1"}},
    {1, {"InputStart1"}},
    {2, {"InputServiceA"}},
    {3, {"InputTestA"}},
    {4, {"InputJoyUp", "InputSkiUp", "InputTwinJoyUp1"}},
    {5, {"InputJoyDown", "InputSkiDown", "InputTwinJoyDown1"}},
    {6, {"InputJoyLeft", "InputSteeringLeft", "InputSkiLeft", "InputTwinJoyLeft1"}},
    {7, {"InputJoyRight", "InputSteeringRight", "InputSkiRight", "InputTwinJoyRight1"}},
    {8, {"InputPunch", "InputShortPass", "InputShift", "InputSkiPollLeft", "InputTwinJoyShot1"}},
    {9, {"InputKick", "InputLongPass", "InputBeat", "InputBrake", "InputSkiPollRight", "InputTwinJoyShot2"}},
    {10, {"InputGuard", "InputShoot", "InputCharge", "InputTwinJoyLeft2"}},
    {11, {"InputEscape", "InputJump", "InputTwinJoyRight2"}},
    {14, {"InputTwinJoyTurbo1"}},
    {15, {"InputTwinJoyTurbo2"}},
    {16, {"InputGearShift1"}},
    {17, {"InputGearShift2"}},
    {18, {"InputGearShift3"}},
    {19, {"InputGearShift4"}},
    {20, {"InputVR1"}},
    {21, {"InputVR2"}},
    {22, {"InputVR3"}},
    {23, {"InputVR4"}},
    {24, {"InputGearShiftUp"}},
    {25, {"InputGearShiftDown"}},
    {26, {"InputViewChange"}},
    {27, {"InputHandBrake", "InputRearBrake"}},
    {28, {"InputMusicSelect"}},
    {29, {"InputSkiSelect1"}},
    {30, {"InputSkiSelect2"}},
    {31, {"InputSkiSelect3"}},
};
// Holds bits 0 to 11; the rest of player 2's word is passed through by the second entry of
// kUnboundBits.
const WordBit kPlayer2Bits[] = {
    {0, {"InputCoin2"}},
    {1, {"InputStart2"}},
    {2, {"InputServiceB"}},
    {3, {"InputTestB"}},
    {4, {"InputJoyUp2"}},
    {5, {"InputJoyDown2"}},
    {6, {"InputJoyLeft2"}},
    {7, {"InputJoyRight2"}},
    {8, {"InputPunch2", "InputShortPass2"}},
    {9, {"InputKick2", "InputLongPass2"}},
    {10, {"InputGuard2", "InputShoot2"}},
    {11, {"InputEscape2"}},
};
// Bits with no game input behind them pass as the caller set them (player 1's digital
// accelerator and brake, player 2's keys without a game input and its bits without a key).
constexpr std::uint32_t kUnboundBits[2] = {0x3000u, 0xFFFFF000u};

} // namespace

// The caller's word survives just in the unbound bits, and the rest is rebuilt from the bindings.
// For player 0, 0x1010 keeps bit 12 and loses bit 4, giving 0x1000; if "InputJoyUp" is active bit
// 4 is set again, giving 0x1010. The player number is reduced to its lowest bit, so it cannot
// index outside the masks.
std::uint32_t TarnixHost::BoundInputWord(unsigned player, std::uint32_t word) {
    std::uint32_t bound = word & kUnboundBits[player & 1];
    const auto on = [this](const char* key) {
        return config_.has(key) && inputSystem_.IsMappingActive(config_.text(key));
    };
    const auto add = [&](const auto& table) {
        for (const WordBit& b : table) {
            for (const char* input : b.inputs) {
                if (on(input)) {
                    bound |= 1u << b.bit;
                    // One active input is enough for the bit, so the remaining ones need not be
                    // asked.
                    break;
                }
            }
        }
    };
    if ((player & 1) == 0) {
        add(kPlayer1Bits);
    } else {
        add(kPlayer2Bits);
    }
    return bound;
}

void TarnixHost::UpdateGear() {
    // A gear switch held selects its gear, which stays when it is let go; shift up and down step once a press.
    std::uint32_t& gear = frameInputs.gear;
    // With several gear switches held the lowest gear wins, because the loop stops at the first.
    // With none held the gear keeps its last value.
    for (std::uint32_t g = 1; g <= 4; ++g) {
        const std::string key = "InputGearShift" + std::to_string(g);
        if (config_.has(key) && inputSystem_.IsMappingActive(config_.text(key))) {
            gear = g;
            break;
        }
    }
    const char* steps[2] = {"InputGearShiftUp", "InputGearShiftDown"};
    for (int i = 0; i < 2; ++i) {
        const bool down = config_.has(steps[i]) && inputSystem_.IsMappingActive(config_.text(steps[i]));
        if (down && !shiftPrevious[i]) {
            // Steps stop at the ends: up from 4 stays 4 and down from 0 stays 0, which also keeps
            // the unsigned value from wrapping. Up is handled before down, so pressing both in one
            // frame takes gear 2 to 3 and back to 2.
            gear = i == 0 ? std::min<std::uint32_t>(gear + 1, 4) : (gear > 0 ? gear - 1 : 0);
        }
        shiftPrevious[i] = down;
    }
}

// Bits 0 to 3 are common to all games, and the meaning of the bits from 4 up depends on the game's
// input flags. It reads the current bindings and frameInputs, so it reflects the latest poll and
// gear update.
std::uint32_t TarnixHost::EmulatedControlMask() {
    const auto on = [this](const char* key) {
        return key != nullptr && config_.has(key) && inputSystem_.IsMappingActive(config_.text(key));
    };
    std::uint32_t mask = 0;
    const char* const common[] = {"InputCoin1", "InputStart1", "InputServiceA", "InputTestA"};
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (on(common[bit])) mask |= 1u << bit;
    }
    const std::uint32_t f = game_.inputs;
    if (f & kInputTwinJoysticks) {
        for (unsigned i = 0; i < 12; ++i) {
            if (on(kTwinJoystickSwitches[i])) mask |= 1u << (4 + i);
        }
        // Twin joysticks fill bits 4 to 15, which overlap the pedal bits 12 and 13 used below, so
        // this layout has to end here.
        return mask;
    }
    for (unsigned i = 0; i < 8; ++i) {
        if (on(kJoystickSwitches[i].first) || on(kJoystickSwitches[i].second)) mask |= 1u << (4 + i);
    }
    if (f & kInputVehicle) {
        if (frameInputs.accelerator != 0) mask |= 1u << 12;
        if (frameInputs.brake != 0) mask |= 1u << 13;
    }
    // Reports the selected gear, not a held switch: gear 1 sets bit 16 and gear 4 sets bit 19,
    // while neutral sets none.
    if ((f & kInputShift4) && frameInputs.gear >= 1 && frameInputs.gear <= 4) mask |= 1u << (15 + frameInputs.gear);
    if (f & kInputVR4) {
        for (unsigned i = 0; i < 4; ++i) {
            const std::string key = "InputVR" + std::to_string(i + 1);
            if (on(key.c_str())) mask |= 1u << (20 + i);
        }
    }
    return mask;
}

bool TarnixHost::AudioSink::OutputAudio(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                                         const std::int16_t* leftRear, const std::int16_t* rightRear) {
    // Read on each call, so a change of the setting takes effect with the next block of sound. A
    // missing key means no flip.
    const bool flip = config_.has("FlipStereo") && config_.boolean("FlipStereo");
    // The namespace is needed because the plain name would find this member function instead of
    // the free one.
    return vestari::OutputAudio(count, leftFront, rightFront, leftRear, rightRear, flip);
}

void TarnixHost::RunFrame() {
    if (!running_ || !core_) return;
    auto serve = [this](std::atomic<int>& request, const char* message, void (TarnixHost::*action)()) {
        // The exchange takes the request and clears it in one atomic step, so a request stored by
        // another thread is neither served twice nor wiped by a separate clear. -1 means none;
        // slots wrap at ten, so 12 becomes 2.
        const int slot = request.exchange(-1);
        if (slot < 0) return;
        saveSlot = static_cast<std::uint32_t>(slot) % 10;
        InfoLog(message, saveSlot);
        // Only a pause made here is undone here: if the host was already paused, it stays so after
        // the save or load.
        const bool pauseAround = !threadsPaused;
        if (pauseAround) {
            threadsPaused = true;
            SetAudioEnabled(false);
        }
        (this->*action)();
        if (pauseAround) {
            threadsPaused = false;
            SetAudioEnabled(true);
        }
    };
    serve(saveRequest, "UI save state requested (slot %u)", &TarnixHost::SaveState);
    serve(loadRequest, "UI load state requested (slot %u)", &TarnixHost::LoadState);

    // The input set over the 496 x 384 screen at (0, 0): controllers and stick aim.
    inputSystem_.SetDisplayGeometry(0, 0, 496, 384);
    // Bindings are read after this call, so the UI switches, gear and input words below all see
    // the same poll.
    inputSystem_.Poll();

    // The UI switches, as the input system reads their bindings.
    const char* uiKeys[4] = {"UISaveState", "UIChangeSlot", "UILoadState", "InputUISelectCrosshairs"};
    bool pressed[4];
    for (int i = 0; i < 4; ++i) {
        const bool down = config_.has(uiKeys[i]) && inputSystem_.IsMappingActive(config_.text(uiKeys[i]));
        // A press counts in the frame where the switch goes down. The previous state is updated
        // while paused too, so a key held through a pause does not fire when the pause ends.
        pressed[i] = down && !uiPrevious[i];
        uiPrevious[i] = down;
    }
    const std::uint32_t f = game_.inputs;
    if (pressed[3] && ((f & (kInputGun1 | kInputGun2 | kInputAnalogGun1 | kInputAnalogGun2)) ||
                       game_.record.name == "lostwsga")) {
        const int crosshairs = config_.has("Crosshairs") ? static_cast<int>(config_.u32("Crosshairs")) : 0;
        // Cycles through 0 to 3, so 3 goes back to 0. This works while paused, unlike the save,
        // load and slot switches.
        config_.set("Crosshairs", (crosshairs + 1) % 4);
    }
    if (!threadsPaused) {
        if (pressed[0]) {
            // The key just files a request, and requests are served at the top of RunFrame, so the
            // save happens in the next frame. If several of these switches go down together, save
            // wins over slot change, and slot change over load.
            saveRequest = static_cast<int>(saveSlot);
        } else if (pressed[1]) {
            saveSlot = (saveSlot + 1) % 10;
            InfoLog("Save slot: %u", saveSlot);
        } else if (pressed[2]) {
            loadRequest = static_cast<int>(saveSlot);
        }
    }
    if (f & kInputShift4) UpdateGear();
    // Overwrites the words the runtime supplied, so it has to come before the machine's frame.
    // From here on frameInputs holds what the game sees.
    for (unsigned p = 0; p < 2; ++p) frameInputs.playerWord[p] = BoundInputWord(p, frameInputs.playerWord[p]);
    if (!threadsPaused) {
        core_->RunFrame(frameInputs);
    }
    // The frame (or, paused, the last frame again) goes through the renderers.
    render2D_.PreRenderFrame();
    render2D_.RenderFrameBottom();
    current3D_->BeginFrame();
    current3D_->RenderFrame();
    render2D_.RenderFrameTop();
    current3D_->EndFrame();
}

} // namespace vestari
