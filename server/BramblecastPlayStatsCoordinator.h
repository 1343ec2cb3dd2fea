#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/EmulatorStatus.h"
#include "library/model/ROMItem.h"
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/LifetimeGuard.h"
#include "platform/LoopDelivery.h"
#include "platform/MainLoop.h"
#include "server/BramblecastGamePlaySessionReport.h"

namespace vestari {

class UserDefaults;
class WorkerPool;

// Counts how long server games are played and reports each play session to the game's server, keeping
// every report its server has not accepted in the user defaults until it is. Main thread; requests run on
// the worker pool; heartbeat and retry are delayed tasks on the main loop, whose clock is the uptime.
class BramblecastPlayStatsCoordinator {
public:
    static constexpr const char* pendingSessionsKey = "vestari.bramblecast.pendingPlaySessions.v1";
    static constexpr Nanoseconds heartbeatInterval = std::chrono::seconds(30);
    static constexpr Nanoseconds retryInterval = std::chrono::seconds(30);

    struct Source {
        std::string serverURL;
        std::int64_t gameID = 0;
        std::int64_t profileID = 1;
        bool operator==(const Source&) const = default;
    };

    struct PendingSession {
        std::string serverURL;
        std::int64_t gameID = 0;
        std::int64_t profileID = 1;
        BramblecastGamePlaySessionReport report;
        bool operator==(const PendingSession&) const = default;
    };

    BramblecastPlayStatsCoordinator(UserDefaults& defaults, MainLoop& loop, WorkerPool& workers);
    ~BramblecastPlayStatsCoordinator();
    BramblecastPlayStatsCoordinator(const BramblecastPlayStatsCoordinator&) = delete;
    BramblecastPlayStatsCoordinator& operator=(const BramblecastPlayStatsCoordinator&) = delete;

    // The configured server and the user's token: the one server the token is given to.
    void retryPending(const std::string& serverURL, const std::string& bearerToken);
    void synchronize(const std::optional<ROMItem>& item, const EmulatorStatus& status, bool isLoading,
                     bool shouldCount, const std::string& bearerToken, std::int64_t profileID, Date at, double uptime);
    void finishActiveSession(Date at, double uptime);
    void suspendActiveSession(double uptime, bool reportImmediately);

    static std::optional<Source> playStatsSource(const std::optional<ROMItem>& item, std::int64_t profileID);
    // Seconds on the loop's clock (the system uptime in the application).
    double uptime() const;

    // What is pending, in session-id order.
    std::vector<PendingSession> pendingSessions() const;
    bool hasActiveSession() const { return active_.has_value(); }
    bool isCounting() const { return active_ && active_->countingSinceUptime.has_value(); }

    static std::string encodePendingSessions(const std::vector<PendingSession>& sessions);
    // Throws JsonDecodingError (or the parser's error) on anything but the stored array.
    static std::vector<PendingSession> decodePendingSessions(const std::string& text);

private:
    struct ActiveSession {
        std::string serverURL;
        std::int64_t gameID = 0;
        std::int64_t profileID = 1;
        std::string sessionID;
        Date startedAt;
        double accumulatedSeconds = 0;
        std::optional<double> countingSinceUptime;
        PendingSession report(double uptime, std::optional<Date> endedAt) const;
    };

    void submit(const PendingSession& pending);
    void send(const PendingSession& pending, std::function<void()> then);
    void sendReport(const PendingSession& pending, const std::string& token, std::function<void()> then);
    void deferred(const PendingSession& pending, std::exception_ptr error);
    void startHeartbeat();
    void stopHeartbeat();
    void startRetryLoopIfNeeded();
    struct RetryPass;
    void retryPendingSessions(std::function<void()> then);
    void continueRetryPass(std::shared_ptr<RetryPass> pass);
    void persistPendingSessions();
    void removePendingSessionIfCurrent(const PendingSession& pending);
    void setCredential(const std::string& serverURL, const std::string& token);

    template <class F>
    auto guarded(F f) const {
        return guard_.wrap(std::move(f));
    }

    UserDefaults& defaults_;
    MainLoop& loop_;
    WorkerPool& workers_;
    // Workers' results reach the loop through it; closed when this goes, so late results are dropped.
    std::shared_ptr<LoopDelivery> delivery_ = LoopDelivery::make(loop_);
    std::optional<ActiveSession> active_;
    std::map<std::string, PendingSession> pending_;
    // Reports on their way to a server: the same report asked for again meanwhile is not sent twice.
    std::map<std::string, PendingSession> inFlight_;
    std::map<std::string, std::string> credentialsByServer_;
    std::map<std::string, bool> capabilityByServer_;
    // The server retryPending last named: the only one that gets the user's token.
    std::optional<std::string> configuredServer_;
    TaskID heartbeatTask_ = 0;
    TaskID retryTask_ = 0;
    LifetimeGuard guard_; // last: it goes first
};

} // namespace vestari
