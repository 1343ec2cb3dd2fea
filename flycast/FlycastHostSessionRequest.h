#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "flycast/NaomiCabinetNetworkProfile.h"
#include "library/model/DisplayPreferences.h"
#include "platform/Error.h"

namespace vestari {

// One run of the outside Flycast program, whichever way it is hosted. Immutable once built.
struct FlycastHostSessionRequest {
    std::filesystem::path appURL;
    std::filesystem::path romURL;
    std::filesystem::path homeDirectory;
    std::filesystem::path logDirectory;
    std::filesystem::path sharedMemoryDirectory;
    std::string runtimeName;
    FlycastRendererPreference rendererPreference = FlycastRendererPreference::openGL;
    std::map<std::string, std::string> environmentOverrides;
    std::optional<NaomiCabinetNetworkProfile> cabinetNetworkProfile;
    std::optional<std::filesystem::path> cleanupDirectoryURL;
    double writerReadySeconds = 0;
    int maxStartAttempts = 1;

    // A copy with the renderer replaced (absent: kept), the cleanup folder kept or dropped and at least one
    // start attempt.
    FlycastHostSessionRequest replacing(std::optional<FlycastRendererPreference> rendererPreference,
                                        bool keepsCleanupDirectory) const;

    // Removes the cleanup folder and everything in it; links are removed, never their targets. Every failure
    // is ignored: a session's stop never fails on its folder.
    void cleanupSessionDirectory() const;

    bool operator==(const FlycastHostSessionRequest&) const = default;
};

// The error of the Flycast hosting layer below the core adapter.
class FlycastHostBridgeError : public Error {
public:
    enum class Kind {
        missingHostApp,
        missingROM,
        missingBootMarker,
        processLaunchFailed,
        screenshotFailed,
        writerReadyTimedOut,
        processExitedBeforeFirstFrame,
    };

    static FlycastHostBridgeError missingHostApp(std::string path) { return {Kind::missingHostApp, std::move(path)}; }
    static FlycastHostBridgeError missingROM(std::string path) { return {Kind::missingROM, std::move(path)}; }
    static FlycastHostBridgeError missingBootMarker(std::string marker) {
        return {Kind::missingBootMarker, std::move(marker)};
    }
    static FlycastHostBridgeError processLaunchFailed(std::string message) {
        return {Kind::processLaunchFailed, std::move(message)};
    }
    static FlycastHostBridgeError screenshotFailed(std::string reason) {
        return {Kind::screenshotFailed, std::move(reason)};
    }
    static FlycastHostBridgeError writerReadyTimedOut(std::string message) {
        return {Kind::writerReadyTimedOut, std::move(message)};
    }
    static FlycastHostBridgeError processExitedBeforeFirstFrame(std::string stdoutText, std::string stderrText) {
        FlycastHostBridgeError e{Kind::processExitedBeforeFirstFrame, std::move(stdoutText)};
        e.second_ = std::move(stderrText);
        return e;
    }

    Kind kind() const { return kind_; }
    // The text payload (stdout for processExitedBeforeFirstFrame).
    const std::string& payload() const { return payload_; }
    const std::string& stderrText() const { return second_; }

    std::string errorDescription() const;
    std::string description() const override { return errorDescription(); }

private:
    FlycastHostBridgeError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
    std::string second_;
};

} // namespace vestari
