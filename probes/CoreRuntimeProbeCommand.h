#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/EmulatorFrame.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"
#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"
#include "session/EmulatorCore.h"
#include "session/RemovableMediaDrive.h"

namespace vestari {

// Runs any core headless, selected by VESTARI_CORE_RUNTIME_PROBE=1: loads the game the
// environment names, optionally swaps in a second game, checks that input changes the emulated
// state and that pausing holds the core, then measures frame checksums, source-frame pacing and
// audio, and prints key=value lines. Drives the core only through EmulatorCore.
struct CoreRuntimeProbeCommand {
    static constexpr const char* selectingVariable = "VESTARI_CORE_RUNTIME_PROBE";

    struct ProbeError : Error {
        explicit ProbeError(std::string message) : Error(message), message(std::move(message)) {}
        std::string message;
    };

    // The settings, read once; reading never fails (the console and game are checked when used).
    struct Settings {
        std::optional<std::string> console; // present and not empty
        std::optional<std::string> rom;
        std::int64_t frames = 120;
        std::int64_t warmupMilliseconds = 0;     // 0: none
        std::int64_t frameDelayMilliseconds = 0; // 0: none
        std::int64_t checksumStride = 1;         // 0: no checksums
        bool skipsTransientInput = false;
        std::int64_t pauseMilliseconds = 0;      // 0: no pause test
        std::optional<std::string> secondROM;
        std::int64_t preloadFrames = 3;
        std::vector<std::string> media;
        std::int64_t mediaIndex = 1;
        std::optional<std::int64_t> mediaInitialIndex;
        std::int64_t mediaSwitchFrame = 60;
        RemovableMediaDrive mediaDrive = RemovableMediaDrive::fdd1;
        bool verifiesInput = false;
        std::int64_t inputPreloadFrames = 180;
        std::int64_t inputHeldFrames = 30;
        std::optional<std::string> ppm;

        static Settings read(const ProbeEnvironment& env);
    };

    // What the probe runs on; the defaults are the real ones (the factory with every linked and
    // run-time core registered, real sleeps, the steady clock, real files).
    struct Hooks {
        std::function<std::unique_ptr<EmulatorCore>(ConsoleKind)> makeCore;
        std::function<void(std::chrono::milliseconds)> sleep;
        const Clock* clock = nullptr;
        FileOperations* files = nullptr;
        // The placeholder stands for "no core here", so the probe refuses it; tests that measure the
        // placeholder itself turn this off.
        bool refusesPlaceholder = true;
    };

    // Returns at once unless the probe is selected; otherwise ends the process with 0 or 2.
    static void runIfRequested();
    // The whole probe without ending the process; none when VESTARI_CORE_RUNTIME_PROBE isn't "1".
    static std::optional<ProbeOutcome> run(const ProbeEnvironment& env);
    static std::optional<ProbeOutcome> run(const ProbeEnvironment& env, const Hooks& hooks);

    // The value of a present, non-empty variable; ProbeError otherwise.
    static std::string requiredValue(std::string_view name, const ProbeEnvironment& env);
    // "P6" image of the first three bytes of each pixel, in stored order, written atomically.
    static void writePPM(const EmulatorFrame& frame, const std::filesystem::path& path,
                         FileOperations& files = FileOperations::real());
    static Bytes ppmData(const EmulatorFrame& frame);
    // The value at index min(n-1, max(0, ceil(p*n)-1)) of an ascending list, in milliseconds; 0 when empty.
    static double percentileMilliseconds(const std::vector<std::uint64_t>& ascendingNanoseconds, double fraction);
    static void writeError(std::string_view text) { write_probe_error(text); }

    // Platforms whose cores read the game from its path: they get empty data with the URL.
    static bool loadsFromPath(ConsoleKind console);
    // The core's type name without namespaces or template arguments, e.g. "NestopiaNESCore".
    static std::string typeName(const EmulatorCore& core);
    // "Halcyra." and typeName(), e.g. "Halcyra.NestopiaNESCore".
    static std::string qualifiedTypeName(const EmulatorCore& core);
    // The factory's core with every linked and run-time core registered first.
    static std::unique_ptr<EmulatorCore> makeFactoryCore(ConsoleKind console);
    // Pixels with a non-zero colour byte (any of the first three of each 4-byte group).
    static std::int64_t nonZeroColorPixelCount(const EmulatorFrame& frame);
};

} // namespace vestari
