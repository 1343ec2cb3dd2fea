/*
 * Checks how server addresses and bearer tokens are cleaned up, and how BramblecastCredentialStore
 * keeps a token in the Secret Service, in memory, or moves it out of the old settings value. The
 * fixture's tests share one private D-Bus daemon, and each test that needs a keyring starts its
 * own gnome-keyring-daemon on it with a temporary home. The bus address must be in the environment
 * before GLib first connects, so SetUp creates the bus before a test touches the store. Results
 * are read back through libsecret directly, so that the store is not its own witness. The last
 * test uses the bus and home given by the environment instead.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "platform/UserDefaults.h"
#include "server/BramblecastClient.h"
#include "server/BramblecastCredentialStore.h"
#include "support/TestSupport.h"

extern char** environ;

using namespace vestari;
namespace support = vestari::testing;

TEST(BramblecastNormalisation, ServerAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"  nas.local:8080/ ", "http://nas.local:8080"},
        {"HTTPS://Games.Example/", "HTTPS://Games.Example"},
        {"\thttp://h/\n", "http://h"},
        {"htto://host", "http://host"},
        {"HtTs://host:1", "https://host:1"},
        {"//host/", "http://host"},
        {"http://", "http://http:"},
        {" / / ", ""},
        {"\rhost", "http://\rhost"},
        {"ftp://files", "ftp://files"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(BramblecastClient::normalizedBaseURLString(input), expected) << input;

    // "http://" alone still makes a client; only addresses that give no URL are refused, with the text as typed.
    EXPECT_EQ(BramblecastClient::make("http://", "").baseURL().scheme(), "http");
    for (const char* bad : {" / / ", "", "http://bad host"}) {
        try {
            BramblecastClient::make(bad, "");
            ADD_FAILURE() << bad;
        } catch (const BramblecastClientError& e) {
            EXPECT_EQ(e.description(), std::string("Invalid Bramblecast server URL: ") + bad);
        }
    }
}

TEST(BramblecastNormalisation, BearerTokens) {
    // The text is trimmed before the prefix is looked for, so "Bearer " shrinks to "Bearer", has
    // nothing after the prefix and is kept as a token. The words "none", "no token" and "null"
    // mean no token only when they are the whole trimmed text, in any case. After a prefix they
    // count as a real token, so "Bearer none" gives "none".
    const std::pair<const char*, const char*> cases[] = {
        {"  abc123 ", "abc123"},     {"Bearer abc", "abc"},     {"BEARER   abc \n", "abc"}, {"bearer", "bearer"},
        {"Bearer none", "none"},     {"None", ""},              {"NO TOKEN", ""},         {" null ", ""},
        {"\n\t", ""},                {"Bearer ", "Bearer"},           {"MixedCase", "MixedCase"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(BramblecastClient::normalizedBearerToken(input), expected) << input;
    EXPECT_EQ(BramblecastClient::make("h", " Bearer x ").bearerToken(), "x");
}

namespace {

// Starts a program with exactly the given environment and returns its process id, or -1 on
// failure. A negative descriptor leaves that stream as inherited, and stderr is always discarded.
// args must not be empty, since its first element names the program, which is looked up on this
// process's PATH and not on the one in env.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFD, int stdoutFD) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are opened close-on-exec, and the duplicate made here does not carry that flag.
    // The child therefore gets just the end it needs and cannot hold the other one open.
    if (stdinFD >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFD, 0);
    if (stdoutFD >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFD, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // These arrays only point into args and env, which outlive the spawn call, and both need a
    // closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool onPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Waits for the process after the signal so that no zombie is left, then clears the id. A second
// call, or one for a process that never started, does nothing.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A session bus of the test's own (no service activation, so nothing starts behind the test's back),
// shared by every test of this process because GLib keeps its first session-bus connection.
class PrivateBus {
public:
    static PrivateBus& shared() {
        static PrivateBus bus;
        return bus;
    }
    bool available() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    ~PrivateBus() { stop(pid_); }

private:
    // Every early return leaves address_ empty, which is what available() reports, so a missing or
    // failing daemon shows up as a failed assertion in SetUp and not as a hang.
    PrivateBus() {
        if (!onPath("dbus-daemon")) return;
        support::write_file(dir_ / "bus.conf", std::string(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)"));
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        // With --print-address=1 the daemon writes its address to stdout, here the pipe. This
        // process then closes its own write end, so that a daemon that dies early gives end of
        // file and the read loop stops with an empty line.
        pid_ = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"},
                     {"PATH=/usr/bin:/bin"}, -1, out[1]);
        ::close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.empty()) return;
        address_ = line;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    // The destructor body stops the daemon before this member is destroyed, so the configuration
    // folder outlasts the process that was started from it.
    support::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// Asks the bus daemon itself whether a name is taken, which does not need the named service to
// answer. A missing bus, an error or a timeout of two seconds all count as "no owner", so callers
// can simply poll.
bool nameHasOwner(const char* name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
    return owned;
}

// The token's item as the Secret Service on the session bus holds it.
std::string keyring_item() {
    GError* error = nullptr;
    static const SecretSchema schema = {"org.vestari.Halcyra.BearerToken", SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "service",
                                                BramblecastCredentialStore::service().c_str(), "account",
                                                "bearer-token", nullptr);
    if (error) g_error_free(error);
    // Absent items and failed lookups both give this marker, which keeps them apart from an item
    // whose secret is empty.
    std::string out = secret ? secret : "<none>";
    if (secret) secret_password_free(secret);
    return out;
}

// gnome-keyring's Secret Service with a fresh, unlocked login keyring in a temporary home.
class CredentialStoreTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs, so the cleanup has to
    // cope with a keyring that never started.
    void SetUp() override {
        BramblecastCredentialStore::resetForTesting();
        ASSERT_TRUE(PrivateBus::shared().available()) << "no dbus-daemon to run a session bus (tools/install-deps installs dbus)";
    }

    // True when a keyring answers on the bus.
    bool startKeyring() {
        if (!onPath("gnome-keyring-daemon")) return false;
        std::filesystem::create_directories(home_.path() / "run");
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        // The environment is built from scratch, so the daemon sees the temporary home and the
        // private bus and nothing of the user's session. The unlock password is read from stdin.
        // Closing the write end after the newline ends that input.
        keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         {"HOME=" + home_.path().string(), "XDG_DATA_HOME=" + (home_.path() / "data").string(),
                          "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(),
                          "DBUS_SESSION_BUS_ADDRESS=" + PrivateBus::shared().address(), "PATH=/usr/bin:/bin"},
                         in[0], -1);
        ::close(in[0]);
        // The login keyring's password: an empty line.
        [[maybe_unused]] ssize_t written = ::write(in[1], "\n", 1);
        ::close(in[1]);
        if (keyring_ <= 0) return false;
        // The daemon takes its bus name some time after it starts. Polling every 20 ms for up to
        // 500 rounds sleeps about 10 seconds at most before giving up.
        for (int i = 0; i < 500 && !nameHasOwner("org.freedesktop.secrets"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return nameHasOwner("org.freedesktop.secrets");
    }

    void stopKeyring() {
        stop(keyring_);
        // Waiting until the name is free keeps the next test from mistaking the dying daemon for
        // its own.
        for (int i = 0; i < 500 && nameHasOwner("org.freedesktop.secrets"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // libsecret keeps its connection to the service; the next call must find the service anew.
        secret_service_disconnect();
    }

    void TearDown() override {
        stopKeyring();
        BramblecastCredentialStore::resetForTesting();
    }

    std::string keyringItem() { return keyring_item(); }

    // Members are destroyed after TearDown, so the keyring has stopped before its home is deleted.
    // config_ has to stay above defaults_, whose initialiser builds its file path from it.
    support::TempDir home_;
    support::TempDir config_;
    UserDefaults defaults_{config_ / "defaults.json"};
    pid_t keyring_ = -1;
};

} // namespace

TEST_F(CredentialStoreTest, SavesUpdatesAndDeletesTheKeyringItem) {
    ASSERT_TRUE(startKeyring()) << "gnome-keyring-daemon did not start (tools/install-deps installs gnome-keyring)";
    EXPECT_EQ(BramblecastCredentialStore::service(), "org.vestari.Halcyra.bramblecast");
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "");

    EXPECT_TRUE(BramblecastCredentialStore::saveBearerToken("  Bearer first-token ", defaults_));
    EXPECT_EQ(keyringItem(), "first-token");
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "first-token");
    EXPECT_TRUE(BramblecastCredentialStore::saveBearerToken("second", defaults_));
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "second");
    EXPECT_FALSE(BramblecastCredentialStore::storageNotice().has_value());

    // Saving a word that normalises to no token deletes the item, and saving an empty token when
    // nothing is stored still succeeds.
    EXPECT_TRUE(BramblecastCredentialStore::saveBearerToken("none", defaults_));
    EXPECT_EQ(keyringItem(), "<none>");
    EXPECT_TRUE(BramblecastCredentialStore::saveBearerToken("", defaults_));
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "");
    // Nothing of the token ever lands in the settings file.
    if (std::filesystem::exists(defaults_.filePath())) {
        EXPECT_EQ(support::read_text(defaults_.filePath()).find("first-token"), std::string::npos);
    }
}

TEST_F(CredentialStoreTest, MovesTheLegacyDefaultIntoTheKeyring) {
    ASSERT_TRUE(startKeyring()) << "gnome-keyring-daemon did not start (tools/install-deps installs gnome-keyring)";
    defaults_.set("vestari.bramblecast.token", " Bearer old-token ");
    defaults_.set("other.setting", 1);
    // The legacy text comes back as it was stored; the keyring gets its normalised form.
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), " Bearer old-token ");
    EXPECT_EQ(keyringItem(), "old-token");
    EXPECT_FALSE(defaults_.value("vestari.bramblecast.token").has_value());
    EXPECT_TRUE(defaults_.value("other.setting").has_value());
    // The file is read as well as the settings object, because a value removed only in memory
    // would still leave the token on disk.
    EXPECT_EQ(support::read_text(defaults_.filePath()).find("old-token"), std::string::npos);
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "old-token");

    // Any successful save removes a legacy value too.
    defaults_.set("vestari.bramblecast.token", "stale");
    EXPECT_TRUE(BramblecastCredentialStore::saveBearerToken("fresh", defaults_));
    EXPECT_FALSE(defaults_.value("vestari.bramblecast.token").has_value());
}

TEST_F(CredentialStoreTest, WithoutASecretServiceTheTokenLivesInMemoryAndTheUserIsTold) {
    // No keyring on this bus at all.
    defaults_.set("vestari.bramblecast.token", "legacy");
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "legacy");
    // The failed move keeps the legacy value for the next try.
    EXPECT_EQ(defaults_.string("vestari.bramblecast.token"), "legacy");
    // Takes the legacy value away so that the load further down can only be answered from memory.
    defaults_.remove("vestari.bramblecast.token");

    // A false result means that the token was not stored for good, not that it was lost: the
    // notice tells the user, and the next load still returns it.
    EXPECT_FALSE(BramblecastCredentialStore::saveBearerToken("memory-only", defaults_));
    auto notice = BramblecastCredentialStore::storageNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("kept in memory"), std::string::npos);
    EXPECT_EQ(BramblecastCredentialStore::loadBearerToken(defaults_), "memory-only");
    EXPECT_FALSE(defaults_.value("vestari.bramblecast.token").has_value());
    if (std::filesystem::exists(defaults_.filePath())) {
        EXPECT_EQ(support::read_text(defaults_.filePath()).find("memory-only"), std::string::npos);
    }
    auto error = BramblecastCredentialStore::lastError();
    ASSERT_TRUE(error.has_value());
    // The error text may be shown or logged, so it must not carry the token.
    EXPECT_EQ(error->find("memory-only"), std::string::npos);
}

// The session bus every test is given answers for the Secret Service with a keyring of the test's own: a save
// goes through at once, with no unlock prompt to wait on, and the keyring lies below the test's own home.
TEST(TestEnvironmentKeyring, IsUnlockedAndKeptInTheTestsOwnHome) {
    const char* home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    // The home in the password database does not follow the HOME variable, which makes it a fit
    // reference for spotting a run in the user's real home.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(home && data && user && user->pw_dir);
    // Never the user's own keyring: a test started without a home of its own stops here.
    ASSERT_NE(std::filesystem::path(home), std::filesystem::path(user->pw_dir)) << "the test runs in the user's home";
    ASSERT_EQ(std::filesystem::path(data), std::filesystem::path(home) / ".local/share");
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "keyrings")) << "the home is not the test's own";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);

    BramblecastCredentialStore::resetForTesting();
    // On a worker, so that a prompt that holds it fails the test instead of hanging it.
    struct Save {
        support::TempDir config;
        UserDefaults defaults{config / "defaults.json"};
        std::promise<bool> done;
    };
    // The detached thread holds its own reference to this state. If the wait times out and the
    // test returns, the settings, their folder and the promise stay alive for as long as the save
    // needs them.
    auto save = std::make_shared<Save>();
    auto saved = save->done.get_future();
    std::thread([save] { save->done.set_value(BramblecastCredentialStore::saveBearerToken("own-token", save->defaults)); })
        .detach();
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the save waits on the keyring";
    EXPECT_TRUE(saved.get());
    EXPECT_FALSE(BramblecastCredentialStore::storageNotice().has_value());
    EXPECT_EQ(keyring_item(), "own-token");
    // The daemon's file below the given data folder shows where the keyring really lies; the
    // lookup above proves only that some service answered.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(data) / "keyrings" / "login.keyring"));
    EXPECT_TRUE(BramblecastCredentialStore::saveBearerToken("", save->defaults));
    EXPECT_EQ(keyring_item(), "<none>");
    BramblecastCredentialStore::resetForTesting();
}
