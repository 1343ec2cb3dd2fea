#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ringhost/RinghostInputSystem.h"
#include "ringhost/CRender2D.h"
#include "ringhost/CompositedRender3D.h"
#include "ringhost/ConfigTree.h"
#include "ringhost/Model3Machine.h"

namespace vestari {

class CSimNetBoard;
class GlesPresenter;

// b when a is empty; a when b is empty; no doubled separator.
std::string JoinPath(const std::string& a, const std::string& b);

// The core's INI format: "Key = Value" lines, "[Section]" headers, ';' or '#' comments.
// Top-level settings under "Global". None on a line that is none of these.
std::optional<std::map<std::string, std::map<std::string, std::string>>> ParseSupermodelIni(const std::string& text);

// Why no game can run without a machine library.
inline constexpr const char* kModel3MachineMissing = "the Model 3 emulator is not part of this build";

// The game input flags the host consults.
enum : std::uint32_t {
    kInputVehicle = 0x2,
    kInputVR4 = 0x20,
    kInputShift4 = 0x80,
    kInputShiftUpDown = 0x100,
    kInputHandlebars = 0x400,
    kInputGun1 = 0x800,
    kInputGun2 = 0x1000,
    kInputAnalogJoystick = 0x2000,
    kInputTwinJoysticks = 0x4000,
    kInputAnalogGun1 = 0x20000,
    kInputAnalogGun2 = 0x40000,
};

// One Model 3 machine and all it needs of its host.
class TarnixHost {
public:
    TarnixHost();
    ~TarnixHost();

    void ApplyDefaults();
    void ApplyIniOverrides(const std::string& gameName);
    void ApplyHardOverrides();
    void ApplyGameHardOverrides(const std::string& gameName);
    void ApplyTileBlitHook();

    void SetUserDataRoot(const std::string& root);
    bool InitLoader(const std::string& gamesXmlPath);
    // Loads the machine library named by VESTARI_MODEL3_MACHINE_LIBRARY (an absolute path);
    // false with the reason when there is none.
    bool LoadMachine(std::string& error);
    bool LoadGameFromZip(const std::string& zipPath, const std::string& gameName);
    // What made the last load fail, when it says more than that the ROM did not load.
    const std::string& LoadError() const { return loadError_; }
    bool InstallNew3D(GlesPresenter* presenter, unsigned xOffset, unsigned yOffset, unsigned width, unsigned height,
                      unsigned totalWidth, unsigned totalHeight);

    std::string NvramPathForGame() const;
    void SaveNVRAM();
    void LoadNVRAMIfPresent();
    std::string SaveStatePath() const;
    void SaveState();
    void LoadState();

    // One frame of the core (UI keys, racing values, then the machine's frame or a re-render).
    void RunFrame();
    // What the core's switches read as pressed after the frame, as the runtime's statistics
    // report it (coin, start, service, test, then the game's own controls).
    std::uint32_t EmulatedControlMask();
    // A player's input word as the game reads it: each bit pressed when a game input behind it
    // is, through the configured bindings; bits without one come from `word`.
    std::uint32_t BoundInputWord(unsigned player, std::uint32_t word);
    // The 4-speed shifter's gear: 0 neutral, 1..4.
    std::uint32_t Gear() const { return frameInputs.gear; }

    ConfigTree& Config() { return config_; }
    RinghostInputSystem& InputSystem() { return inputSystem_; }
    CRender2D& Render2D() { return render2D_; }
    IModel3Machine* Core() { return core_.get(); }
    CSimNetBoard* NetBoard() { return netBoard_.get(); }
    const Model3Game& Game() const { return game_; }
    bool Running() const { return running_.load(); }
    const std::string& UserDataRoot() const { return userDataRoot_; }
    const std::string& MachineName() const { return machineName_; }

    std::uint32_t saveSlot = 0;
    std::atomic<int> saveRequest{-1};
    std::atomic<int> loadRequest{-1};
    bool paused = false;
    bool threadsPaused = false;

    // Set by the runtime from the input words and racing requests before each frame.
    Model3FrameInputs frameInputs;
    // Key state of the UI switches, for "pressed in this frame".
    bool uiPrevious[4] = {false, false, false, false};
    // Shift up and shift down as last seen, for the shifter's steps.
    bool shiftPrevious[2] = {false, false};

private:
    // The machine's sound to the process's audio output, stereo flipped as "FlipStereo" says.
    class AudioSink final : public IModel3AudioSink {
    public:
        explicit AudioSink(const ConfigTree& config) : config_(config) {}
        bool OutputAudio(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                         const std::int16_t* leftRear, const std::int16_t* rightRear) override;

    private:
        const ConfigTree& config_;
    };

    void ConfigureInputsForGame();
    void UpdateGear();
    // A block file of the game: its first block holds the version and the game's name.
    // False when the file could not be replaced; *why then says what the disk answered.
    bool WriteGameFile(const std::string& path, const char* block, const char* comment, std::int32_t version,
                       const Model3Blocks& blocks, std::string* why = nullptr);
    bool readNetwork();

    ConfigTree config_;
    AudioSink audioSink_{config_};
    RinghostInputSystem inputSystem_;
    GlesStubRender3D stubRender_;
    std::unique_ptr<CompositedRender3D> composite_;
    IRender3D* current3D_ = &stubRender_;
    CRender2D render2D_;
    bool loaderReady_ = false;
    std::string gamesXmlPath_;
    Model3MachineFactory factory_ = nullptr;
    std::string machineName_;
    std::string loadError_;
    std::unique_ptr<IModel3Machine> core_;
    std::unique_ptr<CSimNetBoard> netBoard_;
    Model3Game game_;
    std::atomic<bool> running_{false};
    std::string userDataRoot_;
};

} // namespace vestari
