#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/ControllerMapping.h"
#include "input/ControllerMappingEngine.h"
#include "input/GameControllerFramework.h"
#include "input/SDLControllerFallback.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace vestari {

// Follows the most recently connected game controller, maps its input through the running game's profile
// and reports state, status and diagnostic text, each only when it changed. Polls every 1/120 s while a
// controller is present and every 0.5 s while none is. Main thread only.
class GameControllerBridge {
public:
    using InputChanged = std::function<void(const ControllerState&)>;
    using StatusChanged = std::function<void(const ExternalControllerStatus&)>;
    using DebugChanged = std::function<void(const std::string&)>;

    GameControllerBridge(NotificationCenter& notificationCenter, ControllerMappingStore& mappingStore, MainLoop& loop,
                         GameControllerFramework& framework);
    ~GameControllerBridge();
    GameControllerBridge(const GameControllerBridge&) = delete;
    GameControllerBridge& operator=(const GameControllerBridge&) = delete;

    void start(InputChanged onInputChanged, StatusChanged onStatusChanged, DebugChanged onDebugChanged);
    void setMappingContext(std::optional<ConsoleKind> console, std::optional<std::string> gameIdentifier);
    std::optional<ControllerMappingLiveInput> currentMappingInput();
    void setMappingEditorActive(bool active);
    void reloadMappingProfiles();
    // The store the bridge maps through; the mapping editor edits the same one.
    ControllerMappingStore& mappingStore() const { return mappingStore_; }
    // Closed (editor active) while the mapping editor is shown: gameplay input is held neutral.
    const ControllerGameplayInputGate& controllerInputGate() const { return controllerInputGate_; }
    const std::optional<ControllerState>& lastPublishedState() const { return lastPublishedState_; }

    static constexpr Nanoseconds presentInterval{8'333'333}; // 1/120 s
    static constexpr Nanoseconds absentInterval{500'000'000};

    // The interval the poll timer runs at, if one runs.
    std::optional<Nanoseconds> pollInterval() const { return pollInterval_; }

private:
    void beginControllerMonitoring();
    void activate(const std::shared_ptr<GameController>& controller);
    void activateBestAvailableController();
    void publishAllControllerInputs();
    void publishIfChanged(const ControllerState& state, const std::vector<std::shared_ptr<GameController>>& controllers);
    void publishSDLControllerInput(const std::string& name, const ControllerState& state);
    void publishStatus(const ExternalControllerStatus& status);
    void publishDebug(const std::string& text);
    void publishNeutralGameplayInput();
    void startInputPolling(Nanoseconds interval);
    void stopInputPolling();
    bool shouldRefreshDebug(const ControllerState& state);
    bool ensureSDLControllers(bool pump = true);
    // pumped: the framework has just taken in SDL's events, within this same poll.
    std::optional<std::pair<std::string, ControllerState>> bestSDLControllerInput(bool pumped = false);
    ControllerState mapController(GameController& controller);
    void clearHandlers(GameController* controller);
    // Runs the task on the main loop while the bridge lives.
    std::function<void()> weakly(void (GameControllerBridge::*member)());

    NotificationCenter& notificationCenter_;
    ControllerMappingStore& mappingStore_;
    MainLoop& loop_;
    GameControllerFramework& framework_;
    std::vector<NotificationCenter::ObserverID> observers_;
    std::shared_ptr<GameController> activeController_;
    InputChanged onInputChanged_;
    StatusChanged onStatusChanged_;
    DebugChanged onDebugChanged_;
    bool isStarted_ = false;
    bool isControllerMonitoringActive_ = false;
    std::optional<TaskID> inputPollTimer_;
    std::optional<Nanoseconds> pollInterval_;
    Nanoseconds nextDeadline_{0};
    std::optional<ControllerState> lastPublishedState_;
    std::optional<ExternalControllerStatus> lastPublishedStatus_;
    std::optional<ControllerState> lastDebugState_;
    double lastDebugPublicationUptime_ = 0;
    std::optional<std::string> lastPublishedDebug_;
    std::optional<ConsoleKind> mappingConsole_;
    std::optional<std::string> mappingGameIdentifier_;
    ControllerGameplayInputGate controllerInputGate_;
    bool valueChangePending_ = false;
    SDLControllerFallback sdl_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vestari
