#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/ControllerState.h"
#include "library/model/EmulationVideoOutput.h"
#include "library/model/EmulatorFrame.h"
#include "library/model/EmulatorStatus.h"
#include "library/model/ROMItem.h"
#include "platform/Clock.h"
#include "platform/FileOperations.h"
#include "platform/MainLoop.h"
#include "platform/UUID.h"
#include "platform/LoopDelivery.h"
#include "platform/WorkerPool.h"
#include "session/BatterySaveStorage.h"
#include "session/ControllerMappingContext.h"
#include "session/ExternalControllerSource.h"
#include "session/SaveStateStorage.h"
#include "session/EmulatorCore.h"
#include "session/FramePacing.h"
#include "session/PerformanceStats.h"
#include "library/model/KeyboardKey.h"
#include "session/Published.h"
#include "session/RemovableMediaDrive.h"
#include "session/SessionAudioOutput.h"
#include "session/SessionLibrary.h"

namespace vestari {

// The session's neighbours. Each left empty gets its default: the core factory, a mapping context
// that does nothing, no game controller, the default battery-save folder (nothing written), save states
// written to the default folder, the SDL audio output (EmulatorAudioOutput) and the real file system.
struct SessionServices {
    // Called on a background worker, once per load.
    std::function<std::unique_ptr<EmulatorCore>(ConsoleKind)> makeCore;
    std::shared_ptr<ControllerMappingContext> controllerMapping;
    // The game-controller bridge; the real one is also the mapping context.
    std::shared_ptr<ExternalControllerSource> externalControllers;
    std::shared_ptr<BatterySaveStorage> batterySaves;
    std::shared_ptr<SaveStateStorage> saveStates;
    std::shared_ptr<SessionAudioOutput> audioOutput;
    FileOperations* files = nullptr;
};

// Runs one game at a time. Lives on the main loop: every member is called on the main thread, and
// the slow parts of a load (reading the file, creating and loading the core, finding the first
// visible frame) run on the worker pool, their results posted back. Operations never throw: a
// failure becomes the status `failed` with the error's description.
class EmulationSession final {
public:
    // The loop and the pool must outlive the session.
    EmulationSession(MainLoop& loop, WorkerPool& workers, SessionServices services = {});
    ~EmulationSession();
    EmulationSession(const EmulationSession&) = delete;
    EmulationSession& operator=(const EmulationSession&) = delete;

    // Observable state; connect() to be told of every assignment.
    const Published<std::optional<ROMItem>>& selectedROM() const { return selectedROM_; }
    const Published<EmulatorStatus>& status() const { return status_; }
    const Published<ControllerState>& controllerState() const { return controllerState_; }
    const Published<ExternalControllerStatus>& externalControllerStatus() const { return externalControllerStatus_; }
    const Published<std::string>& externalControllerDebug() const { return externalControllerDebug_; }
    const Published<bool>& isPC98MouseCaptured() const { return isPC98MouseCaptured_; }
    const Published<std::vector<ROMMediaItem>>& pc98MediaFiles() const { return pc98MediaFiles_; }
    const Published<std::int64_t>& pc98SelectedDiskIndex() const { return pc98SelectedDiskIndex_; }
    const Published<RemovableMediaDrive>& pc98TargetDrive() const { return pc98TargetDrive_; }
    const Published<std::optional<std::string>>& pc98DiskHUDMessage() const { return pc98DiskHUDMessage_; }
    const Published<std::optional<std::string>>& lastTouchInputLabel() const { return lastTouchInputLabel_; }
    const Published<std::optional<std::filesystem::path>>& lastSaveStateURL() const { return lastSaveStateURL_; }
    // A word about the running game that the status line shows while the game plays on: "Battery save failed: …"
    // once its battery save can no longer be written (cleared by the next write that succeeds), or what its runtime
    // said it did ("Flycast restarted; …"); cleared when the game closes.
    const Published<std::optional<std::string>>& runNotice() const { return runNotice_; }
    const Published<std::optional<LoadingIndicatorState>>& loadingState() const { return loadingState_; }
    const Published<CPSButtonPreset>& cpsButtonPreset() const { return cpsButtonPreset_; }

    EmulationVideoOutput& videoOutput() { return videoOutput_; }
    const EmulationVideoOutput& videoOutput() const { return videoOutput_; }
    SessionAudioOutput& audioOutput() { return *audioOutput_; }
    const AudioSyncClock& audioClock() const { return audioClock_; }
    // The installed core; null while none is loaded (also during a load).
    EmulatorCore* core() const { return core_.get(); }
    bool isLoading() const { return loadingState_->has_value(); }
    std::int64_t framesSinceBatterySaveFlush() const { return framesSinceBatterySaveFlush_; }

    // Starts loading a game and returns at once. The library must outlive the load.
    void load(const ROMItem& item, SessionLibrary& library);
    // Abandons the load in progress.
    void cancelLoading();

    // Starts (or restarts) the frame loop for the selected game; nothing without one or during a load.
    // The loop steps the core once per period on the loop's clock, priming the audio ring first.
    void run();
    // Whether a frame loop is running, and how often run() started one.
    bool isFrameLoopActive() const { return runTask_ != nullptr; }
    std::uint64_t runStartCount() const { return runStartCount_; }
    // The period of the running loop; zero when none runs.
    Nanoseconds framePeriod() const;
    // The period its next step was scheduled with: framePeriod() unless a playing device paces the loop (while
    // it asks for the steps itself, the longest period: the timer is then only a fallback).
    Nanoseconds pacedFramePeriod() const;
    // One tick of the frame loop: input to the core, one stepFrame(), its samples to the audio output, its
    // picture presented when new and due, the battery-flush count and the statistics. Errors are reported.
    void stepOneFrame();
    // Every how many new frames one is presented, for the selected game.
    int videoPublishIntervalFrames() const { return FramePacing::videoPublishIntervalFrames(*selectedROM_); }
    const PerformanceStats& performanceStats() const { return performanceStats_; }

    // Restarts the loaded game from power-on and shows its first frame; the loop stays stopped.
    void reset();
    // Closes the game and returns to idle.
    void unloadCurrentROM();
    // Closes the game as a quit does: as unloadCurrentROM(), with its battery save written only when
    // `writeBatterySave` (false: the user chose to keep the earlier save). Returns why the write failed, if it did;
    // the failure is told on stdout even when an earlier write told the same.
    std::optional<std::string> unloadForQuit(bool writeBatterySave);
    // Ends the current run with the error's description as a failed status. The core and game stay.
    void report(const std::exception& error);
    void report(std::exception_ptr error);
    // An informational status; removes the loading indicator but leaves a running load alone.
    void showMessage(std::string text);
    // Drops a failure or message when no game is selected.
    void clearTransientStatus();

    // Stores and publishes the preset, releases the pad buttons it no longer shows, then hands it to the core
    // with the held buttons.
    void setCPSButtonPreset(CPSButtonPreset preset);
    // Releases, in the touch state, the pad's action buttons that the current preset no longer shows.
    void releaseHiddenArcadeTouchButtons();

    // Input. Touch (on-screen pad and mahjong panel), controller and keyboard states are merged in that order
    // into the state of player 0, handed to the core at once and before every frame.
    void startExternalControllerMonitoring();
    // The game-controller bridge behind the session's controllers; none when they are a stand-in.
    GameControllerBridge* gameControllerBridge() const { return externalControllers_->gameControllerBridge(); }
    void setTouchButton(ControllerButton button, bool isPressed);
    void set(MAMEMahjongButton button, bool isPressed);
    void setVirtualKeyboardKey(KeyboardKey key, bool isPressed);
    // The complete set of keys held on the computer's keyboard, then applyKeyboardKeys().
    void setHardwareKeyboardKeys(std::set<KeyboardKey> keys);
    // Recomputes the pressed keys (hardware and on-screen) and the keyboard's pad state, and publishes.
    void applyKeyboardKeys();
    // PC-98 and DOS games with a loaded core only.
    void moveVirtualMouse(std::int64_t deltaX, std::int64_t deltaY);
    void setVirtualMouseButton(bool isLeft, bool isPressed);
    // A touch at (x, y) in a view of width × height; reaches only a running Nintendo 3DS core.
    void setTouchLocation(double x, double y, double width, double height, bool isPressed);
    // Merges, republishes controllerState when a digital control differs, and hands the result to the core.
    void publishMergedControllerState();
    void setExternalControllerStatus(const ExternalControllerStatus& status);
    // The pad's name for a button under the selected game's control family.
    std::string touchLabel(ControllerButton button) const;
    static std::string virtualKeyboardLabel(KeyboardKey key);
    // PC-98 and DOS games take the on-screen mouse and keyboard.
    bool usesVirtualComputerInput() const;

    const ControllerState& touchControllerState() const { return touchControllerState_; }
    const ControllerState& externalControllerState() const { return externalControllerState_; }
    const ControllerState& keyboardControllerState() const { return keyboardControllerState_; }
    const ControllerState& latestControllerStateForCore() const { return latestControllerStateForCore_; }
    const std::set<KeyboardKey>& hardwareKeyboardKeys() const { return hardwareKeyboardKeys_; }
    const std::set<KeyboardKey>& virtualKeyboardKeys() const { return virtualKeyboardKeys_; }
    const std::set<KeyboardKey>& pressedKeyboardKeys() const { return pressedKeyboardKeys_; }
    // The cabinet routing of a snapshot (Initial D layout for those NAOMI 2 sets).
    ControllerState routedControllerState(const ControllerState& state) const;

    // Save states and pausing. Each does nothing without a core and a game, or during a load.
    void saveState(std::int64_t slot);
    // Restores the slot and leaves the game paused on the restored frame.
    void loadState(std::int64_t slot);
    void pause();
    // A quit's battery write while the window still shows: the game is paused first, so that the save is the game
    // as it ends. Returns why the write failed (told on stdout too, though an earlier write told the same); none
    // when it was written or there is nothing to write.
    std::optional<std::string> pauseAndWriteBatterySave();
    // What writeBatterySaveFromAnotherThread() did.
    struct OffThreadBatteryWrite {
        enum class Outcome { written, nothingToWrite, failed, busy };
        Outcome outcome;
        std::string failure; // `failed`: the error's description
    };
    // The one member another thread may call, for a quit whose main thread no longer answers. Waits at most `wait`
    // until the main thread is neither stepping the game nor writing its save (`busy` if it never comes out), then
    // stops the game for good (no step or battery write follows) and writes its battery save from the calling
    // thread. Prints nothing; the caller ends the process.
    OffThreadBatteryWrite writeBatterySaveFromAnotherThread(std::chrono::milliseconds wait);
    // Flushes the battery save when that item is the loaded one; returns why the write failed, if it did.
    std::optional<std::string> flushCurrentBatterySave(const ROMItem& item);
    // A game is selected, a core exists and no load is in progress.
    bool canControlRuntime() const;
    SaveStateStorage& saveStates() const { return *saveStates_; }
    BatterySaveStorage& batterySaves() const { return *batterySaves_; }
    // The file system the session and its stores use.
    FileOperations& files() const { return *files_; }
    // Capture is only ever on for a selected PC-98 game.
    void setPC98MouseCapture(bool on);
    // PC-98 disks: each does nothing unless a PC-98 game is selected. Inserting needs a core and an index in
    // range; a refused disk changes nothing and shows the core's error in the banner.
    void selectPC98Disk(std::int64_t index);
    void selectNextPC98Disk();
    void selectPreviousPC98Disk();
    void setPC98TargetDrive(RemovableMediaDrive drive);
    // How long a disk banner message stays.
    static constexpr Nanoseconds pc98DiskHUDDuration{1'800'000'000};

    // Platform rules of the load.
    // The platforms whose cores load from the path: the session gives them empty bytes.
    static bool isPathLoadedPlatform(ConsoleKind console);
    // The platforms whose first stepped frame is shown as it is.
    static bool isFirstFramePlatform(ConsoleKind console);
    static Nanoseconds loadingTimeout(ConsoleKind console);
    // Steps the core once; for most platforms keeps stepping (180 more at most, 18 for the 3DS)
    // until a frame is visible, else returns the last. Throws what stepFrame() throws.
    static EmulatorFrame firstVisibleFrame(EmulatorCore& core);
    // At least 3 distinct colour keys and at least 1,001 non-black pixels.
    static bool isVisibleFrame(const EmulatorFrame& frame);
    static CPSButtonPreset defaultCPSButtonPreset(const ROMItem& item, CPSButtonPreset current);
    static AudioBufferingProfile audioBufferingProfile(const std::optional<ROMItem>& item);

private:
    struct LoadTask;
    struct RunTask;
    struct PreparedCore {
        std::shared_ptr<EmulatorCore> core;
        EmulatorFrame frame;
    };

    bool isCurrent(const LoadTask& task) const;
    static void finishTask(const std::shared_ptr<LoadTask>& task);
    static void abandonTask(const std::shared_ptr<LoadTask>& task, const std::shared_ptr<EmulatorCore>& core);

    void startLoadTask(std::shared_ptr<LoadTask> task);
    void waitForPreviousTask(std::shared_ptr<LoadTask> task);
    void readFileStep(std::shared_ptr<LoadTask> task);
    void fileReadStep(std::shared_ptr<LoadTask> task, SharedBytes data);
    void createCoreStep(std::shared_ptr<LoadTask> task, SharedBytes data);
    void coreLoadedStep(std::shared_ptr<LoadTask> task, std::shared_ptr<EmulatorCore> core);
    void prepareFirstFrameStep(std::shared_ptr<LoadTask> task, std::shared_ptr<EmulatorCore> core);
    void finishLoadStep(std::shared_ptr<LoadTask> task, PreparedCore prepared);
    void failLoad(std::shared_ptr<LoadTask> task, std::exception_ptr error);
    // Runs fn on the main loop with the session, or abandons the task when the session is gone.
    void postStep(std::shared_ptr<LoadTask> task, std::function<void(EmulationSession&)> fn);

    void startLoadingTimeout(const UUID& token, const std::string& title, ConsoleKind console);
    void cancelLoadingTimeout();
    void cancelLoadTask();
    void setLoadingDetail(const LoadingIndicatorState& state) { loadingState_.set(state); }

    void cancelRunTask();
    static void runLoopPass(EmulationSession* session, std::weak_ptr<int> alive, std::shared_ptr<RunTask> task);
    bool shouldPrimeAudio() const;
    // The audio queue's fill error while a device plays this game's samples; the loop follows the device.
    std::optional<double> audioPacingError() const;
    // Whether the playing device asks for this game's steps itself.
    bool deviceRequestsSteps() const;
    // A step asked for by the device: taken at once unless one is already due or the queue refilled meanwhile.
    void serveStepRequest();
    // Returns why the write failed; none when it was written or there was nothing to write.
    std::optional<std::string> flushBatterySave();
    std::optional<std::string> pauseAndFlush();
    std::optional<std::string> unload(bool writeBatterySave);
    // The installed core and its game, as writeBatterySaveFromAnotherThread() reads them (none: no game).
    void shareInstalledCore(std::shared_ptr<EmulatorCore> core, std::optional<ROMItem> item);
    void restoreBatterySave(const ROMItem& item, EmulatorCore& core);
    void resetVirtualComputerInputState();
    void resetPC98DiskState();
    void applyPC98DiskState(const LoadTask& task);
    bool isPC98GameSelected() const;
    void showPC98DiskHUD(std::string message);
    void applyCPSButtonPreset();
    bool isInitialDCabinet() const;
    void resetPerformanceStats(std::optional<std::string> title);

    static std::string describe(std::exception_ptr error);

    MainLoop& loop_;
    WorkerPool& workers_;
    std::function<std::unique_ptr<EmulatorCore>(ConsoleKind)> makeCore_;
    std::shared_ptr<ControllerMappingContext> controllerMapping_;
    std::shared_ptr<ExternalControllerSource> externalControllers_;
    std::shared_ptr<BatterySaveStorage> batterySaves_;
    std::shared_ptr<SaveStateStorage> saveStates_;
    std::shared_ptr<SessionAudioOutput> audioOutput_;
    FileOperations* files_;
    // Held weakly by every task the session posts: gone means the session is gone.
    std::shared_ptr<int> alive_;
    // What the workers post through; closed with the session.
    std::shared_ptr<LoopDelivery> delivery_;

    Published<std::optional<ROMItem>> selectedROM_;
    Published<EmulatorStatus> status_;
    Published<ControllerState> controllerState_;
    Published<ExternalControllerStatus> externalControllerStatus_;
    Published<std::string> externalControllerDebug_{std::string("Controllers: none")};
    Published<bool> isPC98MouseCaptured_{false};
    Published<std::vector<ROMMediaItem>> pc98MediaFiles_;
    Published<std::int64_t> pc98SelectedDiskIndex_{0};
    Published<RemovableMediaDrive> pc98TargetDrive_{RemovableMediaDrive::fdd1};
    Published<std::optional<std::string>> pc98DiskHUDMessage_;
    Published<std::optional<std::string>> lastTouchInputLabel_;
    Published<std::optional<std::filesystem::path>> lastSaveStateURL_;
    Published<std::optional<std::string>> runNotice_;
    Published<std::optional<LoadingIndicatorState>> loadingState_;
    Published<CPSButtonPreset> cpsButtonPreset_{CPSButtonPreset::beatEmUp2};

    EmulationVideoOutput videoOutput_;
    std::shared_ptr<EmulatorCore> core_;
    std::shared_ptr<RunTask> runTask_;
    std::uint64_t runStartCount_ = 0;
    std::shared_ptr<LoadTask> loadTask_;
    std::optional<TaskID> loadTimeoutTask_;
    std::optional<TaskID> pc98DiskHUDTask_;
    UUID loadToken_;
    AudioSyncClock audioClock_;
    PerformanceStats performanceStats_;
    // Whether the last step brought samples: a silent core cannot fill the ring, so it is never primed.
    bool lastStepEnqueuedSamples_ = false;

    ControllerState touchControllerState_;
    ControllerState externalControllerState_;
    ControllerState keyboardControllerState_;
    ControllerState latestControllerStateForCore_;
    std::set<KeyboardKey> hardwareKeyboardKeys_;
    std::set<KeyboardKey> virtualKeyboardKeys_;
    std::set<KeyboardKey> pressedKeyboardKeys_;
    bool virtualMouseLeftPressed_ = false;
    bool virtualMouseRightPressed_ = false;
    std::map<RemovableMediaDrive, std::int64_t> pc98MountedDiskIndices_;
    std::int64_t framesSinceBatterySaveFlush_ = 0;
    // A failed write is tried again only this many frames on, and the same error is printed once.
    std::int64_t nextBatteryFlushAttempt_ = 0;
    std::optional<std::string> lastBatterySaveError_;
    std::int64_t framesSinceVideoPublish_ = 0;
    std::optional<std::uint64_t> lastPublishedSourceFrameID_;

    // Held on the main thread wherever the installed core is stepped, reset, restored or shut down and wherever
    // its battery save is written, and taken by writeBatterySaveFromAnotherThread(): that write never reads a core
    // that is running. It also guards the three fields below, the only ones another thread reads.
    std::recursive_timed_mutex coreLock_;
    std::shared_ptr<EmulatorCore> sharedCore_;
    std::optional<ROMItem> sharedItem_;
    bool stoppedForGood_ = false;
};

} // namespace vestari
