/*
 * Exercises the request that asks a game server for a launch profile, and the decisions taken on
 * its reply: use the profile, fall back to the game's own manifest, or throw. The fixture pairs an
 * HTTP test server with a client bound to it. A test calls answer() to set the resolve reply, then
 * resolveLaunch, then inspects the selection, the error or the recorded requests. The builder
 * functions produce a reply that passes, so a table row can change an argument to break one rule.
 */
#include <gtest/gtest.h>

#include "server/BramblecastClient.h"
#include "server/ServerTestSupport.h"
#include "server/TestHTTPServer.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Response = TestHTTPServer::Response;

const std::string kHash(64, 'c');

BramblecastRuntimeCapability libretro(std::optional<std::string> hash = kHash) {
    return BramblecastRuntimeCapability{"libretro", std::nullopt, std::nullopt, "nestopia", std::move(hash)};
}
// Opposite in shape to libretro(): version and content set are filled, core fields absent. The
// content set equals id, dash and version.
BramblecastRuntimeCapability mame() { return BramblecastRuntimeCapability{"mame", "0.287", "mame-0.287", std::nullopt, std::nullopt}; }

// The same entry text goes into entryFile and the file's name, so the two agree. An empty checksum
// drops the key instead of sending an empty string. Arguments are pasted unescaped, so they must
// already suit a JSON string.
std::string resolvedManifest(const std::string& gameID = "7", const std::string& entry = "game.nes",
                             const std::string& romSet = "game", const std::string& checksum = std::string(40, 'a')) {
    return R"({"game":{"id":")" + gameID + R"(","title":"Game 7","platform":"nes","format":"nes","romSetName":")" + romSet +
           R"("},"entryFile":")" + entry + R"(","files":[{"name":")" + entry + R"(","url":"/g","role":"entry","size":4)" +
           (checksum.empty() ? std::string() : R"(,"checksum":")" + checksum + "\"") + "}]}";
}

// The id is pasted with its own quotes and the revision with its own leading comma, so a row can
// change a type or remove the key: an empty revision still leaves valid JSON, only without
// profileRevision.
std::string profileJSON(const std::string& runtime = R"({"id":"libretro"})", const std::string& manifest = resolvedManifest(),
                        const std::string& id = "\"p-1\"", const std::string& revision = R"(,"profileRevision":3)") {
    return R"({"launchProfileId":)" + id + revision + R"(,"runtime":)" + runtime + R"(,"manifest":)" + manifest + "}";
}

class BramblecastLaunch : public ::testing::Test {
protected:
    TestHTTPServer server;
    // Needs the server's address, so server must stay declared above it: members are initialised
    // in declaration order.
    BramblecastClient client = BramblecastClient::make(server.baseURL(), "tok");
    BramblecastGame game = makeGame(Json{{"id", "7"}, {"title", "Game 7"}, {"platform", "nes"}, {"format", "nes"},
                                         {"manifestUrl", "/api/client/games/7/manifest"}});
    BramblecastLaunchClientIdentity identity{"Halcyra.linux", "1.2", "linux-x86_64", "x86_64"};

    void SetUp() override {
        // The entry here is g.nes while resolvedManifest() uses game.nes, so entryFile alone tells
        // which road a launch took.
        server.route("/api/client/games/7/manifest",
                     Response::json(R"({"game":{"id":"7","title":"Game 7","platform":"nes","format":"nes"},"entryFile":"g.nes",
                         "files":[{"name":"g.nes","url":"/g","role":"entry"}]})"));
    }
    // Tests call this repeatedly, so they rely on a later route for the same path taking over from
    // the earlier one.
    void answer(int status, const std::string& body) {
        server.route("/api/client/games/7/resolve", Response::json(body, status));
    }
};

} // namespace

TEST_F(BramblecastLaunch, SendsWhoAsksAndWhatItOffers) {
    // A 404 sends both calls down the legacy road, where SetUp's manifest lets them finish; only
    // the recorded requests matter.
    answer(404, "");
    const std::vector<BramblecastRuntimeCapability> runtimes = {mame(), libretro()};
    client.resolveLaunch(game, runtimes, identity);
    client.resolveLaunch(game, {}, identity);
    auto sent = server.requestsFor("/api/client/games/7/resolve");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    std::vector<std::string> ours;
    // Other headers depend on the HTTP library, so only these are collected. The single runtime
    // value is that of the first capability, though two were offered.
    for (const auto& [name, value] : sent[0].headers)
        if (name.rfind("X-Bramblecast", 0) == 0 || name == "Content-Type" || name == "Authorization") ours.push_back(name + ": " + value);
    EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: Bearer tok", "Content-Type: application/json",
                                              "X-Bramblecast-Client: Halcyra.linux", "X-Bramblecast-Client-Version: 1.2",
                                              "X-Bramblecast-Runtime: mame-0.287"}));
    // Compact, absent fields left out.
    const std::string body = string_from_bytes(sent[0].body);
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(body.find("null"), std::string::npos);
    auto decoded = BramblecastLaunchResolveRequest::decode(json_parse(body));
    EXPECT_EQ(decoded, (BramblecastLaunchResolveRequest{identity, runtimes}));
    EXPECT_FALSE(sent[1].header("X-Bramblecast-Runtime"));
    EXPECT_EQ(json_parse(string_from_bytes(sent[1].body))["runtimes"], Json::array());
}

TEST_F(BramblecastLaunch, StatusTable) {
    // legacy means a fallback to the game's manifest URL, unavailable the dedicated no-profile
    // error, and status an error that keeps the HTTP code.
    enum Outcome { resolved, legacy, unavailable, status };
    struct Case {
        int code;
        std::string body;
        Outcome outcome;
        // Left out of a row, these assert that the error carries no code or message.
        std::optional<std::string> profileCode = std::nullopt, message = std::nullopt;
    };
    // Of the success codes here only 200 yields a profile; 201 fails with the same body. 404, 405
    // and 501 fall back without needing JSON, and 409 does so only when its code matches in exact
    // case. The same code under 422 is an error. A code of the wrong type loses the message too.
    const std::vector<Case> cases = {
        {200, profileJSON(), resolved},
        {201, profileJSON(), status},
        {204, "", status},
        {400, "", status},
        {401, "", status},
        {403, "", status},
        {500, "", status},
        {302, "", status},
        {404, "", legacy},
        {405, "whatever", legacy},
        {501, "", legacy},
        {409, R"({"code":"runtime-profile-not-available","message":"ignored"})", legacy},
        {409, R"({"code":"Runtime-Profile-Not-Available","message":"Nope"})", unavailable, "Runtime-Profile-Not-Available", "Nope"},
        {409, R"({"code":"busy"})", unavailable, "busy"},
        {409, "not json", unavailable},
        {409, R"({"code":5,"message":"m"})", unavailable},
        {422, R"({"code":"runtime-profile-not-available","message":"No profile for Linux"})", unavailable,
         "runtime-profile-not-available", "No profile for Linux"},
    };
    for (const auto& c : cases) {
        answer(c.code, c.body);
        const std::string label = std::to_string(c.code) + " " + c.body;
        try {
            auto selection = client.resolveLaunch(game, {libretro()}, identity);
            EXPECT_EQ(selection.isResolved(), c.outcome == resolved) << label;
            // Catches a row that expected an error but returned normally.
            EXPECT_TRUE(c.outcome == resolved || c.outcome == legacy) << label;
            if (c.outcome == legacy) {
                EXPECT_EQ(selection.manifest().entryFile, "g.nes");
                EXPECT_EQ(selection.cacheIdentity.mode, BramblecastLaunchCacheIdentity::Mode::legacy);
            }
        } catch (const BramblecastClientError& e) {
            if (c.outcome == status) {
                EXPECT_TRUE(e.isHTTPStatus(c.code)) << label << ": " << e.description();
            } else {
                // Rows that expected success but threw also land here. The check is fatal, so a
                // failure ends the whole table, not just this row.
                ASSERT_EQ(c.outcome, unavailable) << label << ": " << e.description();
                EXPECT_TRUE(e.is(BramblecastClientError::Kind::runtimeProfileUnavailable)) << label;
                EXPECT_EQ(e.profileCode(), c.profileCode) << label;
                EXPECT_EQ(e.profileMessage(), c.message) << label;
                if (!c.message) {
                    EXPECT_EQ(e.description(), "Bramblecast has no launch profile compatible with this Halcyra runtime.");
                }
            }
        }
    }
}

TEST_F(BramblecastLaunch, ResolvedAndLegacyCacheIdentities) {
    answer(200, profileJSON(R"({"id":"libretro"})"));
    // The reply names only an id, so the selection has to find libretro as the second capability
    // rather than take the first.
    auto selection = client.resolveLaunch(game, {mame(), libretro()}, identity);
    ASSERT_TRUE(selection.isResolved());
    EXPECT_EQ(*selection.capability, libretro());
    const auto& id = selection.cacheIdentity;
    EXPECT_EQ(id.mode, BramblecastLaunchCacheIdentity::Mode::resolved);
    EXPECT_EQ(id.launchProfileId, "p-1");
    EXPECT_EQ(id.profileRevision, 3);
    EXPECT_EQ(id.runtimeId, "libretro");
    EXPECT_FALSE(id.runtimeVersion || id.runtimeContentSet);
    EXPECT_EQ(id.runtimeCoreId, "nestopia");
    EXPECT_EQ(id.runtimeCoreSha256, kHash);
    EXPECT_EQ(id.manifestDigest, BramblecastClient::manifestDigest(selection.manifest()));

    // A rebuilt core (another hash) is another cache identity.
    auto rebuilt = client.resolveLaunch(game, {libretro(std::string(64, 'd'))}, identity);
    EXPECT_NE(rebuilt.cacheIdentity, id);

    answer(501, "");
    auto legacy = client.resolveLaunch(game, {libretro()}, identity);
    EXPECT_FALSE(legacy.isResolved());
    // Only mode and digest are set, so the comparison also demands that the profile and runtime
    // fields keep their defaults, even though a capability was offered.
    BramblecastLaunchCacheIdentity expected;
    expected.mode = BramblecastLaunchCacheIdentity::Mode::legacy;
    expected.manifestDigest = BramblecastClient::manifestDigest(legacy.manifest());
    EXPECT_EQ(legacy.cacheIdentity, expected);
    EXPECT_NE(legacy.cacheIdentity.manifestDigest, id.manifestDigest);

    // Legacy road without anything to fetch.
    auto nothing = makeGame(Json{{"id", "7"}, {"title", "Game 7"}, {"platform", "nes"}, {"format", "nes"}, {"manifestUrl", " "}});
    // The 501 reply is still routed, so this call falls back too, and a manifestUrl of one space
    // counts as no URL.
    EXPECT_TRUE(clientErrorOf([&] { client.resolveLaunch(nothing, {}, identity); })
                    .is(BramblecastClientError::Kind::incompletePackageManifest));
}

TEST_F(BramblecastLaunch, ProfileRuleTable) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<BramblecastRuntimeCapability> capabilities;
        std::string expected; // "" = resolves
    };
    // Passes because the set name is compared with the last path component less one extension,
    // ignoring case: roms/SF2.ZIP gives SF2, which matches sf2. The row with sf2.zip.bak loses
    // only .bak, leaves sf2.zip and is refused.
    const std::string mameManifest = [](const std::string& entry, const std::string& set) {
        return resolvedManifest("7", entry, set);
    }("roms/SF2.ZIP", "sf2");
    // A missing revision, a revision in quotes and a body that is not JSON share one message, as
    // all fail while decoding. Later rows decode first and are then held to the rules: a version
    // on the server's side only is no match for the runtime, and the core hash is checked on the
    // client's own capability.
    const std::vector<Case> cases = {
        {"missing revision", profileJSON(R"({"id":"libretro"})", resolvedManifest(), "\"p\"", ""), {libretro()},
         "The resolver returned invalid JSON or missing fields."},
        {"revision as text", profileJSON(R"({"id":"libretro"})", resolvedManifest(), "\"p\"", R"(,"profileRevision":"3")"),
         {libretro()}, "The resolver returned invalid JSON or missing fields."},
        {"not JSON", "<html>", {libretro()}, "The resolver returned invalid JSON or missing fields."},
        {"blank profile id", profileJSON(R"({"id":"libretro"})", resolvedManifest(), "\"  \""), {libretro()},
         "launchProfileId is empty."},
        {"revision 0", profileJSON(R"({"id":"libretro"})", resolvedManifest(), "\"p\"", R"(,"profileRevision":0)"),
         {libretro()}, "profileRevision must be at least 1."},
        {"another game", profileJSON(R"({"id":"libretro"})", resolvedManifest("8")), {libretro()},
         "The resolved manifest belongs to a different game."},
        {"nothing reported", profileJSON(), {}, "The resolver selected a runtime that was not reported by this client."},
        {"version only on the server", profileJSON(R"({"id":"libretro","version":"1"})"), {libretro()},
         "The resolver selected a runtime that was not reported by this client."},
        {"upper-case core hash", profileJSON(), {libretro(std::string(64, 'C'))},
         "The selected Libretro capability has no verified core hash."},
        {"63-digit core hash", profileJSON(), {libretro(std::string(63, 'c'))},
         "The selected Libretro capability has no verified core hash."},
        {"no core hash", profileJSON(), {libretro(std::nullopt)}, "The selected Libretro capability has no verified core hash."},
        {"file without checksum", profileJSON(R"({"id":"libretro"})", resolvedManifest("7", "game.nes", "game", "")), {libretro()},
         "A resolved manifest file has no checksum."},
        {"mame set from a path", profileJSON(R"({"id":"mame","version":"0.287","contentSet":"mame-0.287"})", mameManifest),
         {libretro(), mame()}, ""},
        {"mame set with two extensions",
         profileJSON(R"({"id":"mame","version":"0.287","contentSet":"mame-0.287"})", resolvedManifest("7", "sf2.zip.bak", "sf2")),
         {mame()}, "The MAME romSetName does not match entryFile."},
        {"mame set empty", profileJSON(R"({"id":"mame","version":"0.287","contentSet":"mame-0.287"})", resolvedManifest("7", "x.zip", "")),
         {mame()}, "The MAME romSetName does not match entryFile."},
    };
    for (const auto& c : cases) {
        answer(200, c.body);
        if (c.expected.empty()) {
            EXPECT_NO_THROW(client.resolveLaunch(game, c.capabilities, identity)) << c.name;
        } else {
            EXPECT_EQ(profileErrorOf([&] { client.resolveLaunch(game, c.capabilities, identity); }), c.expected) << c.name;
        }
    }
    // The table compares the bare reason; description() puts the prefix in front of it.
    EXPECT_EQ(BramblecastClientError::invalidResolvedProfile("launchProfileId is empty.").description(),
              "Bramblecast returned an invalid launch profile: launchProfileId is empty.");
}

TEST(BramblecastRuntimeCapabilityRecord, HeaderValueAndJSON) {
    EXPECT_EQ(mame().runtimeHeaderValue(), "mame-0.287");
    EXPECT_EQ((BramblecastRuntimeCapability{"supermodel", "0.3a-WIP", std::nullopt, std::nullopt, std::nullopt}).runtimeHeaderValue(),
              "supermodel-0.3a-WIP");
    // An empty version counts as absent; otherwise the value would end in a dash.
    EXPECT_EQ((BramblecastRuntimeCapability{"ares", "", std::nullopt, std::nullopt, std::nullopt}).runtimeHeaderValue(), "ares");
    EXPECT_EQ(libretro().runtimeHeaderValue(), "libretro");
    EXPECT_EQ(libretro().toJSON(), json_parse(R"({"id":"libretro","coreId":"nestopia","coreSha256":")" + kHash + "\"}"));
    // An explicit null reads like a missing key, and the unknown key is ignored.
    auto read = BramblecastRuntimeCapability::decode(json_parse(R"({"id":"x","version":null,"other":1})"));
    EXPECT_EQ(read, (BramblecastRuntimeCapability{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_ANY_THROW(BramblecastRuntimeCapability::decode(json_parse(R"({"version":"1"})")));
    EXPECT_ANY_THROW(BramblecastRuntimeCapability::decode(json_parse(R"({"id":"x","version":1})")));

    auto me = BramblecastClient::currentClientIdentity();
    EXPECT_EQ(me.name, "Halcyra.linux");
    EXPECT_FALSE(me.version.empty());
#if defined(__x86_64__)
    // These values depend on the target architecture, so they are compared only when compiling for
    // x86_64.
    EXPECT_EQ(me.platform, "linux-x86_64");
    EXPECT_EQ(me.architecture, "x86_64");
#endif
}
