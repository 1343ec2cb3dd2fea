/*
 * Runs Model 3 games in a host session and translates between it and the emulator's controller and
 * frame types. load() picks the cabinet profile from the file name and starts a session. That
 * profile then decides how setControllerState() packs player 0's pad into a bit word and whether
 * wheel and pedal values go with it. stepFrame() reads the newest mapped frame and passes its
 * pixels on. load(), reset() and shutdown() each stop the current session before replacing or
 * dropping it.
 */
#include "cores/Model3Core.h"

#include <algorithm>
#include <cmath>

#include "session/NESCoreError.h"

namespace vestari {

namespace {

using P = Model3CabinetControlProfile;

// The profiles that get wheel and pedal values; standard, virtualOn and ski get none from
// racingInput().
bool is_driving(P p) {
    return p == P::fourSpeedWithFourViews || p == P::sequentialWithFourViews || p == P::sequentialWithView ||
           p == P::harley || p == P::fourSpeedWithViewAndHandbrake;
}

std::uint32_t directions(const ControllerState& s) {
    return (s.up ? 0x10u : 0) | (s.down ? 0x20u : 0) | (s.left ? 0x40u : 0) | (s.right ? 0x80u : 0);
}

// Logical l and r set the service and test bits only when no physical shoulder or trigger on that
// side is pressed, so a real pad's shoulder does not set them. mameService and mameTest set them
// regardless.
std::uint32_t standard_word(const ControllerState& s) {
    const bool l = s.l && !s.physicalLeftShoulderPressed.value_or(false) && !s.physicalLeftTriggerPressed.value_or(false);
    const bool r = s.r && !s.physicalRightShoulderPressed.value_or(false) && !s.physicalRightTriggerPressed.value_or(false);
    return (s.select ? 0x1u : 0) | (s.start ? 0x2u : 0) | ((l || s.mameService.value_or(false)) ? 0x4u : 0) |
           ((r || s.mameTest.value_or(false)) ? 0x8u : 0) | directions(s) | (s.a ? 0x100u : 0) | (s.b ? 0x200u : 0) |
           (s.x ? 0x400u : 0) | (s.y ? 0x800u : 0);
}

// A pedal: the analogue value when known, else the physical trigger, else the logical button.
bool pedal(const std::optional<float>& value, const std::optional<bool>& physical, bool logical) {
    // A known value decides alone: 0.1 with the trigger reported as pressed still reads as
    // released.
    if (value) return *value > 0.15f;
    if (physical) return *physical;
    return logical;
}

// The axes are tested apart, so a diagonal sets two bits: x 0.5 with y 0.5 gives 0x400000 |
// 0x200000 = 0x600000. Up to 0.35 either way counts as centred.
std::uint32_t four_views(const ControllerState& s) {
    const float x = s.rightStickX.value_or(0);
    std::uint32_t bits = (x < -0.35f ? 0x100000u : 0) | (x > 0.35f ? 0x400000u : 0);
    if (s.rightStickY) bits |= (*s.rightStickY > 0.35f ? 0x200000u : 0) | (*s.rightStickY < -0.35f ? 0x800000u : 0);
    return bits;
}

std::uint32_t gears(const ControllerState& s) {
    return (s.a ? 0x80000u : 0) | (s.b ? 0x40000u : 0) | (s.x ? 0x20000u : 0) | (s.y ? 0x10000u : 0);
}

// Unlike pedal(), an analogue value of 0 or less falls through to the button. The button then
// gives full travel unless the blocker or the physical shoulder is held; inputWord() reads that
// shoulder as a shift.
float pedal_value(const std::optional<float>& trigger, bool button, bool blocker, const std::optional<bool>& shoulder) {
    const float v = trigger.value_or(0);
    if (v >= 1) return 1;
    if (v > 0) return v;
    return button && !blocker && !shoulder.value_or(false) ? 1.0f : 0.0f;
}

} // namespace

Model3RuntimeBridge& Model3Core::sharedRuntimeBridge() {
    static Model3RuntimeBridge bridge;
    return bridge;
}

Model3Core::Model3Core()
    : Model3Core([](const std::filesystem::path& rom) { return std::make_unique<Model3HostSession>(rom); }) {}

Model3Core::Model3Core(SessionMaker makeSession) : makeSession_(std::move(makeSession)) { sharedRuntimeBridge(); }

Model3Core::~Model3Core() { shutdown(); }

std::uint32_t Model3Core::inputWord(const ControllerState& s, Model3CabinetControlProfile profile) {
    const std::uint32_t standard = standard_word(s);
    if (profile == P::standard) return standard;
    // Only select and start survive from the standard word; the other bits are rebuilt from the
    // two levers.
    if (profile == P::virtualOn) {
        const VirtualOnTwinStickMapping v(s);
        return (standard & 0x3u) | (v.leftLeverUp ? 0x10u : 0) | (v.leftLeverDown ? 0x20u : 0) |
               (v.leftLeverLeft ? 0x40u : 0) | (v.leftLeverRight ? 0x80u : 0) | (v.leftLeverTrigger ? 0x100u : 0) |
               (v.rightLeverTrigger ? 0x200u : 0) | (v.rightLeverLeft ? 0x400u : 0) |
               (v.rightLeverRight ? 0x800u : 0) | (v.rightLeverUp ? 0x1000u : 0) | (v.rightLeverDown ? 0x2000u : 0) |
               (v.leftLeverThumbButton ? 0x4000u : 0) | (v.rightLeverThumbButton ? 0x8000u : 0);
    }
    // Keeps select, start, service, test and the directions; the bits for a, b, x and y are
    // dropped because each profile below places those buttons itself.
    std::uint32_t word = standard & 0xFFu;
    // A known physical shoulder state wins even when false, so logical r shifts up only if the pad
    // does not report its shoulder.
    const bool shiftUp = s.physicalRightShoulderPressed.value_or(s.r);
    const bool shiftDown = s.physicalLeftShoulderPressed.value_or(s.l);
    if (profile == P::ski) {
        return word | (s.a ? 0x100u : 0) | (s.b ? 0x200u : 0) | (s.x ? 0x20000000u : 0) | (s.y ? 0x40000000u : 0) |
               (shiftUp ? 0x80000000u : 0);
    }
    word |= pedal(s.rightTriggerValue, s.physicalRightTriggerPressed, s.r) ? 0x1000u : 0;
    word |= pedal(s.leftTriggerValue, s.physicalLeftTriggerPressed, s.l) ? 0x2000u : 0;
    const std::uint32_t shifts = (shiftUp ? 0x1000000u : 0) | (shiftDown ? 0x2000000u : 0);
    switch (profile) {
    case P::fourSpeedWithFourViews: return word | gears(s) | four_views(s);
    case P::sequentialWithFourViews: return word | shifts | four_views(s);
    case P::sequentialWithView: return word | shifts | (s.a ? 0x4000000u : 0);
    case P::harley: return word | shifts | (s.a ? 0x4000000u : 0) | (s.b ? 0x8000000u : 0) | (s.x ? 0x10000000u : 0);
    // Here the shoulders set the view and handbrake bits instead of the sequential shift bits,
    // since the gears sit on a, b, x and y.
    case P::fourSpeedWithViewAndHandbrake:
        return word | gears(s) | (shiftUp ? 0x4000000u : 0) | (shiftDown ? 0x8000000u : 0);
    default: return word;
    }
}

std::optional<Model3MappedRacingInput> Model3Core::racingInput(const ControllerState& s,
                                                               Model3CabinetControlProfile profile) {
    if (!is_driving(profile)) return std::nullopt;
    Model3MappedRacingInput racing;
    // A stick beyond 0.001 beats the d-pad; otherwise left and right held together cancel to 0.
    if (s.leftStickX && std::fabs(*s.leftStickX) > 0.001f) {
        racing.steering = std::clamp(*s.leftStickX, -1.0f, 1.0f);
    } else {
        racing.steering = s.left == s.right ? 0.0f : (s.left ? -1.0f : 1.0f);
    }
    // y blocks the accelerator button and x the brake button, but neither affects an analogue
    // value above 0.
    racing.accelerator = pedal_value(s.rightTriggerValue, s.r, s.y, s.physicalRightShoulderPressed);
    racing.brake = pedal_value(s.leftTriggerValue, s.l, s.x, s.physicalLeftShoulderPressed);
    return racing;
}

// Needs romURL_ to be set. If start() throws, the new session is destroyed here and hostSession_
// stays as it was.
std::unique_ptr<Model3HostSession> Model3Core::startSession() {
    auto session = makeSession_(*romURL_);
    session->start();
    return session;
}

void Model3Core::load(const Bytes&, const std::optional<std::filesystem::path>& url) {
    if (!url) throw NESCoreError::unsupportedFormat("Missing Model 3 ROM file path.");
    romURL_ = url;
    cabinetControlProfile_ = Model3CabinetNetworkSupport::controlProfile(url->filename().string());
    // The old session stops before the new one starts. If that start throws, the stopped session
    // stays in place, while romURL_ and the profile already belong to the new game.
    if (hostSession_) hostSession_->stop();
    auto session = startSession();
    hostSession_ = std::move(session);
    hostVideoSize_.reset();
}

void Model3Core::reset() {
    if (hostSession_) hostSession_->stop();
    if (!romURL_) return;
    try {
        hostSession_ = startSession();
    } catch (const std::exception&) {
        // a reset that cannot start keeps the stopped session; the next step reports it
    }
}

void Model3Core::setAudioSampleRate(double rate) {
    if (std::isfinite(rate) && rate > 8000) outputSampleRate_ = rate;
}

void Model3Core::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player != 0) return;
    const std::uint32_t word = inputWord(state, cabinetControlProfile_);
    if (!hostSession_) return;
    const auto racing = racingInput(state, cabinetControlProfile_);
    // A ring relay session gets no input from here.
    if (hostSession_->isRingRelay()) return;
    hostSession_->frameTransport().setInputState(word, racing);
}

EmulatorFrame Model3Core::stepFrame() {
    if (!hostSession_) throw NESCoreError::unsupportedFormat("Upstream Supermodel host session is not running.");
    Model3MappedFrame mapped = hostSession_->readFrame();
    hostVideoSize_ = std::make_pair(mapped.width, mapped.height);
    // Index and size are read before the pixels are moved out of mapped.
    const std::uint64_t index = mapped.frameIndex;
    const int width = mapped.width, height = mapped.height;
    EmulatorFrame frame(width, height, std::move(mapped.pixels), EmulatorFramePixelFormat::rgba8); // shared, not copied
    frame.presentationID = 0;
    frame.sourceFrameID = index;
    frame.isVerticallyFlipped = true; // the mapping holds the picture bottom row first
    frame.displayRotation = EmulatorFrameDisplayRotation::none;
    // The frame carries no samples, only the channel count.
    frame.setAudioSamples(std::vector<float>{}, audioChannelCount_);
    frame.diagnosticText = hostSession_->diagnosticSummary(index);
    frame.displayAspectRatio = static_cast<double>(width) / std::max(height, 1);
    return frame;
}

// Can run twice, as it does when the destructor follows an explicit call. romURL_ is kept, so a
// later reset() can start a session again.
void Model3Core::shutdown() {
    if (hostSession_) hostSession_->stop();
    hostSession_.reset();
    hostVideoSize_.reset();
    cabinetControlProfile_ = Model3CabinetControlProfile::standard;
}

} // namespace vestari
