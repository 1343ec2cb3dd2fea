/*
 * Feeds controller input to three callbacks from two sources: the framework's controllers first,
 * and SDL where there are none or the followed one shows no presses. Value changes and the poll
 * timer both lead to publishAllControllerInputs, which maps the reading and publishes it unless
 * the mapping editor is open. The lastPublished fields hold what was last reported, so resetting
 * one lets an unchanged value go out again. start() supplies the callbacks and begins monitoring
 * once event routing is ready. Tasks queued on the loop check alive_ before they touch the bridge.
 */
#include "input/GameControllerBridge.h"

#include <algorithm>

#include "input/GameControllerDiagnostics.h"
#include "input/PhysicalInputReading.h"

namespace vestari {

namespace {

constexpr double debugRefreshSeconds = 0.25;

ExternalControllerStatus noController() { return ExternalControllerStatus{}; }

std::string nameOf(const GameController& c) { return c.vendorName().value_or("Gamepad"); }

// For a controller with a gamepad.
ExternalControllerStatus statusOf(const GameController& c) {
    const std::string name = nameOf(c);
    if (!c.hasExtendedGamepad()) return {true, name, "Micro"};
    return {true, name, isNintendoController(name) ? "Nintendo" : "Extended"};
}

// The controls the diagnostic text tracks; analog values alone refresh it at most four times a second.
bool hasSameDebugControls(const ControllerState& a, const ControllerState& b) {
    // Stick positions and trigger values are left out on purpose; a new button in ControllerState
    // has to be added here for the text to follow it at once.
    return a.up == b.up && a.down == b.down && a.left == b.left && a.right == b.right && a.a == b.a && a.b == b.b &&
           a.x == b.x && a.y == b.y && a.l == b.l && a.r == b.r && a.start == b.start && a.select == b.select &&
           a.leftStickPressed == b.leftStickPressed && a.rightStickPressed == b.rightStickPressed &&
           a.physicalLeftShoulderPressed == b.physicalLeftShoulderPressed &&
           a.physicalRightShoulderPressed == b.physicalRightShoulderPressed &&
           a.physicalLeftTriggerPressed == b.physicalLeftTriggerPressed &&
           a.physicalRightTriggerPressed == b.physicalRightTriggerPressed;
}

} // namespace

GameControllerBridge::GameControllerBridge(NotificationCenter& notificationCenter, ControllerMappingStore& mappingStore,
                                           MainLoop& loop, GameControllerFramework& framework)
    : notificationCenter_(notificationCenter), mappingStore_(mappingStore), loop_(loop), framework_(framework) {}

// Value-change tasks already posted are not cancelled here; they find alive_ expired and return.
GameControllerBridge::~GameControllerBridge() {
    stopInputPolling();
    for (auto id : observers_) notificationCenter_.removeObserver(id);
}

// alive_ carries no data. The callback holds it weakly, so lock() fails once the bridge is gone
// and the member is not called.
std::function<void()> GameControllerBridge::weakly(void (GameControllerBridge::*member)()) {
    std::weak_ptr<int> alive = alive_;
    return [this, alive, member] {
        if (alive.lock()) (this->*member)();
    };
}

void GameControllerBridge::start(InputChanged onInputChanged, StatusChanged onStatusChanged, DebugChanged onDebugChanged) {
    onInputChanged_ = std::move(onInputChanged);
    onStatusChanged_ = std::move(onStatusChanged);
    onDebugChanged_ = std::move(onDebugChanged);
    lastPublishedStatus_.reset();
    lastPublishedDebug_.reset();
    lastDebugState_.reset();
    lastDebugPublicationUptime_ = 0;
    // Starting again swaps the callbacks but registers no observer a second time.
    if (isStarted_) {
        publishAllControllerInputs();
        return;
    }
    isStarted_ = true;
    if (GameControllerEventRouting::isReady()) {
        beginControllerMonitoring();
        return;
    }
    // Until routing is ready no controller is looked for here; the listeners get a neutral state,
    // no controller and a waiting text in the meantime.
    auto begin = weakly(&GameControllerBridge::beginControllerMonitoring);
    observers_.push_back(notificationCenter_.addObserver(std::string(GameControllerEventRouting::didBecomeReady),
                                                         &loop_, [begin](const Notification&) { begin(); }));
    if (onInputChanged_) onInputChanged_(ControllerState{});
    publishStatus(noController());
    publishDebug("Waiting for game controller event routing");
}

void GameControllerBridge::beginControllerMonitoring() {
    // A repeated ready notice must not add a second pair of connect and disconnect observers, so
    // it only publishes the current input.
    if (!isStarted_ || isControllerMonitoringActive_) {
        publishAllControllerInputs();
        return;
    }
    isControllerMonitoringActive_ = true;
    std::weak_ptr<int> alive = alive_;
    observers_.push_back(notificationCenter_.addObserver(
        std::string(GameControllerFramework::didConnect), &loop_, [this, alive](const Notification& n) {
            if (!alive.lock()) return;
            // The notice gives only an address, so the owning shared_ptr is looked up in the list;
            // a controller no longer listed is ignored. A match takes over from the one followed
            // so far.
            for (auto& c : framework_.controllers())
                if (c.get() == n.object) activate(c);
        }));
    observers_.push_back(notificationCenter_.addObserver(
        std::string(GameControllerFramework::didDisconnect), &loop_, [this, alive](const Notification& n) {
            if (!alive.lock()) return;
            // A notice without an object is treated as the loss of the followed controller.
            if (n.object && n.object != activeController_.get()) return; // another controller: nothing changes
            clearHandlers(activeController_.get());
            activeController_.reset();
            activateBestAvailableController();
        }));
    activateBestAvailableController();
}

bool GameControllerBridge::ensureSDLControllers(bool pump) {
    bool rebuilt = false;
    const bool any = sdl_.ensureControllers(&rebuilt, pump);
    // After a rebuild the next state is published even if it equals the last one.
    if (rebuilt) lastPublishedState_.reset();
    return any;
}

std::optional<std::pair<std::string, ControllerState>> GameControllerBridge::bestSDLControllerInput(bool pumped) {
    // The flag is inverted on its way: with pumped true, SDL's events are not pumped a second time
    // in the same poll.
    if (!ensureSDLControllers(!pumped)) return std::nullopt;
    return sdl_.bestInput([this] { return mappingStore_.resolved(mappingConsole_, mappingGameIdentifier_); }, false);
}

// Chooses in a fixed order: an extended gamepad, then a micro one, then SDL, then none. Within a
// kind, the first in the framework's list wins.
void GameControllerBridge::activateBestAvailableController() {
    ensureSDLControllers();
    const auto list = framework_.controllers();
    auto extended = std::find_if(list.begin(), list.end(), [](auto& c) { return c->hasExtendedGamepad(); });
    if (extended != list.end()) return activate(*extended);
    auto micro = std::find_if(list.begin(), list.end(), [](auto& c) { return c->hasMicroGamepad(); });
    if (micro != list.end()) return activate(*micro);
    if (auto sdl = bestSDLControllerInput()) {
        publishSDLControllerInput(sdl->first, sdl->second);
        startInputPolling(presentInterval);
        return;
    }
    activeController_.reset();
    if (onInputChanged_) onInputChanged_(ControllerState{});
    publishStatus(noController());
    publishDebug("");
    // Polling goes on, slowly, because the observers listen to the framework alone; an SDL
    // controller attached later is found by this timer.
    startInputPolling(absentInterval);
}

void GameControllerBridge::activate(const std::shared_ptr<GameController>& controller) {
    ensureSDLControllers();
    // The old controller must stop triggering publications, and the new one's first state has to
    // go out even if it equals the old one's last.
    if (activeController_ != controller) {
        clearHandlers(activeController_.get());
        lastPublishedState_.reset();
        lastDebugState_.reset();
    }
    stopInputPolling();
    activeController_ = controller;
    if (controller->hasExtendedGamepad() || controller->hasMicroGamepad()) {
        // A burst of changes leaves at most one publication waiting.
        std::weak_ptr<int> alive = alive_;
        controller->setValueChangedHandler([this, alive] {
            if (valueChangePending_) return;
            valueChangePending_ = true;
            loop_.post([this, alive] {
                if (!alive.lock()) return;
                // Cleared before the reading is taken, so a change that arrives during publication
                // queues another task instead of being lost.
                valueChangePending_ = false;
                publishAllControllerInputs();
            });
        });
    }
    if (!controller->hasExtendedGamepad() && !controller->hasMicroGamepad()) return;
    publishStatus(statusOf(*controller));
    publishAllControllerInputs();
    // The timer runs beside the handler: a controller whose presses the framework does not report
    // would otherwise not be checked through SDL.
    startInputPolling(presentInterval);
}

// Accepts null, so callers can pass activeController_.get() when nothing is followed.
void GameControllerBridge::clearHandlers(GameController* controller) {
    if (controller) controller->setValueChangedHandler({});
}

// The profile is resolved on each call, so a new console, game or reloaded store takes effect with
// the next reading. A micro gamepad bypasses the profiles, and a controller with neither gamepad
// reads neutral.
ControllerState GameControllerBridge::mapController(GameController& controller) {
    if (controller.hasExtendedGamepad()) {
        const auto& profile = controller.physicalInputProfile();
        return physical_input::mapController(profile, controller.extendedGamepad(),
                                             mappingStore_.resolved(mappingConsole_, mappingGameIdentifier_));
    }
    if (controller.hasMicroGamepad()) return physical_input::mapMicroGamepad(controller.microGamepad());
    return ControllerState{};
}

void GameControllerBridge::publishAllControllerInputs() {
    // The timer keeps ticking while the editor is open, but each tick ends here.
    if (controllerInputGate_.isMappingEditorActive) return;
    // Listing the controllers also takes in pending events, which is why the SDL calls below pass
    // true.
    const auto list = framework_.controllers();
    if (!list.empty()) {
        // With nothing followed yet, the first listed controller is read without becoming the
        // active one.
        auto controller = activeController_ ? activeController_ : list.front();
        const ControllerState state = mapController(*controller);
        // SDL is asked only when the framework's state has nothing to summarise, and it wins only
        // if its own has something. Input the framework does report is therefore not overridden.
        if (mappedSummary(state).empty()) {
            // A controller seen here whose presses go unreported is followed through SDL while they last.
            if (auto sdl = bestSDLControllerInput(true); sdl && !mappedSummary(sdl->second).empty()) {
                publishSDLControllerInput(sdl->first, sdl->second);
                return;
            }
        }
        // Back from SDL's presses: the status names the followed controller again, not the SDL one.
        if (controller == activeController_ && lastPublishedStatus_ && lastPublishedStatus_->profile == "SDL/HID")
            publishStatus(statusOf(*controller));
        publishIfChanged(state, {controller});
        return;
    }
    // An empty list drops the followed controller even if no disconnect notice has come.
    clearHandlers(activeController_.get());
    activeController_.reset();
    if (auto sdl = bestSDLControllerInput(true)) {
        publishSDLControllerInput(sdl->first, sdl->second);
        startInputPolling(presentInterval);
        return;
    }
    publishIfChanged(ControllerState{}, {});
    publishStatus(noController());
    startInputPolling(absentInterval);
}

// A yes also records the state and the time, so ask only when the text is about to be published.
// After a refresh at 10.0 s, a stick movement at 10.1 s is refused and one at 10.3 s passes, while
// a button press at 10.1 s passes at once.
bool GameControllerBridge::shouldRefreshDebug(const ControllerState& state) {
    const double uptime = std::chrono::duration<double>(loop_.clock().now()).count();
    if (lastDebugState_ && hasSameDebugControls(*lastDebugState_, state) &&
        uptime - lastDebugPublicationUptime_ < debugRefreshSeconds)
        return false;
    lastDebugState_ = state;
    lastDebugPublicationUptime_ = uptime;
    return true;
}

void GameControllerBridge::publishIfChanged(const ControllerState& state,
                                            const std::vector<std::shared_ptr<GameController>>& controllers) {
    if (lastPublishedState_ && *lastPublishedState_ == state) return;
    // Stored before the callback runs, so a callback that leads back here with the same state does
    // not report it twice. Each change reaches the input callback; only the text after it is held
    // back.
    lastPublishedState_ = state;
    if (onInputChanged_) onInputChanged_(state);
    if (!shouldRefreshDebug(state)) return;
    publishDebug(controllers.empty() ? "Controllers: none" : physical_input::debugSummary(controllers));
}

void GameControllerBridge::publishSDLControllerInput(const std::string& name, const ControllerState& state) {
    // Published before the state is compared, so a switch to SDL is reported even when the buttons
    // look the same. publishAllControllerInputs tests for this exact profile text when it switches
    // back.
    publishStatus({true, name, "SDL/HID"});
    if (lastPublishedState_ && *lastPublishedState_ == state) return;
    lastPublishedState_ = state;
    if (onInputChanged_) onInputChanged_(state);
    if (!shouldRefreshDebug(state)) return;
    publishDebug(sdl_.debugText(state));
}

void GameControllerBridge::publishStatus(const ExternalControllerStatus& status) {
    // An empty optional equals no status, so the first "no controller" is reported too.
    if (lastPublishedStatus_ && *lastPublishedStatus_ == status) return;
    lastPublishedStatus_ = status;
    if (onStatusChanged_) onStatusChanged_(status);
}

void GameControllerBridge::publishDebug(const std::string& text) {
    if (lastPublishedDebug_ && *lastPublishedDebug_ == text) return;
    lastPublishedDebug_ = text;
    if (onDebugChanged_) onDebugChanged_(text);
}

void GameControllerBridge::publishNeutralGameplayInput() {
    // Sent without comparing, so buttons held as the editor opens are released for the game.
    // Storing the neutral state keeps lastPublishedState() in step with it.
    lastPublishedState_ = ControllerState{};
    if (onInputChanged_) onInputChanged_(ControllerState{});
    publishDebug("Controller mapping editor active");
}

void GameControllerBridge::stopInputPolling() {
    if (inputPollTimer_) loop_.cancel(*inputPollTimer_);
    inputPollTimer_.reset();
    pollInterval_.reset();
}

void GameControllerBridge::startInputPolling(Nanoseconds interval) {
    // Cancelling first keeps at most one timer running, whichever interval it had.
    stopInputPolling();
    pollInterval_ = interval;
    // Absolute deadlines, so 1/120 s does not drift to whole milliseconds.
    nextDeadline_ = loop_.clock().now() + interval;
    // The function refers to itself only weakly, since a strong capture would form a cycle that is
    // never freed. Each queued task holds the strong reference instead.
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<int> alive = alive_;
    *tick = [this, alive, interval, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        if (!alive.lock()) return;
        // Keeps the function alive while it runs, even if publishing below cancels the task that
        // holds the other reference.
        auto self = weakTick.lock();
        if (!self) return;
        // Counted from the planned time, not from now: a tick 3 ms late waits about 5.3 ms instead
        // of 8.3. When more than a whole interval behind, the wait is 0 until it has caught up.
        nextDeadline_ += interval;
        const auto now = loop_.clock().now();
        // Scheduled before publishing because publishAllControllerInputs may call
        // startInputPolling, which has to find this timer to cancel it. In the other order two
        // timers would go on ticking.
        inputPollTimer_ = loop_.postAfter(std::max(Nanoseconds(0), nextDeadline_ - now), [self] { (*self)(); });
        publishAllControllerInputs();
    };
    inputPollTimer_ = loop_.postAfter(interval, [tick] { (*tick)(); });
}

void GameControllerBridge::setMappingContext(std::optional<ConsoleKind> console, std::optional<std::string> gameIdentifier) {
    if (console == mappingConsole_ && gameIdentifier == mappingGameIdentifier_) return;
    mappingConsole_ = console;
    mappingGameIdentifier_ = std::move(gameIdentifier);
    // The same buttons may map differently for another game, so the comparison with the last state
    // is dropped. While the editor is open nothing goes out, but the new context is kept for when
    // it closes.
    lastPublishedState_.reset();
    publishAllControllerInputs();
}

void GameControllerBridge::setMappingEditorActive(bool active) {
    if (active == controllerInputGate_.isMappingEditorActive) return;
    controllerInputGate_.isMappingEditorActive = active;
    if (active) {
        publishNeutralGameplayInput();
        return;
    }
    // Reloaded before publishing, so the first state after the editor closes already uses the
    // store's current profiles.
    mappingStore_.reload();
    lastPublishedState_.reset();
    // Otherwise "Controller mapping editor active" would stay up until a button changed.
    lastDebugState_.reset();
    publishAllControllerInputs();
}

void GameControllerBridge::reloadMappingProfiles() {
    mappingStore_.reload();
    lastPublishedState_.reset();
    publishAllControllerInputs();
}

// Returns the unmapped reading and does not consult the gate, so it works while the editor holds
// gameplay neutral. An extended gamepad in use comes first, then SDL if it has a controller, and
// last the gamepad's idle reading.
std::optional<ControllerMappingLiveInput> GameControllerBridge::currentMappingInput() {
    std::optional<ControllerMappingLiveInput> idle;
    framework_.controllers(); // takes in the latest events
    if (activeController_ && activeController_->hasExtendedGamepad()) {
        const auto& profile = activeController_->physicalInputProfile();
        ControllerMappingLiveInput input{nameOf(*activeController_), "GameController",
                                         physical_input::physicalInputSnapshot(profile, activeController_->extendedGamepad())};
        if (input.snapshot.hasActiveInput()) return input;
        // Kept as the answer for when SDL has no controller, so an untouched gamepad still shows
        // up by name.
        idle = std::move(input);
    }
    if (ensureSDLControllers()) return sdl_.firstLiveInput();
    return idle;
}

} // namespace vestari
