#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vestari {

struct FlycastHostBootRequest {
    std::filesystem::path appURL;
    std::filesystem::path romURL;
    std::filesystem::path homeDirectory;
    std::filesystem::path logDirectory;
    double runSeconds = 12.0;
    std::optional<std::filesystem::path> screenshotURL;
};

struct FlycastHostBootEvidence {
    std::string gameID;
    bool usedREIOS = false;
    std::string rendererLine;
    bool blitFramebufferSucceeded = false;
    std::string logText;
    std::optional<std::filesystem::path> screenshotURL;
    std::optional<std::int64_t> screenshotByteCount;
};

// Runs Flycast once on a game for a while, optionally captures its window, ends it and reads from its log
// whether the game booted.
class FlycastHostBridge {
public:
    // Throws FlycastHostBridgeError or the file system's error.
    FlycastHostBootEvidence runBootProbe(const FlycastHostBootRequest& request) const;
    // The log analysis alone; throws missingBootMarker naming the first marker missing.
    static FlycastHostBootEvidence parseBootEvidence(const std::string& stdoutText, const std::string& stderrText);

    // A Flycast that ignores SIGTERM is killed after this.
    static constexpr double terminateGraceSeconds = 2;
};

} // namespace vestari
