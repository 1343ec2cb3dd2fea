#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestari {

class UserDefaults;

// The server's bearer token in the Secret Service (libsecret): service "<bundle identifier>.bramblecast",
// account "bearer-token". Never written to a plain file. When no Secret Service can be reached the token
// is kept in memory for this run and storageNotice() says so.
class BramblecastCredentialStore {
public:
    BramblecastCredentialStore() = delete;

    static constexpr std::string_view account = "bearer-token";
    // Written by earlier versions; only read and removed now.
    static constexpr std::string_view legacyDefaultsKey = "vestari.bramblecast.token";

    static std::string service();

    // Stores the normalised token (an empty one deletes the item). True when the keyring now holds exactly
    // that token (or no item); the legacy default is then removed.
    static bool saveBearerToken(std::string_view token);
    static bool saveBearerToken(std::string_view token, UserDefaults& defaults);
    // The stored token, else a token kept in memory this run, else the legacy default (moved into the keyring
    // on the way); empty when there is none. Never fails.
    static std::string loadBearerToken();
    static std::string loadBearerToken(UserDefaults& defaults);

    // Set (for the user) once a save could not reach the Secret Service; cleared by a successful save.
    static std::optional<std::string> storageNotice();
    // The last Secret Service error, for diagnostics; never contains the token.
    static std::optional<std::string> lastError();

    // Forgets the in-memory token, the notice and the observer (tests).
    static void resetForTesting();
    // Tests: told of every save as it starts, on the thread that saves, with the token as given.
    static void observeSavesForTesting(std::function<void(std::string_view)> observer);
    // Tests: with false, every keyring call fails as on a machine without a Secret Service, whatever session bus
    // the process reached before (libsecret keeps its first connection); true gives the keyring back.
    static void setSecretServiceAvailableForTesting(bool available);
};

} // namespace vestari
