#include "input/SDLGameControllerFramework.h"

#include <SDL.h>

#include <algorithm>

#include "input/SDLPadSnapshot.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/SDLControllers.h"

namespace vestari {

namespace {

class SDLGameController final : public GameController {
public:
    explicit SDLGameController(SDL_GameController* handle) : handle_(handle) {
        const char* name = SDL_GameControllerName(handle);
        if (name && *name) name_ = name;
    }
    ~SDLGameController() override { SDL_GameControllerClose(handle_); }

    std::optional<std::string> vendorName() const override { return name_; }
    bool hasExtendedGamepad() const override { return true; }
    ControllerPhysicalInputSnapshot physicalInputSnapshot() override {
        sdl_controllers::pumpEvents();
        return vestari::physicalInputSnapshot(sdl_controllers::read(handle_));
    }
    bool attached() const { return SDL_GameControllerGetAttached(handle_); }

private:
    SDL_GameController* handle_;
    std::optional<std::string> name_;
};

} // namespace

SDLGameControllerFramework::SDLGameControllerFramework(NotificationCenter& center, MainLoop& loop)
    : center_(center), loop_(loop) {}

SDLGameControllerFramework::~SDLGameControllerFramework() = default;

void SDLGameControllerFramework::refresh() {
    if (!sdl_controllers::ensureStarted()) return;
    sdl_controllers::pumpEvents();
    std::vector<Entry> next;
    std::vector<std::shared_ptr<GameController>> added;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (!SDL_IsGameController(index)) continue;
        const int id = SDL_JoystickGetDeviceInstanceID(index);
        auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.instanceID == id; });
        if (known != entries_.end() && static_cast<SDLGameController&>(*known->controller).attached()) {
            next.push_back(*known);
            continue;
        }
        SDL_GameController* handle = SDL_GameControllerOpen(index);
        if (!handle) continue;
        auto controller = std::make_shared<SDLGameController>(handle);
        next.push_back({id, controller});
        added.push_back(controller);
    }
    for (auto& old : entries_) {
        const bool kept = std::any_of(next.begin(), next.end(), [&](const Entry& e) { return e.controller == old.controller; });
        if (kept) continue;
        center_.post(didDisconnect, old.controller.get());
        // The handle closes only after the disconnect has been handled on the main loop.
        loop_.post([keep = old.controller] {});
    }
    entries_ = std::move(next);
    for (auto& c : added) center_.post(didConnect, c.get());
}

std::vector<std::shared_ptr<GameController>> SDLGameControllerFramework::controllers() {
    refresh();
    std::vector<std::shared_ptr<GameController>> out;
    for (auto& e : entries_) out.push_back(e.controller);
    return out;
}

} // namespace vestari
