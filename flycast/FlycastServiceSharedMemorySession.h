#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flycast/FlycastSharedMemoryFrameSession.h"
#include "flycast/FlycastServiceClientReceiver.h"
#include "flycast/FlycastServiceFrameControl.h"
#include "platform/Environment.h"
#include "platform/IpcConnection.h"

namespace vestari {

// How long the session waits for the service; tests shorten them.
struct FlycastServiceWaits {
    double dependencyReplySeconds = 5.0;
    double startReplySeconds = 60.0;
    double stopReplySeconds = 1.0;
    double exitAfterStopSeconds = 0.5;
    double replyPollSeconds = 0.1;
    double stopPollSeconds = 0.05;
    // The service program itself after its socket closed, before it is killed.
    double serviceExitSeconds = 1.0;
};

// Flycast behind the runtime service program: the session starts the service over a socket pair, hands it
// the game, firmware, disc images, input and frame-control files as descriptors with Flycast's command line
// and environment, and reads frames from the service's surfaces (or, without one, from the frame files).
class FlycastServiceSharedMemorySession final : public FlycastSharedMemoryFrameSession {
public:
    explicit FlycastServiceSharedMemorySession(FlycastHostSessionRequest request, FlycastServiceWaits waits = {});
    ~FlycastServiceSharedMemorySession() override;
    FlycastServiceSharedMemorySession(const FlycastServiceSharedMemorySession&) = delete;
    FlycastServiceSharedMemorySession& operator=(const FlycastServiceSharedMemorySession&) = delete;

    void start() override;
    FlycastSharedMemoryFrameReadResult readFrame() override;
    std::optional<std::uint64_t> latestFrameIndex() override;
    void stop() override;
    std::optional<int> endedRuntimeStatus() override;
    void throwIfConnectionFailed() override;
    double firstFrameWaitSeconds() const override {
        return waits_.dependencyReplySeconds + waits_.startReplySeconds + request_.writerReadySeconds;
    }
    double stopSeconds() const override {
        return waits_.stopReplySeconds + waits_.exitAfterStopSeconds + waits_.serviceExitSeconds;
    }
    std::optional<pid_t> serviceProcessIdentifier() const;

    const FlycastHostSessionRequest& request() const { return request_; }
    std::optional<std::int32_t> lastProcessIdentifier() const { return lastProcessIdentifier_; }
    std::optional<std::int32_t> lastTerminationStatus() const { return lastTerminationStatus_; }
    bool isConnected() const { return connection_ != nullptr; }
    const std::filesystem::path& frameURL() const { return frameURL_; }
    const std::filesystem::path& metadataURL() const { return metadataURL_; }
    const std::filesystem::path& stdoutURL() const { return stdoutURL_; }
    const std::filesystem::path& stderrURL() const { return stderrURL_; }
    FlycastServiceClientReceiver* receiver() const { return receiver_.get(); }

    // The service program: VESTARI_FLYCAST_RUNTIME_SERVICE when absolute, else the program named after the
    // service beside our executable; none when neither is an executable file.
    static std::optional<std::filesystem::path> serviceProgram(const EnvironmentMap& environment,
                                                               const std::filesystem::path& executableDirectory);
    static std::string serviceName();

    // What goes to the service, built as start() builds it (exposed for the tests of the exact lists).
    std::vector<std::string> commandLine() const;
    std::map<std::string, std::string> environment() const;

    // One message from the service as the session takes it: a reply goes to deliverReply, a report to the
    // receiver. A payload that does not decode, or a kind of no meaning here, breaks the connection (stored in
    // the receiver): false then.
    static bool dispatchServiceMessage(IpcMessage message, FlycastServiceClientReceiver& receiver,
                                       const std::function<void(IpcMessage)>& deliverReply);

    struct Replies;

private:
    IpcMessage request(std::uint32_t kind, const Bytes& payload, std::span<const int> descriptors, double seconds,
                       double pollSeconds, bool* received, bool cancellable = false);
    std::map<std::string, IpcDescriptor> stageSupportFiles(const std::vector<std::string>& names);
    void stageDiscImages(std::map<std::string, IpcDescriptor>& files);
    void waitForFirstFrame();
    void reapService();

    FlycastHostSessionRequest request_;
    FlycastServiceWaits waits_;
    std::filesystem::path frameURL_, metadataURL_, stdoutURL_, stderrURL_;
    std::unique_ptr<IpcConnection> connection_;
    std::unique_ptr<ChildProcess> service_;
    std::shared_ptr<Replies> replies_;
    std::shared_ptr<FlycastServiceClientReceiver> receiver_;
    std::shared_ptr<FlycastServiceFrameControl> frameControl_;
    std::vector<IpcDescriptor> transferredFileHandles_;
    std::optional<std::int32_t> lastProcessIdentifier_;
    std::optional<std::int32_t> lastTerminationStatus_;
    FlycastMappedFramePool mappedFramePool_;
    std::uint64_t nextRequestID_ = 1;
};

} // namespace vestari
