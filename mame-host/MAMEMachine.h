#pragma once
// The narrow face of a MAME 0.287 machine that the host drives. This build links no MAME: a
// backend installed at start-up supplies the driver list and builds machines; without one every
// set is checked and then refused at its start.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace vestari::mame {

// MAME's orientation bits of a driver's flags.
constexpr std::uint32_t kOrientationFlipX = 1;
constexpr std::uint32_t kOrientationFlipY = 2;
constexpr std::uint32_t kOrientationSwapXY = 4;

struct MAMEDriver {
    std::string name;
    std::uint32_t flags = 0;
};

// MAME's emu_fatalerror: a code (MAME's exit code) and a text.
class MAMEFatalError : public Error {
public:
    MAMEFatalError(int exitCode, std::string text) : Error(std::move(text)), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// Options as MAME's emu_options holds them: name, value and the priority it was set at.
struct MAMEOption {
    std::string name;
    std::string value;
    int priority = 0;
};
constexpr int kMAMECommandLinePriority = 151;

struct MAMEOptions {
    std::string systemName;
    std::vector<MAMEOption> values;
    const MAMEOption* find(std::string_view name) const;
    void set(std::string name, std::string value, int priority);
};

// ---- screens and render targets -----------------------------------------------------------------
enum class MAMEBitmapFormat { invalid, rgb32, ind16, yuy16 };

struct MAMERect {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive, as MAME's rectangle
    int width() const { return right + 1 - left; }
    int height() const { return bottom + 1 - top; }
};

class MAMEScreen {
public:
    virtual ~MAMEScreen() = default;
    virtual std::uint64_t frameNumber() const = 0;
    virtual MAMEBitmapFormat bitmapFormat() const = 0; // invalid: no valid bitmap
    virtual MAMERect visibleArea() const = 0;
    virtual std::uint32_t pixel32(int y, int x) const = 0; // 0x00RRGGBB
    virtual std::uint16_t pixel16(int y, int x) const = 0;
    // The palette's adjusted colours (0x00RRGGBB), or null when the screen has none.
    virtual const std::vector<std::uint32_t>* adjustedPalette() const = 0;
    std::uint32_t videoAttributes = 0;
};
constexpr std::uint32_t kVideoAlwaysUpdate = 0x80;

class MAMERenderTarget {
public:
    virtual ~MAMERenderTarget() = default;
    // Draws the primitive list with the 32-bit software renderer (red at bit 16) under its lock.
    virtual void drawRGB32(std::uint32_t* pixels, int width, int height, int pitch) = 0;
};

// ---- input ports --------------------------------------------------------------------------------
enum class MAMEInputType {
    other, start1, start2, start3, start4, start5, coin1, coin2, coin3, coin4, service1, service2, service3, service4,
    service, tilt,
    joystickUp, joystickDown, joystickLeft, joystickRight,
    joystickRightUp, joystickRightDown, joystickRightLeft, joystickRightRight,
    joystickLeftUp, joystickLeftDown, joystickLeftLeft, joystickLeftRight,
    button1, button2, button3, button4, button5, button6, button7,
    adStickX, adStickY, paddle, paddleV, positional, positionalV, pedal, pedal2, lightgunX, lightgunY, dial,
    mahjongA,
};

struct MAMEInputField {
    std::uint32_t mask = 0;
    MAMEInputType type = MAMEInputType::other;
    int player = 0;
    std::int64_t minimum = 0, maximum = 0;
    bool analog = false;
    std::function<bool()> condition; // empty: always holds
    // Digital: pressed state; analog: the value.
    std::int64_t value = 0;

    bool enabled() const { return !condition || condition(); }
    void setValue(std::int64_t v) { value = v; }
};

struct MAMEInputPort {
    std::string tag;
    std::vector<MAMEInputField> fields;
    int frameUpdates = 0;
    // MAME's ioport_port::field(mask): the first field sharing a bit whose condition holds.
    MAMEInputField* field(std::uint32_t mask);
    void frameUpdate() { ++frameUpdates; }
};
using MAMEInputPortMap = std::map<std::string, MAMEInputPort>; // sorted by tag, as MAME's

// ---- the machine --------------------------------------------------------------------------------
class MAMEHostOSD;

class MAMERunningMachine {
public:
    virtual ~MAMERunningMachine() = default;
    virtual int run(bool quiet) = 0;      // on the worker thread; returns MAME's code
    virtual void scheduleExit() = 0;       // from any thread
    virtual MAMEScreen* firstScreen() = 0; // searched through the device tree; null when none
    virtual MAMERenderTarget* newHiddenRenderTarget(int width, int height) = 0; // null when none
    virtual MAMEInputPortMap& ports() = 0;
};

class MAMEMachineBackend {
public:
    virtual ~MAMEMachineBackend() = default;
    // MAME's driver_list::find/driver: null when the list has no such name.
    virtual const MAMEDriver* findInDriverList(std::string_view name) const = 0;
    // Builds the machine configuration and running machine; may throw (MAMEFatalError or other).
    virtual std::unique_ptr<MAMERunningMachine> buildMachine(const MAMEDriver& driver, const MAMEOptions& options,
                                                             MAMEHostOSD& osd) = 0;
};

// The process's backend; none in Halcyra.
void set_mame_machine_backend(std::shared_ptr<MAMEMachineBackend> backend);
std::shared_ptr<MAMEMachineBackend> mame_machine_backend();

// ---- MAME's output handler stack ----------------------------------------------------------------
enum class MAMEOutputChannel { error, warning, info, debug, verbose, log };

class MAMEOutputHandler {
public:
    virtual ~MAMEOutputHandler() = default;
    virtual void output(MAMEOutputChannel channel, const std::string& text) = 0;
    void chainOutput(MAMEOutputChannel channel, const std::string& text);
    MAMEOutputHandler* next = nullptr;
};
void mame_output_push(MAMEOutputHandler* handler);
void mame_output_pop(MAMEOutputHandler* handler);
// What MAME's osd_printf_* do: hand the text to the top of the stack.
void mame_output(MAMEOutputChannel channel, const std::string& text);

} // namespace vestari::mame
