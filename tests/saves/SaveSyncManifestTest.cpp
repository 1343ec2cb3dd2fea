/*
 * Pins down the identity, the kind and the manifest of save sync, both in memory and as JSON on
 * disk. An identity is derived from a library item and gives a stable key; key and kind together
 * name a record; the manifest keeps records sorted by both, and the store loads and saves it. The
 * cases fix which input is normalised, which is tolerated and which is refused, since existing
 * files and other machines depend on these forms.
 */
#include <gtest/gtest.h>

#include "SavesTestSupport.h"
#include "platform/Digest.h"
#include "saves/SaveSyncManifestStore.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Builds a consistent record: the id is derived after identity and kind are set, and byteCount and
// digest both describe the text abc. The path is fixed, as these cases do not use it to find a
// file.
SaveSyncRecord record(const ROMItem& rom, SaveSyncKind kind, Date when = frozenDate()) {
    SaveSyncRecord r;
    r.identity = SaveSyncROMIdentity::make(rom);
    r.kind = kind;
    r.id = SaveSyncRecord::makeID(r.identity, kind);
    r.relativePath = "SaveStates/x.savestate";
    r.byteCount = 3;
    r.contentSHA256 = sha256_hex(std::string_view("abc"));
    r.updatedAt = when;
    r.deviceName = "host";
    return r;
}

} // namespace

TEST(SaveSyncROMIdentity, BuildsFieldsAndStableKeyFromTheLibraryItem) {
    struct Case {
        std::string fileName;
        std::optional<std::string> remoteSHA1;
        std::optional<std::string> content;
        std::string shortName, key;
        std::optional<std::string> storedSHA1;
    };
    // Hashes are trimmed and lowercased, so the padded AB12CD gives sha1:ab12cd, and one of blanks
    // alone counts as absent and falls back to name and size. In the last row the content hash
    // wins the key, while the remote SHA-1 is still stored.
    const Case cases[] = {
        {"Super Game (USA).sfc", std::nullopt, std::nullopt, "super game (usa)",
         "platform:snes|core:snes|name:super game (usa)|size:512", std::nullopt},
        {"Game", std::nullopt, std::nullopt, "game", "platform:snes|core:snes|name:game|size:512", std::nullopt},
        {"roms/sub/Game.v1.sfc", std::nullopt, std::nullopt, "game.v1", "platform:snes|core:snes|name:game.v1|size:512",
         std::nullopt},
        {" Padded .sfc", std::nullopt, std::nullopt, "padded", "platform:snes|core:snes|name:padded|size:512", std::nullopt},
        {"G.sfc", std::string("  AB12CD \n"), std::nullopt, "g", "platform:snes|core:snes|sha1:ab12cd", std::string("ab12cd")},
        {"G.sfc", std::string(" \t\n"), std::nullopt, "g", "platform:snes|core:snes|name:g|size:512", std::nullopt},
        {"G.sfc", std::string("ab"), std::string(" FF00 "), "g", "platform:snes|core:snes|sha256:ff00", std::string("ab")},
    };
    for (const auto& c : cases) {
        ROMItem rom = localROM(c.fileName);
        rom.remoteSHA1 = c.remoteSHA1;
        auto identity = SaveSyncROMIdentity::make(rom, c.content);
        EXPECT_EQ(identity.romShortName, c.shortName) << c.fileName;
        EXPECT_EQ(identity.stableKey, c.key) << c.fileName;
        EXPECT_EQ(identity.remoteSHA1, c.storedSHA1) << c.fileName;
        // The file name itself is kept unchanged; only the short name is normalised.
        EXPECT_EQ(identity.romFileName, c.fileName);
        EXPECT_EQ(identity.coreIdentifier, "snes");
    }
}

// The written platform is the raw value 32x, not the enumerator's name. Absent optional fields are
// left out instead of written as null.
TEST(SaveSyncROMIdentity, WritesThePlatformRawValueAndOmitsAbsentFields) {
    ROMItem rom = ROMItem::make("X", ConsoleKind::sega32X, "X.32x", 10);
    auto json = SaveSyncROMIdentity::make(rom).toJSON();
    EXPECT_EQ(json["platform"], "32x");
    EXPECT_EQ(json["stableKey"], "platform:32x|core:32x|name:x|size:10");
    for (const char* key : {"contentSHA256", "remoteSHA1", "bramblecastGameID", "sourceServerURL"})
        EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(SaveSyncROMIdentity::decode(json), SaveSyncROMIdentity::make(rom));

    // Reading also accepts the enumerator's name as a second spelling, but an unknown platform is
    // an error and gets no default.
    json["platform"] = "sega32X";
    EXPECT_EQ(SaveSyncROMIdentity::decode(json).platform, ConsoleKind::sega32X);
    json["platform"] = "atari";
    EXPECT_THROW(SaveSyncROMIdentity::decode(json), JsonDecodingError);
}

// A battery ignores a stray slot, while a save state needs an integer one. A string slot, an
// unknown or missing type and a bare string are refused. Slot -3 gives state--3, because the minus
// sign follows the separator.
TEST(SaveSyncKind, JSONFormAndStrictness) {
    EXPECT_EQ(SaveSyncKind::battery().toJSON(), Json::parse(R"({"type":"battery"})"));
    EXPECT_EQ(SaveSyncKind::saveState(-3).toJSON(), Json::parse(R"({"type":"saveState","slot":-3})"));
    EXPECT_EQ(SaveSyncKind::saveState(-3).text(), "state--3");
    EXPECT_EQ(SaveSyncKind::decode(Json::parse(R"({"type":"battery","slot":4})")), SaveSyncKind::battery());
    EXPECT_EQ(SaveSyncKind::decode(Json::parse(R"({"type":"saveState","slot":7})")), SaveSyncKind::saveState(7));
    for (const char* bad : {R"({"type":"saveState"})", R"({"type":"state","slot":1})", R"({"slot":1})",
                            R"({"type":"saveState","slot":"1"})", R"("battery")"})
        EXPECT_THROW(SaveSyncKind::decode(Json::parse(bad)), JsonDecodingError) << bad;
}

// Order is by stable key and then by kind as text, so state-10 comes before state-2. The slots go
// in as 2, 10, 1 to show that insertion order has no effect.
TEST(SaveSyncManifest, UpsertReplacesInPlaceAndSortsByKeyThenKindText) {
    ROMItem a = localROM("A.sfc"), b = localROM("B.sfc");
    SaveSyncManifest manifest = SaveSyncManifest::empty(frozenDate());
    for (std::int64_t slot : {2, 10, 1}) manifest.upsert(record(b, SaveSyncKind::saveState(slot)));
    manifest.upsert(record(a, SaveSyncKind::saveState(0)));
    manifest.upsert(record(b, SaveSyncKind::battery()));
    manifest.upsert(record(b, SaveSyncKind::saveState(0)));

    std::vector<std::string> order;
    for (const auto& r : manifest.records) order.push_back(r.identity.romShortName + "/" + r.kind.text());
    EXPECT_EQ(order, (std::vector<std::string>{"a/state-0", "b/battery", "b/state-0", "b/state-1", "b/state-10",
                                               "b/state-2"}));

    // Index 4 is slot 10 of b. The same identity and kind replace that record, so the count stays
    // at six, and the manifest takes the stamp passed in, not the later date of the record.
    auto replacement = record(b, SaveSyncKind::saveState(10), frozenDate().addingSeconds(60));
    replacement.byteCount = 99;
    const Date stamp = frozenDate().addingSeconds(120);
    manifest.upsert(replacement, stamp);
    EXPECT_EQ(manifest.records.size(), 6u);
    EXPECT_EQ(manifest.records[4], replacement);
    EXPECT_EQ(manifest.updatedAt, stamp);
}

// Dates are stored in whole seconds. The inputs carry fractions of 0.25, 0.5 and 0.9, and what is
// read back is second 09, so the fraction is cut off and not rounded up to 10.
TEST(SaveSyncManifest, RoundTripsThroughTheStoreDroppingSubSeconds) {
    ScopedHome home;
    const auto path = home.path() / "root/SaveSync/manifest.json";
    SaveSyncManifestStore store(path, FileOperations::real(), frozenClock());

    // Loading without a file gives an empty manifest of schema version 1 and must not create the
    // file.
    auto fresh = store.load();
    EXPECT_EQ(fresh.schemaVersion, 1);
    EXPECT_TRUE(fresh.records.empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    SaveSyncManifest manifest = SaveSyncManifest::empty(frozenDate().addingSeconds(0.5));
    auto withDigest = record(localROM(), SaveSyncKind::saveState(1), frozenDate().addingSeconds(0.9));
    auto withoutDigest = record(localROM("Other.sfc"), SaveSyncKind::battery());
    withoutDigest.contentSHA256.reset();
    manifest.upsert(withDigest, frozenDate().addingSeconds(0.25));
    manifest.upsert(withoutDigest, frozenDate().addingSeconds(0.25));
    store.save(manifest);

    const std::string text = read_text(path);
    EXPECT_NE(text.find("\"updatedAt\": \"2024-05-06T07:08:09Z\""), std::string::npos) << text;
    // A record without a digest omits the key, so the word null must not appear in the text.
    EXPECT_EQ(text.find("null"), std::string::npos);
    auto json = Json::parse(text);
    EXPECT_FALSE(json["records"][0].contains("contentSHA256")); // "name:other" sorts first

    auto back = store.load();
    EXPECT_EQ(back.updatedAt, frozenDate());
    ASSERT_EQ(back.records.size(), 2u);
    // The record in memory still carries the 0.9 seconds that writing dropped, so it is reset
    // before the comparison.
    withDigest.updatedAt = frozenDate();
    EXPECT_EQ(back.records[1], withDigest);
    EXPECT_FALSE(back.records[0].contentSHA256);

    store.removeIfPresent();
    EXPECT_FALSE(std::filesystem::exists(path));
    // A second removal finds nothing and must still succeed.
    EXPECT_NO_THROW(store.removeIfPresent());
}

// A manifest that cannot be read must raise an error and stay byte for byte as it was. Treating it
// as empty would let the next save overwrite the records it holds.
TEST(SaveSyncManifest, UndecodableFilesAreRefusedAndLeftAlone) {
    ScopedHome home;
    const auto path = home.path() / "SaveSync/manifest.json";
    SaveSyncManifestStore store(path);
    const std::string valid =
        json_write(SaveSyncManifest{1, frozenDate(), {record(localROM(), SaveSyncKind::battery())}}.toJSON());
    // Parses the valid text again on each call, so a document carries just the change made to it
    // and a refusal can be traced to that change.
    auto mutate = [&](auto change) {
        auto j = Json::parse(valid);
        change(j);
        return j.dump();
    };
    const std::string documents[] = {
        "{ not json",
        mutate([](Json& j) { j.erase("records"); }),
        mutate([](Json& j) { j["updatedAt"] = 12.0; }),
        mutate([](Json& j) { j["updatedAt"] = "yesterday"; }),
        mutate([](Json& j) { j["records"][0]["identity"]["platform"] = "atari"; }),
        mutate([](Json& j) { j["records"][0]["kind"]["type"] = "cartridge"; }),
        mutate([](Json& j) { j["records"][0]["byteCount"] = "3"; }),
        mutate([](Json& j) { j["records"][0].erase("deviceName"); }),
    };
    for (const auto& document : documents) {
        write_file(path, document);
        EXPECT_THROW(store.load(), JsonDecodingError) << document;
        EXPECT_EQ(read_text(path), document);
    }
    // A higher schema version and an unknown key are accepted, and the version is passed on as
    // read.
    write_file(path, mutate([](Json& j) {
                   j["schemaVersion"] = 7;
                   j["extra"] = true;
               }));
    EXPECT_EQ(store.load().schemaVersion, 7);
}
