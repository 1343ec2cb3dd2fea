/*
 * Fakes for the controller interfaces, driven by the test. Element values are public fields, and
 * changing one notifies nobody until changed() is called. The framework fake keeps the list of
 * controllers and posts connect and disconnect notifications on the center it was given.
 */
#pragma once
// Controllers SDL cannot give us: a micro gamepad, a controller without any gamepad profile, and pads whose
// generic profile lists elements under names of our choosing.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/GameControllerFramework.h"
#include "platform/NotificationCenter.h"

namespace vestari::testing {

// Fills the first of the five name lists and leaves the others empty.
inline GCElementNames aliases(std::vector<std::string> list) { return GCElementNames{std::move(list), {}, {}, {}, {}}; }

// A negative value means derive it from pressed: true gives 1.0 and false 0.0. An explicit 0.3 is
// kept whatever pressed says.
inline GCButtonElement button(GCElementNames names, bool pressed, float value = -1.0f) {
    return GCButtonElement{std::move(names), pressed, value < 0 ? (pressed ? 1.0f : 0.0f) : value};
}

class FakeGameController final : public GameController {
public:
    enum class Kind { extended, micro, none };
    FakeGameController(std::optional<std::string> name, Kind kind) : name_(std::move(name)), kind_(kind) {}

    // These can be filled for any kind; kind_ decides just which gamepad the controller claims to
    // have.
    GCPhysicalInputProfile profile;
    GCExtendedGamepad gamepad;
    GCMicroGamepad micro;
    int handlerInstalls = 0;
    std::function<void()> handler;

    std::optional<std::string> vendorName() const override { return name_; }
    bool hasExtendedGamepad() const override { return kind_ == Kind::extended; }
    bool hasMicroGamepad() const override { return kind_ == Kind::micro; }
    // Returned by value, so later edits to the field do not reach a copy already taken.
    // physicalInputProfile returns a reference, which does follow them.
    GCExtendedGamepad extendedGamepad() override { return gamepad; }
    GCMicroGamepad microGamepad() override { return micro; }
    const GCPhysicalInputProfile& physicalInputProfile() override { return profile; }
    void setValueChangedHandler(std::function<void()> h) override {
        // Installing an empty handler clears the old one and is not counted.
        if (h) ++handlerInstalls;
        handler = std::move(h);
    }
    // What the platform does when an element moves.
    void changed() {
        if (handler) handler();
    }

private:
    std::optional<std::string> name_;
    Kind kind_;
};

class FakeGameControllerFramework final : public GameControllerFramework {
public:
    // Keeps a reference, so the center must outlive this object.
    explicit FakeGameControllerFramework(NotificationCenter& center) : center_(center) {}
    std::vector<std::shared_ptr<GameController>> list;

    std::vector<std::shared_ptr<GameController>> controllers() override { return list; }
    void connect(std::shared_ptr<GameController> c) {
        // Listed before posting, so an observer that asks for controllers() already finds it.
        list.push_back(c);
        center_.post(didConnect, c.get());
    }
    void disconnect(const std::shared_ptr<GameController>& c) {
        // Removed before posting, so observers see the list without it. Pass a pointer of your
        // own, not an element of list, because the removal shifts or destroys the elements.
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
        center_.post(didDisconnect, c.get());
    }

private:
    NotificationCenter& center_;
};

} // namespace vestari::testing
