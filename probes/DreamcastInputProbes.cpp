/*
 * Checks how controller states turn into the button masks and analog values of a DreamcastCore,
 * without loading a game. Each probe builds its own core, passes states to setControllerState for
 * player 0 and reads back what the core last recorded. The sidecar and driving probes also read
 * the file the core was told to write, so the target must be set before the state is sent. Results
 * go back as a ProbeOutcome holding key=value lines on success or a text on failure.
 */
#include "probes/DreamcastInputProbes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "flycast/DreamcastCore.h"
#include "flycast/DreamcastInput.h"
#include "library/model/ROMItem.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"
#include "platform/UUID.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

// Lowercase digits without a prefix, so callers add "0x" themselves: 3121 gives "c31". Sixteen
// bytes leave ample room for the eight digits of a 32-bit value and the terminator.
std::string hexText(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Up, A, R, Start and Select pressed; everything else released or absent.
ControllerState probeButtons() {
    ControllerState state;
    state.up = state.a = state.r = state.start = state.select = true;
    return state;
}

// The caller must make sure that offset + sizeof(T) lies within the bytes, since nothing is
// checked here; sharedAnalog does so with its size test. Copying with memcpy also keeps the read
// valid when the offset isn't aligned for T.
template <class T>
T readLittleEndian(const Bytes& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value); // the input file is little-endian, as this machine
    return value;
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// never scanned.
bool beginsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// Reports the player and mask the core recorded without comparing them with expected values. The
// pressed list is fixed text, so it has to be changed together with probeButtons().
ProbeOutcome DreamcastInputProbes::runHandoffProbe() {
    DreamcastCore core(ConsoleKind::dreamcast); // no input file and no sidecar: nothing is written
    core.setControllerState(probeButtons(), 0);
    return ProbeOutcome::success({
        "VESTARI_DREAMCAST_INPUT_HANDOFF_PROBE_OK",
        "dreamcastInputPlayer=" + std::to_string(core.lastControllerPlayer()),
        "dreamcastInputMask=" + std::to_string(core.lastControllerInputMask()),
        "dreamcastInputMaskHex=0x" + hexText(core.lastControllerInputMask()),
        "dreamcastInputPressed=up,a,r,start,select",
        "dreamcastInputFlycastInjection=false",
    });
}

// Only an exception makes this probe fail. The write flag and the two "Contains" results are
// reported as values, so a caller has to read those lines to learn whether the contents matched.
ProbeOutcome DreamcastInputProbes::runSidecarProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE";
    try {
        const fs::path folder = probe_optional_path(env, "VESTARI_DREAMCAST_INPUT_SIDECAR_DIR")
                                    .value_or((fs::temp_directory_path() / "Vestari-DreamcastInputSidecar").string());
        const fs::path sidecar = folder / "flycast-input-state.json";
        // An old file must not stand in for a failed write.
        std::error_code ignored;
        fs::remove(sidecar, ignored);

        DreamcastCore core(ConsoleKind::dreamcast);
        core.setInputStateURL(sidecar);
        // The fractions are scaled to the full integer range and rounded: 0.25 * 65535 = 16383.75
        // becomes 16384, and 0.75 * 65535 = 49151.25 becomes 49151. The different trigger values
        // make a left/right mix-up visible.
        ControllerState state = probeButtons();
        state.leftStickX = 0.5f;
        state.leftTriggerValue = 0.25f;
        state.rightTriggerValue = 0.75f;
        core.setControllerState(state, 0);

        const Bytes bytes = FileOperations::real().readFile(sidecar);
        const std::string text(bytes.begin(), bytes.end());
        // The error_code overload keeps a failed size query from throwing; the size is then
        // reported as 0.
        std::error_code sizeError;
        const auto size = fs::file_size(sidecar, sizeError);
        // Matches the JSON as plain text, so it depends on the writer putting one space on each
        // side of the colon, as in "mask" : 3121. Another spacing would give false even with the
        // right value.
        const auto has = [&](const char* key, int value) {
            return text.find("\"" + std::string(key) + "\" : " + std::to_string(value)) != std::string::npos;
        };
        // 3121 is 2048 + 1024 + 32 + 16 + 1: five bits, as many as the buttons probeButtons()
        // presses.
        const bool containsMask = has("mask", 3121);
        const bool containsAnalog = has("joyX", 16384) && has("leftTrigger", 16384) && has("rightTrigger", 49151);
        return ProbeOutcome::success({
            "VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE_OK",
            "dreamcastInputSidecarPath=" + sidecar.string(),
            "dreamcastInputSidecarBytes=" + std::to_string(sizeError ? 0 : size),
            "dreamcastInputSidecarWriteSucceeded=" + probe_bool(core.lastControllerInputSidecarWriteSucceeded()),
            "dreamcastInputSidecarMask=" + std::to_string(core.lastControllerInputMask()),
            "dreamcastInputSidecarMaskHex=0x" + hexText(core.lastControllerInputMask()),
            "dreamcastInputSidecarPressed=" + probe_joined(core.lastControllerPressedButtons(), ","),
            "dreamcastInputSidecarHostEnvironment=VESTARI_FLYCAST_INPUT_STATE_PATH",
            "dreamcastInputSidecarFlycastConsumption=false",
            "dreamcastInputSidecarContainsMask=" + probe_bool(containsMask),
            "dreamcastInputSidecarContainsAnalog=" + probe_bool(containsAnalog),
        });
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

// Expected masks belong to a preset, not to a button: B alone gives 256 under fighter6, 128 under
// arcade4 and 32 under guiltyGear5. Rows of one preset stand together, so fighterMismatches
// switches presets only three times after the first.
std::vector<DreamcastInputProbes::FighterCheck> DreamcastInputProbes::fighterChecks() {
    using P = CPSButtonPreset;
    using S = ControllerState;
    return {
        {P::fighter6, "Y", 32, [](S& s) { s.y = true; }},
        {P::fighter6, "X", 64, [](S& s) { s.x = true; }},
        {P::fighter6, "R", 128, [](S& s) { s.physicalRightShoulderPressed = true; }},
        {P::fighter6, "B", 256, [](S& s) { s.b = true; }},
        {P::fighter6, "A", 512, [](S& s) { s.a = true; }},
        {P::fighter6, "ZR", 1024, [](S& s) { s.physicalRightTriggerPressed = true; }},
        {P::fighter6, "Coin", 2048, [](S& s) { s.select = true; }},
        {P::fighter6, "Service", 4096, [](S& s) { s.physicalLeftShoulderPressed = true; }},
        {P::fighter6, "ZL", 8192, [](S& s) { s.physicalLeftTriggerPressed = true; }},
        {P::fighter6, "Start", 16, [](S& s) { s.start = true; }},
        // A shoulder reported present but not pressed selects the layout of pads with physical buttons.
        {P::arcade4, "CVS1 Y", 32, [](S& s) { s.physicalRightShoulderPressed = false, s.y = true; }},
        {P::arcade4, "CVS1 R", 64, [](S& s) { s.physicalRightShoulderPressed = true; }},
        {P::arcade4, "CVS1 B", 128, [](S& s) { s.physicalRightShoulderPressed = false, s.b = true; }},
        {P::arcade4, "CVS1 ZR", 256, [](S& s) { s.physicalRightTriggerPressed = true; }},
        {P::guiltyGear5, "GGXX Kick", 32, [](S& s) { s.b = true; }},
        {P::guiltyGear5, "GGXX Slash", 64, [](S& s) { s.x = true; }},
        {P::guiltyGear5, "GGXX Heavy Slash", 128, [](S& s) { s.physicalRightShoulderPressed = true; }},
        {P::guiltyGear5, "GGXX Punch", 256, [](S& s) { s.y = true; }},
        {P::guiltyGear5, "GGXX Dust", 512, [](S& s) { s.physicalRightTriggerPressed = true; }},
        {P::soccer3, "VS2K Long Pass", 32, [](S& s) { s.a = true; }},
        {P::soccer3, "VS2K Shoot", 64, [](S& s) { s.y = true; }},
        {P::soccer3, "VS2K Short Pass", 128, [](S& s) { s.b = true; }},
    };
}

// Runs the checks in order on one core and returns a text for each that differs; an empty list
// means all passed. A wrong mask doesn't stop the run, so one failure shows every affected button.
std::vector<std::string> DreamcastInputProbes::fighterMismatches(const std::vector<FighterCheck>& checks) {
    DreamcastCore core(ConsoleKind::naomi);
    std::vector<std::string> mismatches;
    std::optional<CPSButtonPreset> preset;
    for (const auto& check : checks) {
        // The optional starts empty and so differs from any preset, which makes the first check
        // always set one.
        if (preset != check.preset) {
            preset = check.preset;
            core.setCPSButtonPreset(check.preset);
        }
        // A fresh state for each check keeps buttons of the previous one from leaking into the
        // mask.
        ControllerState state;
        check.configure(state);
        core.setControllerState(state, 0);
        const auto mask = core.lastControllerInputMask();
        // The whole mask is compared, so an extra bit fails as well: 48 for the first row would
        // read "Y=48, expected 32".
        if (mask != check.expectedMask)
            mismatches.push_back(check.label + "=" + std::to_string(mask) + ", expected " + std::to_string(check.expectedMask));
    }
    return mismatches;
}

// The mapping lines on success are fixed text, not derived from the table; a changed row in
// fighterChecks() needs the matching line changed here.
ProbeOutcome DreamcastInputProbes::runNaomiFighterProbe() {
    const auto mismatches = fighterMismatches(fighterChecks());
    if (!mismatches.empty()) return ProbeOutcome::failure("VESTARI_NAOMI_FIGHTER_INPUT_PROBE", probe_joined(mismatches, "; "));
    return ProbeOutcome::success({
        "VESTARI_NAOMI_FIGHTER_INPUT_PROBE_OK",
        "naomiFighterPunches=Y,X,R",
        "naomiFighterKicks=B,A,ZR",
        "naomiMVC2Buttons=LP:Y,HP:X,AssistA:R,LK:B,HK:A,AssistB:ZR",
        "naomiFighterService=L",
        "naomiFighterFunction=ZL",
        "naomiFighterCoin=Options",
        "naomiFighterStart=Menu",
        "naomiCVS1Punches=Y,R",
        "naomiCVS1Kicks=B,ZR",
        "naomiGGXXButtons=K:B,S:X,HS:R,P:Y,D:ZR",
        "naomiVS2KButtons=ShortPass:B,LongPass:A,Shoot:Y",
    });
}

// Throws on a file that is too short before reading anything. The last field is two bytes at 1590,
// so analogBlockEnd must be at least 1592 to cover the reads. A wrong magic doesn't throw; it is
// only recorded for the caller to judge.
DreamcastInputProbes::SharedAnalog DreamcastInputProbes::sharedAnalog(const Bytes& file) {
    if (file.size() < analogBlockEnd)
        throw Error("The NAOMI input file holds " + std::to_string(file.size()) + " bytes; its analog block ends at byte " +
                    std::to_string(analogBlockEnd) + ".");
    SharedAnalog analog;
    analog.magicIsXAMV = std::memcmp(file.data() + 1568, "XAMV", 4) == 0;
    analog.joyX = readLittleEndian<std::int16_t>(file, 1584);
    analog.leftTrigger = readLittleEndian<std::uint16_t>(file, 1588);
    analog.rightTrigger = readLittleEndian<std::uint16_t>(file, 1590);
    return analog;
}

ProbeOutcome DreamcastInputProbes::runNaomiDrivingProbe() {
    constexpr const char* variable = "VESTARI_NAOMI_DRIVING_INPUT_PROBE";
    try {
        DreamcastCore core(ConsoleKind::naomi2); // the preset stays beatEmUp2
        // The random part of the name keeps runs from reading each other's file.
        const fs::path file = fs::temp_directory_path() / ("vestari-naomi-driving-" + UUID::random().text() + ".bin");
        // The core takes ownership of the writer, which must be in place before the routed state
        // is sent, or that state wouldn't reach the file.
        core.setInputSharedMemoryWriter(std::make_unique<DreamcastInputSharedMemoryWriter>(file));

        // Both triggers are pulled here although routing should ignore them. Unrouted, 0.25 and
        // 0.75 would scale to about 16384 and 49151, so the expected 0 and 65535 show that A has
        // replaced them as the accelerator.
        ControllerState routing;
        routing.leftStickX = -0.5f;
        routing.physicalLeftTriggerPressed = true;
        routing.physicalRightTriggerPressed = true;
        routing.leftTriggerValue = 0.25f;
        routing.rightTriggerValue = 0.75f;
        routing.a = routing.y = routing.start = routing.select = true;
        const ControllerState routed = routing.routedForInitialD();
        core.setControllerState(routed, 0);
        // Kept now because the fallback state below replaces the core's last mask.
        const auto routedMask = core.lastControllerInputMask();

        ROMItem item;
        item.id = UUID::random();
        item.title = "Initial D Arcade Stage 3";
        item.console = ConsoleKind::naomi2;
        item.fileName = "initdv3j.zip";
        item.importedAt = Date::now();
        item.fileSize = 1;

        // Read before the fallback state is sent, so that the values belong to the routed state.
        const SharedAnalog shared = sharedAnalog(FileOperations::real().readFile(file));

        // Only digital inputs are set, to check that they stand in for the analog ones: left gives
        // joyX -32767, and l and r each give a full trigger of 65535.
        ControllerState fallback;
        fallback.left = fallback.l = fallback.r = true;
        core.setControllerState(fallback, 0);
        const DreamcastAnalogInputState analog = core.lastControllerAnalogInput();

        // An item without a short name counts as not routed; either prefix is accepted.
        const auto routedName = [&] {
            const auto name = item.routedNaomiShortName();
            return name && (beginsWith(*name, "initd") || beginsWith(*name, "inidv3c"));
        };
        // The mask 2128 is 2048 + 64 + 16, and the half-left stick gives -16384. Held Y must come
        // out as B, with A, X and Y released. The physical triggers must be reported as released,
        // since an absent value doesn't equal false.
        const bool passes = analog == DreamcastAnalogInputState{-32767, 0, 65535, 65535} && routedMask == 2128 &&
                            shared.joyX == -16384 && shared.leftTrigger == 0 && shared.rightTrigger == 65535 &&
                            !routed.a && !routed.x && !routed.y && routed.b &&
                            routed.physicalLeftTriggerPressed == false && routed.physicalRightTriggerPressed == false &&
                            shared.magicIsXAMV && routedName(); // the short-name rule is asked last
        if (!passes) {
            return ProbeOutcome::failure(
                variable, "mask=" + std::to_string(core.lastControllerInputMask()) +
                              " analog=DreamcastAnalogInputState(joyX: " + std::to_string(analog.joyX) +
                              ", joyY: " + std::to_string(analog.joyY) + ", leftTrigger: " +
                              std::to_string(analog.leftTrigger) + ", rightTrigger: " + std::to_string(analog.rightTrigger) +
                              ") shared=" + std::to_string(shared.joyX) + "," + std::to_string(shared.leftTrigger) + "," +
                              std::to_string(shared.rightTrigger) + " routed=" + probe_bool(routedName()));
        }
        return ProbeOutcome::success({
            "VESTARI_NAOMI_DRIVING_INPUT_PROBE_OK",
            "naomiDrivingWheel=LeftStickX",
            "naomiDrivingAccelerator=A",
            "naomiDrivingBrake=B",
            "naomiDrivingGearUp=X",
            "naomiDrivingGearDown=Y",
            "naomiDrivingTriggersIgnored=true",
            "naomiDrivingView=DPadDown",
            "naomiDrivingCoin=Options",
            "naomiDrivingStart=Menu",
            "naomiDrivingSharedMemoryAnalog=true",
            "naomiDrivingDigitalFallback=true",
        });
    } catch (const std::exception& error) {
        // Also turns the error sharedAnalog throws for a short file into a failed outcome.
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

} // namespace vestari
