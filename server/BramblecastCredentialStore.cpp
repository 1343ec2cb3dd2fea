/*
 * Keeps one bearer token in the system keyring through libsecret, with a process-wide,
 * mutex-guarded State that holds the fallback copy and the record of what went wrong. The public
 * calls that touch State take the lock, and the helpers in the unnamed namespace rely on it being
 * held already. A save normalises the token, then stores or clears the keyring item, and keeps the
 * token in memory when storing fails. A load tries the keyring, the memory copy and the legacy
 * default in that order, and tries to move a legacy value into the keyring.
 */
#include "server/BramblecastCredentialStore.h"

#include <libsecret/secret.h>

#include <functional>
#include <mutex>

#include "platform/UserDefaults.h"
#include "server/BramblecastBuildInfo.h"
#include "server/BramblecastClient.h"

namespace vestari {

namespace {

// The attribute names must match those passed to the lookup, store and clear calls. The schema
// name takes part in the match as well, so changing it would leave an already stored token
// unfindable.
const SecretSchema* tokenSchema() {
    static const SecretSchema schema = {
        "org.vestari.Halcyra.BearerToken",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

constexpr const char* kNotice =
    "The system keyring (Secret Service) is not available, so the Bramblecast token is kept in memory only "
    "until Halcyra quits.";

// The mutex guards the other fields. It is not recursive, so code that runs with it held must not
// call a public method that locks it again.
struct State {
    std::mutex mutex;
    std::function<void(std::string_view)> saveObserver;
    std::optional<std::string> memoryToken;
    std::optional<std::string> notice;
    std::optional<std::string> lastError;
    bool secretServiceAvailable = true;
};

State& state() {
    // Never destroyed: a closing save may still hold it on its own thread while the process exits.
    static State* s = new State;
    return *s;
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. The
// message is copied first because it belongs to the error. Null leaves lastError as it was.
void noteError(GError* error) {
    if (!error) return;
    state().lastError = error->message ? error->message : "Secret Service error";
    g_error_free(error);
}

enum class Lookup { found, notFound, failed };

// The error a keyring call meets when tests have taken the Secret Service away.
GError* unavailableForTesting() {
    if (state().secretServiceAvailable) return nullptr;
    return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The Secret Service is not available");
}

// Writes to out only when the result is found.
Lookup keyringLookup(const std::string& service, std::string& out) {
    if (GError* error = unavailableForTesting()) {
        noteError(error);
        return Lookup::failed;
    }
    GError* error = nullptr;
    // The attribute list is variadic and ends at the nullptr. The temporary std::string gives
    // account a terminated buffer that lives until the call returns.
    gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "service", service.c_str(),
                                                "account", std::string(BramblecastCredentialStore::account).c_str(),
                                                nullptr);
    if (error) {
        noteError(error);
        if (secret) secret_password_free(secret);
        return Lookup::failed;
    }
    if (!secret) return Lookup::notFound;
    // Text that is not valid UTF-8 counts as not found, so a load goes on to its other sources
    // instead of returning it.
    bool valid = g_utf8_validate(secret, -1, nullptr);
    if (valid) out = secret;
    secret_password_free(secret);
    return valid ? Lookup::found : Lookup::notFound;
}

bool keyringStore(const std::string& service, const std::string& token) {
    if (GError* error = unavailableForTesting()) {
        noteError(error);
        return false;
    }
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Bramblecast server token",
                                             token.c_str(), nullptr, &error, "service", service.c_str(), "account",
                                             std::string(BramblecastCredentialStore::account).c_str(), nullptr);
    if (error) {
        noteError(error);
        return false;
    }
    return ok != FALSE;
}

bool keyringClear(const std::string& service) {
    if (GError* error = unavailableForTesting()) {
        noteError(error);
        return false;
    }
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete, which is success here.
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", service.c_str(), "account",
                               std::string(BramblecastCredentialStore::account).c_str(), nullptr);
    if (error) {
        noteError(error);
        return false;
    }
    return true;
}

bool saveLocked(std::string_view token, UserDefaults& defaults) {
    State& s = state();
    const std::string normalized = BramblecastClient::normalizedBearerToken(token);
    const std::string service = BramblecastCredentialStore::service();
    bool ok;
    // A token that normalises to nothing is a request to delete.
    if (normalized.empty()) {
        s.memoryToken.reset();
        ok = keyringClear(service);
    } else {
        ok = keyringStore(service, normalized);
        if (!ok) {
            // No keyring: the token still works for this run, and the user is told it will not last.
            s.memoryToken = normalized;
            s.notice = kNotice;
        }
    }
    if (!ok) return false;
    // The keyring now holds the result, so the memory copy and its notice are obsolete. The legacy
    // default goes only after the keyring call succeeded, since removing it earlier could lose the
    // last persistent copy.
    s.memoryToken.reset();
    s.notice.reset();
    defaults.remove(BramblecastCredentialStore::legacyDefaultsKey);
    return true;
}

} // namespace

std::string BramblecastCredentialStore::service() {
    return std::string(bramblecast_build::bundleIdentifier) + ".bramblecast";
}

bool BramblecastCredentialStore::saveBearerToken(std::string_view token) {
    return saveBearerToken(token, UserDefaults::standard());
}

bool BramblecastCredentialStore::saveBearerToken(std::string_view token, UserDefaults& defaults) {
    // Held across the blocking libsecret call, so saves and loads cannot interleave;
    // storageNotice() on another thread waits until the keyring has answered.
    std::lock_guard<std::mutex> lock(state().mutex);
    // Runs under the lock, so an observer that calls back into a locking method of this class
    // would deadlock.
    if (state().saveObserver) state().saveObserver(token);
    return saveLocked(token, defaults);
}

std::string BramblecastCredentialStore::loadBearerToken() { return loadBearerToken(UserDefaults::standard()); }

std::string BramblecastCredentialStore::loadBearerToken(UserDefaults& defaults) {
    std::lock_guard<std::mutex> lock(state().mutex);
    State& s = state();
    std::string stored;
    // A failed lookup and a missing item are treated alike: both go on to the next source.
    if (keyringLookup(service(), stored) == Lookup::found) return stored;
    if (s.memoryToken) return *s.memoryToken;
    const std::string legacy = defaults.string(legacyDefaultsKey).value_or("");
    if (!legacy.empty()) {
        // A failed move leaves the legacy key, so the next load tries again.
        if (saveLocked(legacy, defaults)) defaults.remove(legacyDefaultsKey);
    }
    return legacy;
}

std::optional<std::string> BramblecastCredentialStore::storageNotice() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().notice;
}

std::optional<std::string> BramblecastCredentialStore::lastError() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lastError;
}

// Leaves secretServiceAvailable as it is, so a test that switched it off has to switch it on again
// itself.
void BramblecastCredentialStore::resetForTesting() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().memoryToken.reset();
    state().notice.reset();
    state().lastError.reset();
    state().saveObserver = nullptr;
}

void BramblecastCredentialStore::observeSavesForTesting(std::function<void(std::string_view)> observer) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().saveObserver = std::move(observer);
}

void BramblecastCredentialStore::setSecretServiceAvailableForTesting(bool available) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().secretServiceAvailable = available;
}

} // namespace vestari
