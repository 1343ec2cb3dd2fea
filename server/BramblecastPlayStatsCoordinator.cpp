/*
 * Measures play time for games that came from a server and delivers it as session reports.
 * synchronize() starts, suspends or finishes the single active session, and a heartbeat reports
 * while it counts. Each report is a snapshot with the running total, which submit() stores in
 * pending_ and in the defaults before send() delivers it on a worker. A snapshot is dropped once
 * the server accepts it or turns out not to take play stats; otherwise the retry loop sends it
 * again, also after a restart.
 */
#include "server/BramblecastPlayStatsCoordinator.h"

#include <cmath>

#include "platform/Json.h"
#include "platform/JsonReader.h"
#include "platform/Log.h"
#include "platform/UUID.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastBuildInfo.h"
#include "server/BramblecastWebClient.h"

namespace vestari {

namespace {

// Returns 0 when nothing is being counted or the clock reads earlier than the start: since 100,
// uptime 130 gives 30 and uptime 90 gives 0.
double clampedInterval(const std::optional<double>& since, double uptime) {
    if (!since) return 0;
    const double interval = uptime - *since;
    return interval > 0 ? interval : 0;
}

} // namespace

// Adds the open interval without changing the session, so repeated reports never count time twice.
// With 12.4 seconds accumulated and counting since 100, uptime 130.5 gives 42.5, reported as 42;
// the fraction stays in the session's own total.
BramblecastPlayStatsCoordinator::PendingSession BramblecastPlayStatsCoordinator::ActiveSession::report(
    double uptime, std::optional<Date> endedAt) const {
    const double total = accumulatedSeconds + clampedInterval(countingSinceUptime, uptime);
    const double whole = std::floor(total);
    PendingSession pending;
    pending.serverURL = serverURL;
    pending.gameID = gameID;
    pending.profileID = profileID;
    pending.report.sessionId = sessionID;
    pending.report.startedAt = startedAt;
    pending.report.elapsedSeconds = whole > 0 ? static_cast<std::int64_t>(whole) : 0;
    pending.report.endedAt = endedAt;
    return pending;
}

BramblecastPlayStatsCoordinator::BramblecastPlayStatsCoordinator(UserDefaults& defaults, MainLoop& loop,
                                                                 WorkerPool& workers)
    : defaults_(defaults), loop_(loop), workers_(workers) {
    // Decoding yields the whole list or throws, so one bad entry discards all stored sessions.
    // Nothing is sent from here, as no server has a credential yet; retryPending() or the next
    // submit() starts the retry loop.
    if (auto stored = defaults_.string(pendingSessionsKey)) {
        try {
            for (auto& session : decodePendingSessions(*stored)) pending_[session.report.sessionId] = session;
        } catch (const std::exception&) {
            pending_.clear();
        }
    }
}

BramblecastPlayStatsCoordinator::~BramblecastPlayStatsCoordinator() {
    // The timers capture this, so they are cancelled before the object goes away.
    delivery_->close();
    if (heartbeatTask_) loop_.cancel(heartbeatTask_);
    if (retryTask_) loop_.cancel(retryTask_);
}

// The heartbeat subtracts a start time given to synchronize() from this value, so callers must
// pass an uptime from the same clock.
double BramblecastPlayStatsCoordinator::uptime() const {
    return std::chrono::duration<double>(loop_.clock().now()).count();
}

std::vector<BramblecastPlayStatsCoordinator::PendingSession> BramblecastPlayStatsCoordinator::pendingSessions() const {
    std::vector<PendingSession> out;
    for (const auto& [id, session] : pending_) out.push_back(session);
    return out;
}

// ---- Pending-report store ----

std::string BramblecastPlayStatsCoordinator::encodePendingSessions(const std::vector<PendingSession>& sessions) {
    Json array = Json::array();
    for (const auto& session : sessions) {
        Json report = {{"sessionId", session.report.sessionId},
                       {"startedAt", session.report.startedAt.secondsSinceReferenceDate},
                       {"elapsedSeconds", session.report.elapsedSeconds}};
        // The key is written only for a finished session; its absence reads back as one with no
        // end.
        if (session.report.endedAt) report["endedAt"] = session.report.endedAt->secondsSinceReferenceDate;
        array.push_back(Json{{"serverURL", session.serverURL},
                             {"gameID", session.gameID},
                             {"profileID", session.profileID},
                             {"report", report}});
    }
    return json_write_compact(array);
}

std::vector<BramblecastPlayStatsCoordinator::PendingSession> BramblecastPlayStatsCoordinator::decodePendingSessions(
    const std::string& text) {
    const Json array = json_parse(text);
    if (!array.is_array()) throw JsonDecodingError("Expected an array of pending play sessions.");
    std::vector<PendingSession> out;
    for (const auto& element : array) {
        if (!element.is_object() || !element.contains("report") || !element.at("report").is_object())
            throw JsonDecodingError("A pending play session is not an object with a report.");
        const Json& report = element.at("report");
        PendingSession session;
        session.serverURL = element.at("serverURL").get<std::string>();
        // The types are checked first because get() would silently convert, for example cutting
        // 3.7 down to 3. A missing key makes at() throw, which also rejects the whole list.
        if (!element.at("gameID").is_number_integer() || !element.at("profileID").is_number_integer() ||
            !report.at("elapsedSeconds").is_number_integer() || !report.at("startedAt").is_number())
            throw JsonDecodingError("A pending play session has a field of the wrong type.");
        session.gameID = element.at("gameID").get<std::int64_t>();
        session.profileID = element.at("profileID").get<std::int64_t>();
        session.report.sessionId = report.at("sessionId").get<std::string>();
        session.report.startedAt = Date{report.at("startedAt").get<double>()};
        session.report.elapsedSeconds = report.at("elapsedSeconds").get<std::int64_t>();
        if (report.contains("endedAt") && !report.at("endedAt").is_null())
            session.report.endedAt = Date{report.at("endedAt").get<double>()};
        out.push_back(std::move(session));
    }
    return out;
}

void BramblecastPlayStatsCoordinator::persistPendingSessions() {
    if (pending_.empty()) {
        // An empty store removes the key, so the next start has nothing to decode.
        defaults_.remove(pendingSessionsKey);
        return;
    }
    std::string encoded;
    try {
        encoded = encodePendingSessions(pendingSessions());
    } catch (const std::exception&) {
        return; // the stored value stays as it was
    }
    defaults_.set(pendingSessionsKey, Json(encoded));
}

// ---- Entry points ----

void BramblecastPlayStatsCoordinator::setCredential(const std::string& serverURL, const std::string& token) {
    credentialsByServer_[serverURL] = token;
}

// Makes this server the configured one and starts a retry pass. The former server's token is
// blanked, not erased: send() skips servers with no entry at all, so its waiting reports can still
// go out, without a token. An address that normalizes to nothing changes nothing.
void BramblecastPlayStatsCoordinator::retryPending(const std::string& serverURL, const std::string& bearerToken) {
    const std::string key = BramblecastClient::normalizedBaseURLString(serverURL);
    if (key.empty()) return;
    // The token belongs to the configured server alone: a server configured before no longer gets it.
    if (configuredServer_ && *configuredServer_ != key && credentialsByServer_.count(*configuredServer_))
        setCredential(*configuredServer_, "");
    configuredServer_ = key;
    setCredential(key, BramblecastClient::normalizedBearerToken(bearerToken));
    startRetryLoopIfNeeded();
    loop_.post(guarded([this] { retryPendingSessions({}); }));
}

// Gives a source only for an item with a game ID and a usable server address; the address is
// normalized so that it matches the keys of the credential and capability maps.
std::optional<BramblecastPlayStatsCoordinator::Source> BramblecastPlayStatsCoordinator::playStatsSource(
    const std::optional<ROMItem>& item, std::int64_t profileID) {
    if (!item || item->sourceKind != ROMSourceKind::bramblecast || !item->sourceGameID || !item->sourceServerURL)
        return std::nullopt;
    const std::string server = BramblecastClient::normalizedBaseURLString(*item->sourceServerURL);
    if (server.empty()) return std::nullopt;
    return Source{server, *item->sourceGameID, profileID};
}

// Brings the session in line with the emulator's current state, and may be called repeatedly with
// the same state. A session for another source is closed before the status is looked at, so its
// time cannot flow into the new one.
void BramblecastPlayStatsCoordinator::synchronize(const std::optional<ROMItem>& item, const EmulatorStatus& status,
                                                  bool isLoading, bool shouldCount, const std::string& bearerToken,
                                                  std::int64_t profileID, Date at, double uptime) {
    // Profile IDs below 1 count as profile 1.
    const auto source = playStatsSource(item, profileID < 1 ? 1 : profileID);
    if (source) {
        // The user's token goes only to the configured server; other servers get reports without one.
        const bool configured = configuredServer_ && *configuredServer_ == source->serverURL;
        setCredential(source->serverURL, configured ? BramblecastClient::normalizedBearerToken(bearerToken) : "");
    }
    // A session belongs to one server, game and profile. Switching from profile 1 to 2 ends the
    // first session here and lets a new one start below.
    if (active_ && (!source || source->serverURL != active_->serverURL || source->gameID != active_->gameID ||
                    source->profileID != active_->profileID))
        finishActiveSession(at, uptime);
    if (!source) return;
    using Kind = EmulatorStatus::Kind;
    // These states stop the counting but keep the session, so play that resumes continues under
    // the same session ID.
    if (isLoading || status.kind() == Kind::loaded || status.kind() == Kind::paused || status.kind() == Kind::message) {
        suspendActiveSession(uptime, true);
        return;
    }
    if (status.kind() == Kind::failed || status.kind() == Kind::idle) {
        finishActiveSession(at, uptime);
        return;
    }
    if (!active_) {
        ActiveSession session;
        session.serverURL = source->serverURL;
        session.gameID = source->gameID;
        session.profileID = source->profileID;
        session.sessionID = UUID::random().text();
        session.startedAt = at;
        active_ = session;
        // Counting has not begun yet, so this first report carries 0 seconds.
        submit(active_->report(uptime, std::nullopt));
    }
    if (!shouldCount) {
        suspendActiveSession(uptime, true);
    } else if (!active_->countingSinceUptime) {
        // Set only when not already counting; setting it again on a repeated call would lose the
        // seconds since the earlier start.
        active_->countingSinceUptime = uptime;
        startHeartbeat();
    }
}

void BramblecastPlayStatsCoordinator::finishActiveSession(Date at, double uptime) {
    if (!active_) return;
    ActiveSession session = *active_;
    // The open interval is folded into the total and then cleared, so report() below does not add
    // it a second time.
    session.accumulatedSeconds += clampedInterval(session.countingSinceUptime, uptime);
    session.countingSinceUptime.reset();
    active_.reset();
    stopHeartbeat();
    submit(session.report(uptime, at));
}

void BramblecastPlayStatsCoordinator::suspendActiveSession(double uptime, bool reportImmediately) {
    // Does nothing unless time is being counted, so repeated calls during a pause send no further
    // reports.
    if (!active_ || !active_->countingSinceUptime) return;
    active_->accumulatedSeconds += clampedInterval(active_->countingSinceUptime, uptime);
    active_->countingSinceUptime.reset();
    stopHeartbeat();
    if (reportImmediately) submit(active_->report(uptime, std::nullopt));
}

// ---- Reports ----

void BramblecastPlayStatsCoordinator::submit(const PendingSession& pending) {
    // Totals are cumulative, so the newer snapshot replaces the older one under the same session
    // ID. It is stored before the send is posted, which keeps it for the next start if the program
    // ends first.
    pending_[pending.report.sessionId] = pending;
    persistPendingSessions();
    startRetryLoopIfNeeded();
    loop_.post(guarded([this, pending] { send(pending, {}); }));
}

// Each way out leads to then, directly or through finish, because a retry pass moves on only when
// it is called. A server with no credential entry is passed over and its report stays pending.
void BramblecastPlayStatsCoordinator::send(const PendingSession& pending, std::function<void()> then) {
    auto credential = credentialsByServer_.find(pending.serverURL);
    if (credential == credentialsByServer_.end()) {
        if (then) then();
        return;
    }
    // Start-up asks for a retry more than once (the server's address, its token, the window showing): a report
    // already under way answers them all.
    auto sending = inFlight_.find(pending.report.sessionId);
    // The whole snapshot is compared, not just the ID, so a newer total for the same session goes
    // out even while an older one is under way.
    if (sending != inFlight_.end() && sending->second == pending) {
        if (then) then();
        return;
    }
    inFlight_[pending.report.sessionId] = pending;
    std::function<void()> finish = guarded([this, pending, then] {
        auto found = inFlight_.find(pending.report.sessionId);
        // A newer snapshot may have taken this slot: if 60 seconds replaced 30, the end of the
        // 30-second send must leave the entry alone.
        if (found != inFlight_.end() && found->second == pending) inFlight_.erase(found);
        if (then) then();
    });
    const std::string token = credential->second;
    if (!bramblecast_is_web_address(pending.serverURL)) {
        deferred(pending, std::make_exception_ptr(BramblecastClientError::invalidBaseURL(pending.serverURL)));
        finish();
        return;
    }
    // The answer is remembered per server for the life of this object. A failed query is not, so
    // the next send asks again.
    auto known = capabilityByServer_.find(pending.serverURL);
    if (known != capabilityByServer_.end()) {
        if (known->second) sendReport(pending, token, finish);
        else {
            // Retrying cannot help while the server is known not to take play stats, so the report
            // is discarded.
            removePendingSessionIfCurrent(pending);
            finish();
        }
        return;
    }
    const std::string server = pending.serverURL;
    // The work running on the worker captures only copies of the address and token; members are
    // touched in the two callbacks.
    workers_.run<bool>(
        delivery_,
        [server, token] {
            return make_bramblecast_web_client(server, token).info().hasCapability("gamePlayStats");
        },
        guarded([this, pending, token, finish](bool takesPlayStats) {
            capabilityByServer_[pending.serverURL] = takesPlayStats;
            if (takesPlayStats) sendReport(pending, token, finish);
            else {
                removePendingSessionIfCurrent(pending);
                finish();
            }
        }),
        guarded([this, pending, finish](std::exception_ptr error) {
            deferred(pending, error);
            finish();
        }));
}

// Calls then without testing it, so it must not be empty; send() passes its finish wrapper, which
// does the test.
void BramblecastPlayStatsCoordinator::sendReport(const PendingSession& pending, const std::string& token,
                                                 std::function<void()> then) {
    workers_.run<bool>(
        delivery_,
        [pending, token] {
            make_bramblecast_web_client(pending.serverURL, token)
                .reportGamePlaySession(pending.gameID, pending.profileID, pending.report);
            return true;
        },
        guarded([this, pending, then](bool) {
            removePendingSessionIfCurrent(pending);
            then();
        }),
        guarded([this, pending, then](std::exception_ptr error) {
            deferred(pending, error);
            then();
        }));
}

// Only logs. The report stays in pending_, where the retry loop finds it.
void BramblecastPlayStatsCoordinator::deferred(const PendingSession& pending, std::exception_ptr error) {
    log_line(bramblecast_build::bundleIdentifier, "BramblecastPlayStats",
             "Play stats report deferred for session " + pending.report.sessionId + ": " + error_description(error));
}

void BramblecastPlayStatsCoordinator::removePendingSessionIfCurrent(const PendingSession& pending) {
    auto found = pending_.find(pending.report.sessionId);
    // Only the snapshot that was delivered may go. If 30 seconds were accepted while 60 are
    // already stored, the entry stays until the 60 are delivered.
    if (found == pending_.end() || !(found->second == pending)) return;
    pending_.erase(found);
    persistPendingSessions();
    // With nothing left to send, the retry timer is stopped; submit() starts it again.
    if (pending_.empty() && retryTask_) {
        loop_.cancel(retryTask_);
        retryTask_ = 0;
    }
}

// ---- Tasks ----

void BramblecastPlayStatsCoordinator::startHeartbeat() {
    if (heartbeatTask_) return;
    heartbeatTask_ = loop_.postAfter(heartbeatInterval, guarded([this] {
        // The timer has fired, so its ID is cleared first; otherwise startHeartbeat() would take
        // it for a running one and the beat would end.
        heartbeatTask_ = 0;
        if (!isCounting()) {
            startHeartbeat();
            return;
        }
        submit(active_->report(uptime(), std::nullopt));
        startHeartbeat();
    }));
}

void BramblecastPlayStatsCoordinator::stopHeartbeat() {
    if (!heartbeatTask_) return;
    loop_.cancel(heartbeatTask_);
    heartbeatTask_ = 0;
}

void BramblecastPlayStatsCoordinator::startRetryLoopIfNeeded() {
    // At most one retry loop runs, and only while reports are waiting.
    if (pending_.empty() || retryTask_) return;
    retryTask_ = loop_.postAfter(retryInterval, guarded([this] {
        // retryTask_ keeps the fired ID during the pass, so a submit() in the meantime does not
        // start a second loop. The ID is cleared after the pass, and the next round is armed only
        // if reports remain.
        const TaskID fired = retryTask_;
        retryPendingSessions(guarded([this, fired] {
            // Unless the last acceptance ended this loop (and a new report began another), go round again.
            if (retryTask_ != fired) return;
            retryTask_ = 0;
            startRetryLoopIfNeeded();
        }));
    }));
}

// One walk through the reports that were pending when it began; later ones have their own send or
// wait for the next round. It is shared by the callbacks, which keep it alive between sends.
struct BramblecastPlayStatsCoordinator::RetryPass {
    std::vector<PendingSession> snapshot;
    std::size_t index = 0;
    std::function<void()> then;
};

void BramblecastPlayStatsCoordinator::retryPendingSessions(std::function<void()> then) {
    auto pass = std::make_shared<RetryPass>();
    pass->snapshot = pendingSessions();
    pass->then = std::move(then);
    continueRetryPass(pass);
}

void BramblecastPlayStatsCoordinator::continueRetryPass(std::shared_ptr<RetryPass> pass) {
    // Reports of servers without credentials wait; the others go one after another.
    while (pass->index < pass->snapshot.size() && !credentialsByServer_.count(pass->snapshot[pass->index].serverURL))
        ++pass->index;
    if (pass->index >= pass->snapshot.size()) {
        if (pass->then) pass->then();
        return;
    }
    // The index moves on before send(), which may call back at once, for example when the same
    // report is already under way. Otherwise the nested call would pick this entry again without
    // end.
    const PendingSession pending = pass->snapshot[pass->index++];
    send(pending, guarded([this, pass] { continueRetryPass(pass); }));
}

} // namespace vestari
