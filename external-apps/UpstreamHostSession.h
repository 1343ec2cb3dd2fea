#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "external-apps/UpstreamEmulatorRuntime.h"
#include "external-apps/UpstreamInputSharedMemoryWriter.h"
#include "flycast/FlycastMappedFramePool.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Process.h"

namespace vestari {

// The failures of a PPSSPP or Dolphin start, with the emulator's own words.
class UpstreamHostSessionError : public Error {
public:
    enum class Kind { missingROM, launchFailed, exitedBeforeFirstFrame, firstFrameTimedOut };

    UpstreamHostSessionError(const UpstreamEmulator& emulator, Kind kind, std::string text, std::string stderrText = {});
    Kind kind() const { return kind_; }
    // missingROM and firstFrameTimedOut: the path; launchFailed: the message; exitedBeforeFirstFrame: stdout.
    const std::string& text() const { return text_; }
    const std::string& stderrText() const { return stderrText_; }
    std::string description() const override;

private:
    const UpstreamEmulator* emulator_;
    Kind kind_;
    std::string text_, stderrText_;
};

class PPSSPPHostSessionError final : public UpstreamHostSessionError {
public:
    PPSSPPHostSessionError(Kind kind, std::string text, std::string stderrText = {})
        : UpstreamHostSessionError(UpstreamEmulator::ppsspp(), kind, std::move(text), std::move(stderrText)) {}
};

class DolphinHostSessionError final : public UpstreamHostSessionError {
public:
    DolphinHostSessionError(Kind kind, std::string text, std::string stderrText = {})
        : UpstreamHostSessionError(UpstreamEmulator::dolphin(), kind, std::move(text), std::move(stderrText)) {}
};

// One emulator child for one game, meeting us only through the hand-off files: start prepares the folders,
// removes the last run's files, writes the input file and blocks until the child has published a frame with
// colour in it; stop ends the child and lets its files go. Used from one thread at a time.
class UpstreamHostSession {
public:
    virtual ~UpstreamHostSession();
    UpstreamHostSession(const UpstreamHostSession&) = delete;
    UpstreamHostSession& operator=(const UpstreamHostSession&) = delete;

    void start();
    // SIGTERM, one second of checks every 0.05 s, then SIGKILL; reaps the child, closes nothing else of it, drops
    // the input writer and empties the frame pool. Harmless at any time.
    void stop();

    // The arguments after the executable, and the entries the child's environment gets over ours.
    virtual std::vector<std::string> arguments() const = 0;
    virtual std::vector<std::pair<std::string, std::string>> environmentEntries() const = 0;

    const UpstreamEmulator& emulator() const { return emulator_; }
    const std::filesystem::path& executableURL() const { return executableURL_; }
    const std::filesystem::path& romURL() const { return romURL_; }
    int scaleFactor() const { return scaleFactor_; }
    const std::filesystem::path& frameURL() const { return frameURL_; }
    const std::filesystem::path& metadataURL() const { return metadataURL_; }
    const std::filesystem::path& inputURL() const { return inputURL_; }
    const std::filesystem::path& stdoutURL() const { return stdoutURL_; }
    const std::filesystem::path& stderrURL() const { return stderrURL_; }
    FlycastMappedFramePool& mappedFramePool() { return mappedFramePool_; }
    UpstreamInputSharedMemoryWriter* inputWriter() { return inputWriter_.get(); }
    ChildProcess* process() { return process_.get(); }

protected:
    UpstreamHostSession(const UpstreamEmulator& emulator, std::filesystem::path executableURL,
                        std::filesystem::path romURL, const std::filesystem::path& logDirectory,
                        const std::filesystem::path& sharedMemoryDirectory, int scaleFactor, Clock& clock);

    virtual void createDirectories() const = 0;
    virtual void writeRuntimeConfiguration() const {}
    virtual std::unique_ptr<UpstreamInputSharedMemoryWriter> makeInputWriter() const = 0;
    [[noreturn]] virtual void fail(UpstreamHostSessionError::Kind kind, std::string text,
                                   std::string stderrText = {}) const = 0;

private:
    void removeStaleRuntimeFiles() const;
    void waitForFirstFrame();

    const UpstreamEmulator& emulator_;
    std::filesystem::path executableURL_, romURL_;
    int scaleFactor_;
    Clock& clock_;
    std::filesystem::path frameURL_, metadataURL_, inputURL_, stdoutURL_, stderrURL_;
    FlycastMappedFramePool mappedFramePool_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<UpstreamInputSharedMemoryWriter> inputWriter_;
};

class PPSSPPHostSession final : public UpstreamHostSession {
public:
    PPSSPPHostSession(std::filesystem::path executableURL, std::filesystem::path romURL,
                      PPSSPPRuntimeDirectories directories, PPSSPPDisplayScale scale,
                      Clock& clock = SteadyClock::shared());
    ~PPSSPPHostSession() override;

    std::vector<std::string> arguments() const override;
    std::vector<std::pair<std::string, std::string>> environmentEntries() const override;
    // "Halcyra-PPSSPP.ini": fourteen keys in five sections, no line break after the last.
    static std::string configurationText(int scaleFactor);

    const PPSSPPRuntimeDirectories& directories() const { return directories_; }
    const std::filesystem::path& configURL() const { return configURL_; }

private:
    void createDirectories() const override { directories_.create(); }
    void writeRuntimeConfiguration() const override;
    std::unique_ptr<UpstreamInputSharedMemoryWriter> makeInputWriter() const override;
    [[noreturn]] void fail(UpstreamHostSessionError::Kind kind, std::string text, std::string stderrText) const override;

    PPSSPPRuntimeDirectories directories_;
    std::filesystem::path configURL_;
};

class DolphinHostSession final : public UpstreamHostSession {
public:
    DolphinHostSession(std::filesystem::path executableURL, std::filesystem::path romURL,
                       DolphinRuntimeDirectories directories, DolphinDisplayScale scale,
                       Clock& clock = SteadyClock::shared());
    ~DolphinHostSession() override;

    std::vector<std::string> arguments() const override;
    std::vector<std::pair<std::string, std::string>> environmentEntries() const override;
    const DolphinRuntimeDirectories& directories() const { return directories_; }

private:
    void createDirectories() const override { directories_.create(); }
    std::unique_ptr<UpstreamInputSharedMemoryWriter> makeInputWriter() const override;
    [[noreturn]] void fail(UpstreamHostSessionError::Kind kind, std::string text, std::string stderrText) const override;

    DolphinRuntimeDirectories directories_;
};

} // namespace vestari
