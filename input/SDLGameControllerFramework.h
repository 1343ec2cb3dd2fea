#pragma once
#include "input/GameControllerFramework.h"

namespace vestari {

class MainLoop;
class NotificationCenter;

// The game-controller layer over SDL's game controllers (pads SDL has a mapping for): every listing takes in
// SDL's attach and detach events and posts the connect and disconnect notifications.
class SDLGameControllerFramework final : public GameControllerFramework {
public:
    SDLGameControllerFramework(NotificationCenter& center, MainLoop& loop);
    ~SDLGameControllerFramework() override;

    std::vector<std::shared_ptr<GameController>> controllers() override;

private:
    struct Entry {
        int instanceID;
        std::shared_ptr<GameController> controller;
    };
    void refresh();

    NotificationCenter& center_;
    MainLoop& loop_;
    std::vector<Entry> entries_;
};

} // namespace vestari
