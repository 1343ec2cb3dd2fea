/*
 * Pins how a game record is read from JSON, written back, compared, hashed and routed to arcade
 * set names. Most checks start from one of two sources, a small JSON text that is parsed afresh or
 * a record built with its optional fields filled in, and then change one thing to see what
 * follows. Reading is strict for most values and forgiving for a few, and separate tests hold each
 * side of that line. The later tests build small records in place and check the names, ids and
 * control layouts worked out from them. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "library/model/ROMItem.h"

using namespace vestari;

namespace {

// Holds only the keys a record can't be read without. The id is in lower case here and in upper
// case in the written text below, so the pair also shows that the id changes case on its way
// through.
const char* kMinimal = R"({
  "console": "sega32X",
  "fileName": "Knuckles.32x",
  "fileSize": 3145728,
  "id": "5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d40",
  "importedAt": 760000000.25,
  "title": "Knuckles"
})";

// The minimal record as the one writer puts it out: the six keys plus the four always written.
const char* kMinimalWritten = R"({
  "compatibilityStatus": "untested",
  "console": "sega32X",
  "fileName": "Knuckles.32x",
  "fileSize": 3145728,
  "id": "5E3C1D7A-0B9F-4C2E-8A1D-3F6B2C9E7D40",
  "importedAt": 760000000.25,
  "isFavorite": false,
  "mediaFiles": [],
  "sourceKind": "local",
  "title": "Knuckles"
})";

// Fills the optional fields so that the round trip has something to lose in each. A field added to
// the record but not set here would stay none on both sides, and the round trip would pass without
// testing it.
ROMItem fullRecord() {
    ROMItem item = ROMItem::make("Tokimeki", ConsoleKind::pc98, "toki.hdm", 1261568);
    item.importedAt = Date{700000000.5};
    item.lastPlayedAt = Date{710000000.125};
    item.compatibilityStatus = ROMCompatibilityStatus::issues;
    item.isFavorite = true;
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceServerURL = "http://127.0.0.1:8080";
    item.sourceGameID = 18611;
    item.remoteFileSize = 9007199254740993; // above 2^53: must stay an exact integer
    item.remoteSHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    item.remoteCoverURL = "http://127.0.0.1:8080/covers/1.png";
    item.cachedCoverFileName = "1.png";
    item.cachedCoverSourceURL = "http://127.0.0.1:8080/covers/1.png?v=2";
    item.cachedCoverETag = "\"abc\"";
    item.cachedCoverLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    item.lastSyncedAt = Date{-12.75};
    item.inputProfile = InputProfileKind::operatorArcade;
    BramblecastLaunchCacheIdentity identity;
    identity.mode = BramblecastLaunchCacheIdentity::Mode::resolved;
    identity.launchProfileId = "np2kai-default";
    identity.profileRevision = 3;
    identity.runtimeId = "libretro";
    identity.runtimeCoreId = "np2kai";
    identity.manifestDigest = std::string(64, 'a');
    item.bramblecastLaunchCacheIdentity = identity;
    // The second disk has no label and no drive hint, so one list covers both the written and the
    // left-out form of those keys.
    item.mediaFiles = {{"disks/A.hdm", "disk", "Disk A", 0, "A"}, {"disks/B.hdm", "disk", std::nullopt, 1, std::nullopt}};
    item.pc98DOSLaunchProfile = PC98DOSLaunchProfile{"dos", "C", "\\TOKI", "TOKI.BAT", {"-x"}};
    DOSLaunchProfile dos;
    dos.entryFile = "TOKI.EXE";
    dos.candidates = {{"TOKI.EXE", "exe"}};
    dos.keymapHints = {{"a", "b"}};
    item.dosLaunchProfile = dos;
    item.bramblecastPreparedDirectory = "/tmp/prepared/18611";
    item.arcadeShortName = "toki";
    return item;
}

// Parses anew on each call, so a test can change or erase keys without touching another's copy.
Json minimalJson() { return json_parse(kMinimal); }

} // namespace

TEST(ROMItemTest, MinimalRecordReadsDefaultsAndWritesExactlyItsKeys) {
    auto item = minimalJson().get<ROMItem>();
    EXPECT_EQ(item.id.text(), "5E3C1D7A-0B9F-4C2E-8A1D-3F6B2C9E7D40");
    EXPECT_EQ(item.console, ConsoleKind::sega32X);
    EXPECT_EQ(item.fileSize, 3145728);
    EXPECT_EQ(item.importedAt.secondsSinceReferenceDate, 760000000.25);
    EXPECT_FALSE(item.isFavorite);
    EXPECT_EQ(item.compatibilityStatus, ROMCompatibilityStatus::untested);
    EXPECT_EQ(item.sourceKind, ROMSourceKind::local);
    EXPECT_TRUE(item.mediaFiles.empty());
    // The id is copied from the parsed record, so the comparison below proves nothing about it;
    // the text check above does that. The fields not set here keep their defaults, which is what
    // the comparison is after.
    ROMItem expected;
    expected.id = item.id;
    expected.title = "Knuckles";
    expected.console = ConsoleKind::sega32X;
    expected.fileName = "Knuckles.32x";
    expected.importedAt = Date{760000000.25};
    expected.fileSize = 3145728;
    EXPECT_EQ(item, expected); // every optional is none
    // Compares the whole text, so key order, indentation and the form of numbers are fixed too:
    // 760000000.25 must not come out rounded or with an exponent.
    EXPECT_EQ(json_write(Json(item)), kMinimalWritten);
}

TEST(ROMItemTest, FullRecordRoundTripsEqual) {
    const ROMItem item = fullRecord();
    const Json written = item;
    // Six required keys, four that are always written and 17 optional ones set in the full record
    // make 27. A new optional field that is set there raises this count.
    EXPECT_EQ(written.size(), 27u);
    // The kind of number is checked apart from its value, because an integer written as a
    // floating-point number could still compare equal.
    for (const char* key : {"fileSize", "sourceGameID", "remoteFileSize"}) EXPECT_TRUE(written[key].is_number_integer()) << key;
    EXPECT_TRUE(written["mediaFiles"][0]["diskIndex"].is_number_integer());
    EXPECT_TRUE(written["bramblecastLaunchCacheIdentity"]["profileRevision"].is_number_integer());
    EXPECT_TRUE(written["importedAt"].is_number_float());
    EXPECT_EQ(written["inputProfile"], "operatorArcade");
    EXPECT_EQ(written["console"], "pc98");
    EXPECT_EQ(written["sourceKind"], "bramblecast");
    EXPECT_EQ(written["compatibilityStatus"], "issues");
    // A missing label leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(written["mediaFiles"][1].contains("label"));

    // Goes through text and not just through the JSON value, so the writer's and the parser's
    // handling of numbers and escapes is tested as well.
    const ROMItem back = json_parse(json_write(written)).get<ROMItem>();
    EXPECT_EQ(back, item);
    // A detour through a double would turn this into 9007199254740992, since doubles above 2^53
    // can't hold odd integers.
    EXPECT_EQ(back.remoteFileSize, 9007199254740993);
    EXPECT_EQ(std::hash<ROMItem>()(back), std::hash<ROMItem>()(item));
    // Writing what was read gives the same text again, so loading and saving a record does not
    // alter it.
    EXPECT_EQ(json_write(Json(back)), json_write(written));
}

TEST(ROMItemTest, EqualityCoversEveryFieldAndHashingFollows) {
    const ROMItem base = fullRecord();
    // Each copy differs from the base in one place: a value changed, an optional cleared or set,
    // or something inside a list or nested profile. The id stays the same throughout, so equality
    // that looked at the id alone would fail here.
    std::vector<ROMItem> variants(12, base);
    variants[0].lastPlayedAt = Date{710000000.25};
    variants[1].lastPlayedAt.reset();
    variants[2].title = "Other";
    variants[3].mediaFiles[1].driveHint = "B";
    variants[4].mediaFiles.pop_back();
    // The base leaves this field unset, so the difference is between a value and none, one level
    // inside an optional.
    variants[5].bramblecastLaunchCacheIdentity->runtimeCoreSha256 = "00";
    variants[6].dosLaunchProfile->keymapHints.clear();
    variants[7].pc98DOSLaunchProfile->arguments.clear();
    variants[8].arcadeShortName.reset();
    variants[9].inputProfile = InputProfileKind::standard;
    variants[10].isFavorite = false;
    variants[11].lastSyncedAt = Date{-12.5};
    std::unordered_set<ROMItem> set{base};
    for (const auto& v : variants) {
        EXPECT_EQ(v.id, base.id);
        EXPECT_NE(v, base);
        set.insert(v);
    }
    // Twelve variants and the base give 13 entries only if the variants also differ from one
    // another. Equal hashes would not lower the count, as the set falls back on equality.
    EXPECT_EQ(set.size(), variants.size() + 1);
    ROMItem copy = base;
    // Finding a separate copy needs equal records to have equal hashes; otherwise the set could
    // search the wrong bucket.
    EXPECT_EQ(set.count(copy), 1u);
}

// The launch profiles sit behind a pointer (a library is copied whole): they still copy, assign and compare as
// values, so a change to one record never shows in another.
TEST(ROMItemTest, LaunchProfilesCopyAndAssignAsValues) {
    // An empty profile must cost a record no more than one pointer, which keeps copying a whole
    // library cheap.
    static_assert(sizeof(HeapOptional<DOSLaunchProfile>) == sizeof(void*));
    const ROMItem full = fullRecord();
    ROMItem other;
    // Assigns onto a record whose profiles are still empty, so the assignment has to create them.
    // The edits that follow would show in the full record if the pointers were shared.
    other = full;
    other.dosLaunchProfile->arguments.push_back("/extra");
    other.pc98DOSLaunchProfile->arguments.clear();
    EXPECT_NE(other.dosLaunchProfile, full.dosLaunchProfile);
    EXPECT_NE(other.pc98DOSLaunchProfile, full.pc98DOSLaunchProfile);

    // Converting to a plain optional copies the profile out, and assigning it back must undo the
    // edit made above.
    const std::optional<DOSLaunchProfile> plain = full.dosLaunchProfile;
    ASSERT_TRUE(plain.has_value());
    other.dosLaunchProfile = plain;
    EXPECT_EQ(other.dosLaunchProfile, full.dosLaunchProfile);
    EXPECT_EQ(other.dosLaunchProfile, *plain);
    const ROMItem& same = other;
    // Self-assignment has to keep the profile. An assignment that freed its own target before
    // copying from it would lose the value or read freed memory.
    other = same;
    EXPECT_EQ(other.dosLaunchProfile, full.dosLaunchProfile);

    // The moved-from record is not read again; from here on only the new one and the untouched
    // full record are checked.
    ROMItem moved = std::move(other);
    EXPECT_EQ(moved.bramblecastLaunchCacheIdentity, full.bramblecastLaunchCacheIdentity);
    moved.dosLaunchProfile = std::nullopt;
    EXPECT_FALSE(moved.dosLaunchProfile);
    EXPECT_EQ(moved.dosLaunchProfile, std::nullopt);
    // Emptied, the holder behaves as a standard optional does: it equals nullopt, throws the same
    // exception on value() and yields the fallback from value_or().
    EXPECT_THROW((void)moved.dosLaunchProfile.value(), std::bad_optional_access);
    EXPECT_EQ(moved.dosLaunchProfile.value_or(DOSLaunchProfile{}), DOSLaunchProfile{});
    EXPECT_TRUE(full.dosLaunchProfile.has_value());
}

TEST(ROMItemTest, LenientDefaultsAndIgnoredValues) {
    Json j = minimalJson();
    // For optional keys and those with a default, null counts as absent. The required keys get no
    // such leniency: a null title fails the record in the bad-value test.
    j["compatibilityStatus"] = nullptr;
    j["isFavorite"] = nullptr;
    j["sourceKind"] = nullptr;
    j["mediaFiles"] = nullptr;
    j["lastPlayedAt"] = nullptr;
    j["sourceGameID"] = nullptr;
    j["inputProfile"] = nullptr;
    j["unknownKey"] = {1, 2, 3};
    j["Title"] = 5; // keys are case-sensitive; this one is simply unknown
    EXPECT_EQ(j.get<ROMItem>(), minimalJson().get<ROMItem>());

    // An unreadable launch-cache identity is dropped; the rest of the record still reads.
    const Json identities[] = {Json::object(), Json(5), Json("legacy"), Json::array(),
                               json_parse(R"({"mode":"Resolved","manifestDigest":"ab"})"),
                               json_parse(R"({"mode":"hybrid","manifestDigest":"ab"})"),
                               json_parse(R"({"mode":"legacy","manifestDigest":"ab","profileRevision":"1"})"),
                               json_parse(R"({"mode":"legacy"})")};
    // The rows fail in different ways: not an object, an empty object, a mode in the wrong case or
    // unknown, a revision given as text, and no digest.
    for (const auto& identity : identities) {
        Json withIdentity = minimalJson();
        withIdentity["bramblecastLaunchCacheIdentity"] = identity;
        // Set away from its default, so a reader that gave up on the record at the bad identity
        // would be caught by the check below.
        withIdentity["isFavorite"] = true;
        ROMItem item;
        ASSERT_NO_THROW(item = withIdentity.get<ROMItem>()) << identity;
        EXPECT_FALSE(item.bramblecastLaunchCacheIdentity) << identity;
        EXPECT_TRUE(item.isFavorite);
    }
    // The counterpart to the rows above: a known mode and a digest are enough, so the last row
    // failed for want of its digest alone.
    Json good = minimalJson();
    good["bramblecastLaunchCacheIdentity"] = json_parse(R"({"mode":"legacy","manifestDigest":"ab"})");
    ASSERT_TRUE(good.get<ROMItem>().bramblecastLaunchCacheIdentity);
    EXPECT_EQ(good.get<ROMItem>().bramblecastLaunchCacheIdentity->manifestDigest, "ab");
}

TEST(ROMItemTest, BadValuesFailTheWholeRecord) {
    struct Case {
        const char* key;
        Json value; // null in the table means "remove the key"
        // Separates a missing key from a null one, as the value alone can't: with true the title
        // is erased, with false it is stored as null. Both must fail.
        bool remove;
    };
    // Nothing is converted to fit: 12.5 is no file size, 1 is no boolean and "Local" is no source
    // kind. One bad entry inside the media list or a DOS profile also fails the whole record,
    // whereas a bad launch-cache identity is merely dropped.
    const Case cases[] = {
        {"id", nullptr, true},
        {"title", nullptr, true},
        {"console", nullptr, true},
        {"fileName", nullptr, true},
        {"importedAt", nullptr, true},
        {"fileSize", nullptr, true},
        {"title", nullptr, false},
        {"importedAt", nullptr, false},
        {"id", "not-a-uuid", false},
        {"id", 7, false},
        {"title", 3, false},
        {"console", "NES", false},
        {"importedAt", "2024-01-01T00:00:00Z", false},
        {"fileSize", "12", false},
        {"fileSize", 12.5, false},
        {"lastPlayedAt", "yesterday", false},
        {"isFavorite", "yes", false},
        {"isFavorite", 1, false},
        {"sourceKind", "server", false},
        {"sourceKind", "Local", false},
        {"compatibilityStatus", "Playable", false},
        {"compatibilityStatus", 1, false},
        {"sourceGameID", "42", false},
        {"remoteSHA1", false, false},
        {"inputProfile", 3, false},
        {"inputProfile", Json::array({"arcade"}), false},
        {"mediaFiles", Json::object(), false},
        {"mediaFiles", json_parse(R"([{"relativePath":"a.bin","role":"track"}])"), false},
        {"mediaFiles", json_parse(R"([{"relativePath":"a.bin","role":"track","diskIndex":"1"}])"), false},
        {"mediaFiles", json_parse(R"([{"relativePath":"a.bin","diskIndex":1}])"), false},
        {"mediaFiles", json_parse(R"([{"relativePath":"a.bin","role":"t","diskIndex":1,"label":2}])"), false},
        {"pc98DOSLaunchProfile", json_parse(R"({"drive":"C","workingDirectory":"\\"})"), false},
        {"pc98DOSLaunchProfile", "C:\\GAME.BAT", false},
        {"dosLaunchProfile", json_parse(R"({"candidates":[{"path":"A.EXE"}]})"), false},
        {"dosLaunchProfile", json_parse(R"({"arguments":[1]})"), false},
    };
    for (const auto& c : cases) {
        // Each row starts from a readable record and spoils one key, so the exception can only
        // come from that key.
        Json j = minimalJson();
        if (c.remove) j.erase(c.key);
        else j[c.key] = c.value;
        EXPECT_THROW((void)j.get<ROMItem>(), JsonDecodingError) << c.key << " = " << c.value;
    }
    // The outermost value must be an object; an empty array is not taken for a record with its
    // keys missing.
    EXPECT_THROW((void)Json::array().get<ROMItem>(), JsonDecodingError);
    EXPECT_THROW((void)json_parse("\"x\"").get<ROMItem>(), JsonDecodingError);
}

TEST(ROMItemTest, EnumRawValues) {
    EXPECT_EQ(rom_source_kind::allCases().size(), 2u);
    EXPECT_EQ(rom_source_kind::rawValue(ROMSourceKind::bramblecast), "bramblecast");
    std::vector<std::string> statuses;
    for (auto s : rom_compatibility_status::allCases()) {
        statuses.emplace_back(rom_compatibility_status::rawValue(s));
        EXPECT_EQ(rom_compatibility_status::fromRawValue(statuses.back()), s);
    }
    // Fixes both spelling and order. The spellings are what saved records contain, so renaming one
    // would make existing records unreadable.
    EXPECT_EQ(statuses, (std::vector<std::string>{"untested", "playable", "issues", "broken"}));
    EXPECT_FALSE(rom_compatibility_status::fromRawValue("Broken"));
}

TEST(ROMItemTest, InputProfileLenientReading) {
    using K = InputProfileKind;
    struct Case {
        const char* text;
        K expected;
    };
    // Letter case, outer white space and inner spaces, hyphens or underscores don't matter in
    // these rows: "op erator" reads like "operator". The whole text has to match, though, so
    // "model3x" falls back to standard, as other unknown text does.
    const Case cases[] = {
        {" Sega_Model-3 ", K::model3}, {"Operator Arcade", K::operatorArcade}, {"MAJONG", K::mahjong},
        {"operator", K::operatorArcade}, {"operatorArcade", K::operatorArcade}, {"\tARCADE\r\n", K::arcade},
        {"model 3", K::model3}, {"mah-jong", K::mahjong}, {"Standard", K::standard}, {"", K::standard},
        {"   ", K::standard}, {"gamepad", K::standard}, {"model3x", K::standard}, {"op erator", K::operatorArcade},
        {"\xC2\xA0" "arcade\xE3\x80\x80", K::arcade}, // no-break and ideographic spaces trim like ASCII ones
        {"\xC2\xA0", K::standard}, {"arcade\xC2", K::standard}, // a torn sequence stays, and matches nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(input_profile_kind_read_lenient(Json(c.text)), c.expected) << "'" << c.text << "'";
        Json j = minimalJson();
        j["inputProfile"] = c.text;
        // The same text inside a record must give the same result. Even empty text yields a
        // profile, standard, and not none; only null or a missing key leaves the field unset.
        EXPECT_EQ(j.get<ROMItem>().inputProfile, c.expected);
    }
    EXPECT_THROW(input_profile_kind_read_lenient(Json(3)), JsonDecodingError);
    // Null is an error when this reader is called directly, although a record with a null profile
    // reads well. The record's own reading has to deal with null before it gets here.
    EXPECT_THROW(input_profile_kind_read_lenient(Json(nullptr)), JsonDecodingError);

    std::vector<std::string> raws;
    for (auto k : input_profile_kind::allCases()) {
        raws.emplace_back(input_profile_kind::rawValue(k));
        EXPECT_EQ(Json(k), Json(raws.back()));
        EXPECT_EQ(input_profile_kind::fromRawValue(raws.back()), k);
    }
    EXPECT_EQ(raws, (std::vector<std::string>{"standard", "arcade", "operatorArcade", "model3", "mahjong"}));
    // The exact lookup accepts none of the leniency above: aliases, padding and other letter case
    // all give no value.
    for (const char* text : {"Arcade", " arcade", "operator", "majong", ""})
        EXPECT_FALSE(input_profile_kind::fromRawValue(text)) << text;
}

TEST(ROMItemTest, MediaItemIdAndDisplayName) {
    ROMMediaItem disk{"disks/Disk 2.hdm", "disk", "  ", 1, std::nullopt};
    // The id joins disk index and path with a colon. The label of blanks counts as no label, so
    // the display name falls back to the last part of the path.
    EXPECT_EQ(disk.id(), "1:disks/Disk 2.hdm");
    EXPECT_EQ(disk.displayName(), "Disk 2.hdm");
    disk.label = " \n Disk B\t";
    EXPECT_EQ(disk.displayName(), "Disk B");
    EXPECT_EQ((ROMMediaItem{"track01.bin", "track", std::nullopt, -3, std::nullopt}).id(), "-3:track01.bin");
    EXPECT_EQ((ROMMediaItem{"track01.bin", "track", std::nullopt, 0, std::nullopt}).displayName(), "track01.bin");
    // A trailing slash is ignored when the last part is taken; otherwise the name would be empty.
    EXPECT_EQ((ROMMediaItem{"a/b/", "x", std::nullopt, 0, std::nullopt}).displayName(), "b");
    EXPECT_EQ((ROMMediaItem{"a/b", "x", "", 0, std::nullopt}).displayName(), "b");
    // Same index and path: same id, whatever else differs.
    EXPECT_EQ((ROMMediaItem{"p", "a", "L", 2, "A"}).id(), (ROMMediaItem{"p", "b", std::nullopt, 2, std::nullopt}).id());

    Json written = ROMMediaItem{"p", "r", std::nullopt, 4, std::nullopt};
    EXPECT_EQ(json_write_compact(written), R"({"diskIndex":4,"relativePath":"p","role":"r"})");
}

TEST(ROMItemTest, RoutingKeysFromFileNameThenTitle) {
    ROMItem item;
    item.fileName = "puzzle.bin";
    item.title = "Foo.ZIP";
    // The file name loses its extension but the title is kept whole, so "Foo.ZIP" stays. Only the
    // routing keys below are lower-cased and stripped of ".zip".
    EXPECT_EQ(item.candidateNames(), (std::array<std::string, 2>{"puzzle", "Foo.ZIP"}));
    EXPECT_EQ(item.routingKeys(), (std::array<std::string, 2>{"puzzle", "foo"}));
    item.fileName = "Scud.zip.bak"; // only the last extension goes; ".zip" goes anywhere
    item.title = "noext";
    EXPECT_EQ(item.routingKeys(), (std::array<std::string, 2>{"scud", "noext"}));
    EXPECT_EQ(item.routedModel3ShortName(), "scud");
    EXPECT_FALSE(item.routedModel2ShortName());
}

TEST(ROMItemTest, RoutedShortNames) {
    ROMItem item;
    item.console = ConsoleKind::nes; // routing ignores the platform
    item.fileName = "TekTagTAC1.zip";
    item.title = "Anything";
    // Routing does more than clean up the name: the key "tektagtac1" is mapped to a differently
    // spelled set name.
    EXPECT_EQ(item.routedMAMEShortName(), "tektagtc1a");

    // "game" is no known set, so the title is tried next. When neither is known the result is
    // none, not the bare key.
    item.fileName = "game.bin";
    item.title = "SFEX.zip";
    EXPECT_EQ(item.routedMAMEShortName(), "sfex");
    item.title = "Unknown";
    EXPECT_FALSE(item.routedMAMEShortName());
    EXPECT_FALSE(item.routedNaomiShortName());
    item.arcadeShortName = "sfex"; // recorded short names never route
    EXPECT_FALSE(item.routedMAMEShortName());

    item.fileName = "daytona.zip";
    EXPECT_EQ(item.routedModel2ShortName(), "daytona");

    // Both NAOMI sets are asked for the file name before the title is tried.
    item.fileName = "initd.zip";
    // Both names are known sets here, so the result shows which one wins. Once the file name
    // becomes "x", which matches nothing, the title decides.
    item.title = "mvsc2";
    EXPECT_EQ(item.routedNaomiShortName(), "initd");
    item.fileName = "x.zip";
    EXPECT_EQ(item.routedNaomiShortName(), "mvsc2");
    item.title = "VF4";
    EXPECT_EQ(item.routedNaomiShortName(), "vf4");
}

TEST(ROMItemTest, ControlLayouts) {
    struct Case {
        ConsoleKind console;
        const char* fileName;
        std::optional<InputProfileKind> profile;
        bool mahjong, tekken, tekkenTag;
    };
    // The Tekken layouts need both a matching name and the MAME console: the same file under CPS
    // gets neither. The mahjong layout comes from the name or from the profile, but only on MAME
    // and CPS, so a mahjong profile on Neo Geo has no effect. The tag layout comes on top of the
    // Tekken one: tekken3ja has the second without the first.
    const Case cases[] = {
        {ConsoleKind::mame, "TekTagTAC1.zip", std::nullopt, false, true, true},
        {ConsoleKind::mame, "tekken3ja.zip", std::nullopt, false, true, false},
        {ConsoleKind::mame, "tekken2jc.zip", std::nullopt, false, true, false},
        {ConsoleKind::cps, "TekTagTAC1.zip", std::nullopt, false, false, false},
        {ConsoleKind::mame, "srmp4.zip", std::nullopt, true, false, false},
        {ConsoleKind::cps, "hgkairak.zip", std::nullopt, true, false, false},
        {ConsoleKind::naomi, "srmp4.zip", std::nullopt, false, false, false},
        {ConsoleKind::cps, "sf2.zip", InputProfileKind::mahjong, true, false, false},
        {ConsoleKind::mame, "sf2.zip", InputProfileKind::mahjong, true, false, false},
        {ConsoleKind::neoGeo, "sf2.zip", InputProfileKind::mahjong, false, false, false},
        {ConsoleKind::mame, "sfex.zip", InputProfileKind::arcade, false, false, false},
    };
    for (const auto& c : cases) {
        ROMItem item;
        item.console = c.console;
        item.fileName = c.fileName;
        // Matches no set, so the file name, console and profile alone decide the outcome.
        item.title = "Title";
        item.inputProfile = c.profile;
        EXPECT_EQ(item.usesMAMEMahjongControls(), c.mahjong) << c.fileName;
        EXPECT_EQ(item.usesTekkenControls(), c.tekken) << c.fileName;
        EXPECT_EQ(item.usesTekkenTagControls(), c.tekkenTag) << c.fileName;
    }
}
