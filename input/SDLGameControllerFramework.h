#pragma once
#include <cstdint>

#include "input/GameControllerFramework.h"

namespace vestari {

class MainLoop;
class NotificationCenter;

// The game-controller layer over SDL's game controllers (pads SDL has a mapping for): every listing takes in
// SDL's attach and detach events and posts the connect and disconnect notifications. Each pad is an extended
// gamepad with a synthesised physical input profile; its SDL events stand in for value-changed handlers.
class SDLGameControllerFramework final : public GameControllerFramework {
public:
    SDLGameControllerFramework(NotificationCenter& center, MainLoop& loop);
    ~SDLGameControllerFramework() override;
    SDLGameControllerFramework(const SDLGameControllerFramework&) = delete;
    SDLGameControllerFramework& operator=(const SDLGameControllerFramework&) = delete;

    std::vector<std::shared_ptr<GameController>> controllers() override;

private:
    struct Entry {
        int instanceID;
        std::shared_ptr<GameController> controller;
    };
    void refresh();
    void valueChanged(int instanceID);

    NotificationCenter& center_;
    MainLoop& loop_;
    std::vector<Entry> entries_;
    int listenerToken_ = 0;
    int listedCount_ = -1;
    std::uint64_t listedGeneration_ = 0;
};

} // namespace vestari
