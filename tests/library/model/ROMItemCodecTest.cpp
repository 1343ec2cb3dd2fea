/*
 * Holds the record codec to one reference, the JSON tree. Encoding a library must give the same
 * bytes as dumping a tree of its records. Decoding must give the same records as parsing a tree
 * and converting its elements, or fail with the same words behind the record's index. The fixtures
 * are a minimal record, a full one and a seeded random library; the tables then vary single keys
 * or whole texts and send each through both readers. Expected results therefore come mostly from
 * the tree path, with some messages and values fixed by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "library/model/ROMItem.h"

using namespace vestari;

namespace {

// Six keys and none of the optional ones. The tables below erase, replace or append keys on this
// text, so it has to stay readable without error: a fault here would mask the fault that a row
// sets up.
const char* kMinimal = R"({
  "console": "sega32X",
  "fileName": "Knuckles.32x",
  "fileSize": 3145728,
  "id": "5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d40",
  "importedAt": 760000000.25,
  "title": "Knuckles"
})";

// Sets the optional parts of a record, nested ones included, with texts that need escaping and
// characters outside ASCII. All of its text is valid UTF-8, which lets the decoding test compare
// it directly after a round trip; a broken byte here would come back as U+FFFD and end that.
ROMItem fullRecord() {
    ROMItem item = ROMItem::make("Tokimeki \"Memorial\" \\ ときめき", ConsoleKind::pc98, "toki.hdm", 1261568);
    // Halves, eighths and quarters are exact in binary, so the times in this record lose nothing
    // when written as decimals and read back. The -12.75 further down adds a negative time.
    item.importedAt = Date{700000000.5};
    item.lastPlayedAt = Date{710000000.125};
    item.compatibilityStatus = ROMCompatibilityStatus::issues;
    item.isFavorite = true;
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceServerURL = "http://127.0.0.1:8080";
    item.sourceGameID = 18611;
    // This is 2^53 + 1, the first whole number a double cannot hold: a codec that went through
    // floating point would bring back 9007199254740992 and break the equality.
    item.remoteFileSize = 9007199254740993;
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
    identity.runtimeVersion = "1.0";
    identity.runtimeContentSet = "full";
    identity.runtimeCoreId = "np2kai";
    // Sixty-four characters is the length of a SHA-256 digest in hexadecimal.
    identity.runtimeCoreSha256 = std::string(64, 'b');
    identity.manifestDigest = std::string(64, 'a');
    item.bramblecastLaunchCacheIdentity = identity;
    // The second entry has no label and no drive hint, and a negative disk index, so absent values
    // are tried right beside present ones in the same list.
    item.mediaFiles = {{"disks/A.hdm", "disk", "Disk A", 0, "A"}, {"disks/B.hdm", "disk", std::nullopt, -1, std::nullopt}};
    // The last argument is an empty string, which must survive as an element of its own: two
    // arguments, not one.
    item.pc98DOSLaunchProfile = PC98DOSLaunchProfile{"dos", "C", "\\TOKI", "TOKI.BAT", {"-x", ""}};
    DOSLaunchProfile dos;
    dos.archiveSHA1 = "00";
    dos.entryFile = "TOKI.EXE";
    dos.entrySource = "user";
    dos.installDirectory = "TOKI";
    dos.workingDirectory = "TOKI\\BIN";
    dos.dosboxConfig = "[cpu]\ncycles=max\t\x01";
    dos.arguments = {"/fast"};
    dos.candidates = {{"TOKI.EXE", "exe"}, {"SETUP.BAT", "batch"}};
    // In byte order Fire comes before a, the reverse of the order given here, so the writer's key
    // order matters.
    dos.keymapHints = {{"a", "b"}, {"Fire", "ctrl"}};
    item.dosLaunchProfile = dos;
    item.bramblecastPreparedDirectory = "/tmp/prepared/18611";
    item.arcadeShortName = "toki";
    return item;
}

// A varied library: every optional on and off, odd texts and numbers.
std::vector<ROMItem> generatedLibrary(std::size_t count) {
    // The fixed seed makes the sequence of draws repeat from run to run. Adding or removing a draw
    // in the loop shifts the values of everything drawn after it.
    std::mt19937_64 rng(99);
    const auto& consoles = console_kind::allCases();
    // Two entries are not valid UTF-8: one ends in the lead byte C3 with nothing to follow it, the
    // other is FF FE, bytes that UTF-8 does not use. Both sides of the encoding test must replace
    // them in the same way.
    const char* texts[] = {"plain", "é", "日本語", "tab\there", "quote\"", "back\\slash", "\x7F", "ctl\x02", "",
                           "bad\xC3", "\xFF\xFE", " padded "};
    // A number from 0 to 999 is appended, so even the empty entry gives a non-empty text. The
    // digit after a trailing C3 cannot complete the character, so that text stays broken.
    auto text = [&] { return std::string(texts[rng() % std::size(texts)]) + std::to_string(rng() % 1000); };
    std::vector<ROMItem> library;
    for (std::size_t i = 0; i < count; ++i) {
        // Consoles are taken in turn, not drawn. The random right shift spreads the sizes over
        // short and long numbers, where plain 64-bit draws would nearly all have 18 digits or
        // more. The shift stays within 0 to 63, as 64 would be undefined; with a shift of 0 and
        // the top bit set, the cast gives a negative size.
        ROMItem item = ROMItem::make(text(), consoles[i % consoles.size()], text() + ".bin",
                                     static_cast<std::int64_t>(rng() >> (rng() % 64)));
        // The divisor runs from 1 to 1000 and so is not zero. Quotients such as 1/3 have no finite
        // decimal form, which tests how doubles are printed.
        item.importedAt = Date{static_cast<double>(rng() % 1000000000) / static_cast<double>(1 + rng() % 1000)};
        if (rng() % 2) item.lastPlayedAt = Date{-static_cast<double>(rng() % 100000) * 0.1};
        if (rng() % 2) item.lastSyncedAt = Date{static_cast<double>(rng() % 7)};
        // The bound 4 is written out, like the 2 and the 5 used for the other enumerations: a
        // shorter list would be indexed past its end, and cases added to a longer one would not be
        // drawn.
        item.compatibilityStatus = rom_compatibility_status::allCases()[rng() % 4];
        item.isFavorite = rng() % 2;
        item.sourceKind = rom_source_kind::allCases()[rng() % 2];
        if (rng() % 2) item.sourceServerURL = text();
        if (rng() % 2) item.sourceGameID = static_cast<std::int64_t>(rng());
        if (rng() % 2) item.remoteFileSize = -static_cast<std::int64_t>(rng() % 1000);
        if (rng() % 2) item.remoteSHA1 = text();
        if (rng() % 3 == 0) item.remoteCoverURL = text();
        if (rng() % 3 == 0) item.cachedCoverFileName = text();
        if (rng() % 3 == 0) item.cachedCoverSourceURL = text();
        if (rng() % 3 == 0) item.cachedCoverETag = text();
        if (rng() % 3 == 0) item.cachedCoverLastModified = text();
        if (rng() % 3 == 0) item.inputProfile = input_profile_kind::allCases()[rng() % 5];
        // The nested records are taken whole from the full record, so the draw decides just
        // whether they are present.
        if (rng() % 4 == 0) item.bramblecastLaunchCacheIdentity = fullRecord().bramblecastLaunchCacheIdentity;
        // Adds none, one or two files; the disk index runs from -2 to 6.
        for (int n = static_cast<int>(rng() % 3); n > 0; --n)
            item.mediaFiles.push_back({text(), text(), rng() % 2 ? std::optional(text()) : std::nullopt,
                                       static_cast<std::int64_t>(rng() % 9) - 2, rng() % 2 ? std::optional(text()) : std::nullopt});
        if (rng() % 5 == 0) item.pc98DOSLaunchProfile = fullRecord().pc98DOSLaunchProfile;
        if (rng() % 5 == 0) item.dosLaunchProfile = fullRecord().dosLaunchProfile;
        if (rng() % 4 == 0) item.bramblecastPreparedDirectory = text();
        if (rng() % 4 == 0) item.arcadeShortName = text();
        library.push_back(std::move(item));
    }
    return library;
}

// The reference form: a tree of the records through to_json, written by the tree type's serialiser.
std::string referenceText(const std::vector<ROMItem>& items) {
    // The dump indents by two spaces and leaves characters outside ASCII as they are. The replace
    // handler writes U+FFFD for broken UTF-8; the default strict one would throw on the generated
    // texts. The encoder is compared with this byte by byte, so a change to these arguments
    // changes the expected file format.
    Json array = Json::array();
    for (const auto& item : items) array.push_back(item);
    return array.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Turns the outcome into a text that can be compared: the error's description, or the marker
// (read) when nothing was thrown. Other exception types are not caught and fail the test that
// called it.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const JsonDecodingError& e) {
        return e.description();
    }
    return "(read)";
}

// One record's text through both readers: the tree's from_json and decode_rom_items.
void expectSameReading(const Json& record) {
    // The record is written out and wrapped as a list of one, since decode_rom_items takes a whole
    // index. That is why a failure is expected with the prefix for index 0. Because the input is a
    // tree, repeated keys cannot be tried through this helper.
    const std::string text = "[" + json_write(record) + "]";
    ROMItem viaTree, viaDocument;
    const std::string treeError = errorOf([&] { viaTree = json_parse(text)[0].get<ROMItem>(); });
    const std::string documentError = errorOf([&] { viaDocument = decode_rom_items(bytes_from_string(text)).at(0); });
    // On failure the assignment inside the lambda did not happen and the record is still the
    // default one, so records are compared just when the tree could read the text.
    if (treeError == "(read)") {
        EXPECT_EQ(documentError, "(read)") << text;
        EXPECT_EQ(viaDocument, viaTree) << text;
    } else {
        EXPECT_EQ(documentError, "Index 0: " + treeError) << text;
    }
}

} // namespace

TEST(ROMItemCodecTest, EncodingIsByteForByteTheTreeForm) {
    ROMItem minimal = json_parse(kMinimal).get<ROMItem>();
    // From the smallest case up: an empty list, one bare record, a full one beside a bare one, and
    // 1500 varied ones. The empty list has its own form in indented output, so it is worth a case.
    const std::vector<std::vector<ROMItem>> libraries = {{}, {minimal}, {fullRecord(), minimal}, generatedLibrary(1500)};
    for (const auto& library : libraries) {
        const Bytes encoded = encode_rom_items(library);
        const std::string expected = referenceText(library);
        // Asserting stops at the first library that differs.
        ASSERT_EQ(std::string(encoded.begin(), encoded.end()), expected);
        Json array = Json::array();
        for (const auto& item : library) array.push_back(item);
        // A third route, the project's own writer on the tree, has to agree with the direct
        // encoder as well.
        EXPECT_EQ(json_write_bytes(array), encoded);
    }
    // The record writers put their keys in order for a checking writer too (release builds skip it).
    JsonWriter checked(JsonWriter::Style::pretty, true);
    checked.beginArray();
    for (const auto& item : generatedLibrary(300)) write_json(checked, item);
    write_json(checked, fullRecord());
    checked.endArray();
    EXPECT_FALSE(checked.text().empty());
}

TEST(ROMItemCodecTest, DecodingGivesTheRecordsFromJsonGives) {
    const auto library = generatedLibrary(1500);
    std::vector<ROMItem> withFull = library;
    withFull.push_back(fullRecord());
    const Bytes encoded = encode_rom_items(withFull);
    const auto decoded = decode_rom_items(encoded);
    // The tree is parsed from the same encoded bytes, so both readers start after the broken texts
    // were replaced. Comparing with the generated library instead would fail on those records.
    const Json tree = json_parse(encoded);
    // The loop indexes the tree by the decoded count, so the sizes have to agree before it starts.
    ASSERT_EQ(decoded.size(), tree.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], tree[i].get<ROMItem>()) << i;
    // Texts with broken UTF-8 come back repaired (U+FFFD); everything else comes back as it was.
    EXPECT_EQ(decoded.back(), withFull.back());
    // A U+FFFD from the first writing is ordinary UTF-8 by now, so encoding again changes nothing:
    // one pass through the codec reaches a stable text.
    EXPECT_EQ(encode_rom_items(decoded), encoded);

    // Hand-written index text: unsorted keys, white space, nulls, unknown keys.
    const std::string text = std::string("\xEF\xBB\xBF[ ") + kMinimal + R"(, {"title":"B","id":"5E3C1D7A-0B9F-4C2E-8A1D-3F6B2C9E7D41",
        "console":"nes","fileName":"b.nes","fileSize":1.0,"importedAt":5,"isFavorite":null,"mediaFiles":null,
        "extra":{"deep":[1,2,{"x":null}]},"inputProfile":" Sega_Model-3 ","title":"B2"} ])";
    const auto handWritten = decode_rom_items(bytes_from_string(text));
    const Json handTree = json_parse(text);
    ASSERT_EQ(handWritten.size(), 2u);
    EXPECT_EQ(handWritten[0], handTree[0].get<ROMItem>());
    EXPECT_EQ(handWritten[1], handTree[1].get<ROMItem>());
    // The title is given twice, B and then B2, and the later one wins.
    EXPECT_EQ(handWritten[1].title, "B2");
    // Outer spaces, capitals, the underscore and the hyphen do not keep this name from being
    // recognised as model3.
    EXPECT_EQ(handWritten[1].inputProfile, InputProfileKind::model3);
}

TEST(ROMItemCodecTest, EveryRuleReadsTheSameThroughBothReaders) {
    const Json base = json_parse(kMinimal);
    struct Change {
        const char* key;
        const char* value; // JSON text; null pointer removes the key
    };
    // The rows do not say which values are valid: the tree reader decides, and the other must
    // agree. The whole numbers sit at the edges of 64 bits: -9223372036854775808 is the lowest
    // signed value, the one below it and 9223372036854775808 are just outside, and
    // 18446744073709551615 is the highest unsigned one.
    const Change changes[] = {
        {"id", nullptr}, {"title", nullptr}, {"console", nullptr}, {"fileName", nullptr}, {"importedAt", nullptr},
        {"fileSize", nullptr}, {"title", "null"}, {"id", R"("not-a-uuid")"}, {"id", "7"}, {"title", "3"},
        {"console", R"("NES")"}, {"console", "1"}, {"console", R"("nes")"}, {"importedAt", R"("2024")"},
        {"importedAt", "18446744073709551615"}, {"importedAt", "-3"}, {"fileSize", R"("12")"}, {"fileSize", "12.5"},
        {"fileSize", "9223372036854775808"}, {"fileSize", "-9223372036854775808"}, {"fileSize", "-9223372036854775809"},
        {"fileSize", "1e30"}, {"fileSize", "-0"}, {"fileSize", "3.0"}, {"lastPlayedAt", R"("yesterday")"},
        {"lastPlayedAt", "null"}, {"isFavorite", R"("yes")"}, {"isFavorite", "1"}, {"isFavorite", "true"},
        {"sourceKind", R"("server")"}, {"sourceKind", R"("bramblecast")"}, {"compatibilityStatus", R"("Playable")"},
        {"compatibilityStatus", R"("broken")"}, {"compatibilityStatus", "1"}, {"sourceGameID", R"("42")"},
        {"sourceGameID", "42"}, {"remoteSHA1", "false"}, {"inputProfile", "3"}, {"inputProfile", R"(["arcade"])"},
        {"inputProfile", R"("MAJONG")"}, {"inputProfile", R"("")"}, {"mediaFiles", "{}"},
        {"mediaFiles", R"([{"relativePath":"a.bin","role":"track"}])"},
        {"mediaFiles", R"([{"relativePath":"a.bin","role":"track","diskIndex":"1"}])"},
        {"mediaFiles", R"([{"relativePath":"a.bin","role":"t","diskIndex":1,"label":2}])"},
        {"mediaFiles", R"([{"relativePath":"a.bin","role":"t","diskIndex":1,"label":null,"driveHint":"A"}])"},
        {"mediaFiles", R"([1])"}, {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\"})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\","executable":"G","mode":null,"arguments":["a"]})"},
        {"pc98DOSLaunchProfile", R"("C:\\GAME.BAT")"}, {"dosLaunchProfile", R"({"candidates":[{"path":"A.EXE"}]})"},
        {"dosLaunchProfile", R"({"arguments":[1]})"}, {"dosLaunchProfile", R"({"keymapHints":{"a":1}})"},
        {"dosLaunchProfile", R"({"keymapHints":{"b":"x","a":"y","b":"z"},"entrySource":null})"},
        {"dosLaunchProfile", R"({"keymapHints":["a"]})"}, {"dosLaunchProfile", "[]"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy","manifestDigest":"ab"})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"Resolved","manifestDigest":"ab"})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy","manifestDigest":"ab","profileRevision":"1"})"},
        {"bramblecastLaunchCacheIdentity", "5"}, {"bramblecastLaunchCacheIdentity", "null"},
        {"arcadeShortName", R"("sfex")"}, {"arcadeShortName", "[]"}, {"unknown", R"({"a":[1,2]})"},
    };
    for (const auto& change : changes) {
        // A fresh copy for each row keeps the changes from adding up.
        Json record = base;
        // The value goes through the tree first. In the row that gives the hint b twice, one b is
        // left by the time both readers see it.
        if (change.value) record[change.key] = json_parse(change.value);
        else record.erase(change.key);
        expectSameReading(record);
    }
    // Here the element is not an object at all; the full record then covers the opposite end.
    expectSameReading(Json::array());
    expectSameReading(Json("x"));
    expectSameReading(Json(fullRecord()));
}

// A record with several faults names the one the field-by-field reader meets first, whatever the key order.
TEST(ROMItemCodecTest, ARecordWithSeveralFaultsNamesTheSameOneThroughBothReaders) {
    const Json base = json_parse(kMinimal);
    const std::pair<const char*, const char*> faults[] = {
        {"id", R"("not-a-uuid")"}, {"title", "3"},          {"console", R"("NES")"},  {"fileName", "null"},
        {"importedAt", R"("x")"},  {"fileSize", "12.5"},     {"isFavorite", "1"},      {"sourceKind", R"("server")"},
        {"mediaFiles", "{}"},      {"remoteSHA1", "false"},  {"arcadeShortName", "[]"}, {"lastSyncedAt", "true"},
    };
    for (const auto& first : faults)
        for (const auto& second : faults) {
            // A key cannot hold two faults at once. Twelve rows leave 12 x 11 = 132 ordered pairs.
            if (first.first == second.first) continue;
            Json record = base;
            record[first.first] = json_parse(first.second);
            record[second.first] = json_parse(second.second);
            // The whole error text is compared, so a reader that reports faults in the order of
            // the text, not in the order of the fields, fails here.
            expectSameReading(record);
        }
}

TEST(ROMItemCodecTest, ABadRecordFailsWithItsIndex) {
    auto library = generatedLibrary(20);
    Json array = Json::array();
    for (const auto& item : library) array.push_back(item);
    // The records before this one are good, so the index in the message has to be counted by the
    // reader: 13, starting from zero.
    array[13].erase("title");
    const Bytes text = json_write_bytes(array);
    EXPECT_EQ(errorOf([&] { (void)decode_rom_items(text); }), "Index 13: Key 'title': No value associated with key.");
    // Mends record 13, so that record 4 is the one fault left for the second message.
    array[13]["title"] = "back";
    array[4]["console"] = "NES";
    EXPECT_EQ(errorOf([&] { (void)decode_rom_items(json_write_bytes(array)); }),
              "Index 4: Unsupported console identifier: NES");

    // An object at the top is valid JSON but no index, and the message has no record number
    // because no record was reached.
    EXPECT_EQ(errorOf([&] { (void)decode_rom_items(bytes_from_string(R"({"a":1})")); }), "The library index is not a list.");
    // An empty list is a valid index with no records, not an error.
    EXPECT_TRUE(decode_rom_items(bytes_from_string("[]")).empty());
    // Text that is not JSON fails with the tree parser's own words.
    for (const char* broken : {"", "[{\"id\":", "[1e999]", "[\"\xC3\"]", "[] []"})
        EXPECT_EQ(errorOf([&] { (void)decode_rom_items(bytes_from_string(broken)); }),
                  errorOf([&] { (void)json_parse(broken); }))
            << broken;
}

// Whole index texts the direct reader must hand to the table's reader (or read to the same records): every
// one reads as the tree parser's records do, or fails with its words and the record's index.
TEST(ROMItemCodecTest, IndexTextsInDoubtReadAsTheTreeReadsThem) {
    const std::string good = kMinimal;
    // A record left open: six keys and no closing brace. Each case goes on from here, so it can
    // repeat a key already given, such as a second title B after the first A.
    const std::string head = R"({"console":"sega32X","fileName":"a.nes","fileSize":1,"id":"5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d40","importedAt":2,"title":"A")";
    // At 1500 levels this is deeper than simdjson's default limit of 1024. It is placed under an
    // unknown key, so a reader that just skips the value meets it too.
    const std::string deep = std::string(1500, '[') + std::string(1500, ']');
    // Kept as texts, not trees, because a tree would drop the repeated keys and the byte-order
    // mark before the readers saw them.
    const std::string cases[] = {
        "\xEF\xBB\xBF[" + good + "]",                                          // byte-order mark
        "[" + head + R"(,"fileSize":-0}])",                                     // negative zero, then a repeated key
        "[" + head + R"(,"importedAt":-0}])",
        "[" + head + R"(,"lastPlayedAt":-0,"extra":[-0]}])",
        "[" + head + R"(,"title":"B"}])",                                       // a repeated known key
        "[" + head + R"(,"mediaFiles":[{"relativePath":"a","role":"disk","diskIndex":0}],"mediaFiles":[{"relativePath":"b","role":"disk","diskIndex":1}]}])",
        "[" + head + R"(,"mediaFiles":[{"relativePath":"a","role":"disk","diskIndex":0,"role":"track"}]}])",
        "[" + head + R"(,"dosLaunchProfile":{"entryFile":"A.EXE","entryFile":"B.EXE"}}])",
        "[" + head + R"(,"extra":1,"extra":2}])",                               // a repeated unknown key
        "[" + head + R"(,"extra":)" + deep + "}]",                             // nesting past simdjson's depth
        "[" + head + R"(,"sourceGameID":18446744073709551615}])",
        "[" + head + R"(,"sourceGameID":123456789012345678901234567890}])",     // beyond 64 bits: a float
        "[" + head + R"(,"sourceGameID":4.0,"remoteFileSize":-7}])",
        "[" + head + R"(,"inputProfile":" Arcade ","compatibilityStatus":null,"sourceKind":null}])",
        "[" + head + R"(,"bramblecastLaunchCacheIdentity":{"mode":"bogus"}}])",
        "[" + head + R"(,"bramblecastLaunchCacheIdentity":{"mode":"legacy","manifestDigest":"ab","manifestDigest":"cd"}}])",
        "[" + head + "}," + good + ",{\"id\":1}]",                              // good records, then a bad one
        "[" + good + "," + head + R"(,"mediaFiles":[{"role":"disk"}]}])",
        "[" + head + R"(,"pc98DOSLaunchProfile":{"drive":"C","workingDirectory":"\\","arguments":[1]}}])",
        "[" + head + R"(,"title":"\ud83d\ude00 \u0000"}])",
        "[1,2]",
        "{}",
        "  [ ]  ",
    };
    for (const std::string& text : cases) {
        std::vector<ROMItem> viaTree;
        std::string treeError = "(read)";
        try {
            // A parse error lands in the outer handler and keeps its own words, with no index in
            // front.
            const Json tree = json_parse(text);
            // The wording has to match what decode_rom_items throws for the same input, as the two
            // messages are compared below.
            if (!tree.is_array()) throw JsonDecodingError("The library index is not a list.");
            for (std::size_t i = 0; i < tree.size(); ++i) {
                try {
                    // Records are converted in order and the first failure ends the loop. With two
                    // good records followed by one holding just an id, indexes 0 and 1 are read
                    // and the error is expected to begin with Index 2. The exception thrown inside
                    // the inner handler leaves the loop and is caught by the outer one.
                    viaTree.push_back(tree[i].get<ROMItem>());
                } catch (const JsonDecodingError& e) {
                    throw JsonDecodingError("Index " + std::to_string(i) + ": " + e.description());
                }
            }
        } catch (const JsonDecodingError& e) {
            treeError = e.description();
        }
        std::vector<ROMItem> decoded;
        // The output is cut to 300 characters, because the deeply nested case alone is over 3000
        // long.
        EXPECT_EQ(errorOf([&] { decoded = decode_rom_items(bytes_from_string(text)); }), treeError) << text.substr(0, 300);
        // After a failure the tree side may still hold the good records before the bad one, while
        // the decoder returned none, so the lists are compared on success alone.
        if (treeError == "(read)") {
            EXPECT_EQ(decoded, viaTree) << text.substr(0, 300);
        }
    }
}

// The nested records (launch-cache identity, DOS and PC-98 profiles) and the id, each value through both readers:
// the identity's failures leave the record without one, the profiles' fail the record with the tree's words.
TEST(ROMItemCodecTest, NestedRecordsAndIdsReadTheSameThroughBothReaders) {
    const Json base = json_parse(kMinimal);
    // Shared by the identity rows, so that in those rows the digest is present and another key is
    // the one under test.
    const std::string digest = R"("manifestDigest":"ab")";
    // Several of the malformed ids still have the usual 36 bytes, so a check of the length alone
    // would accept them: a letter g, a hyphen moved by one place, an underscore, braces, a leading
    // space. The é row gets there through UTF-8: 24 bytes up to the last hyphen, ten digits and
    // two bytes for é.
    const std::pair<const char*, std::string> changes[] = {
        {"bramblecastLaunchCacheIdentity", R"({"mode":"resolved",)" + digest + R"(,"launchProfileId":"p","profileRevision":3,
            "runtimeId":"r","runtimeVersion":"1","runtimeContentSet":"full","runtimeCoreId":"c","runtimeCoreSha256":"s"})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy"})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":null,)" + digest + "}"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy","manifestDigest":null})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy","manifestDigest":5})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":1,)" + digest + "}"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"runtimeId":5})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"runtimeCoreSha256":null,"runtimeId":null})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"profileRevision":-4})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"profileRevision":2.0})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"profileRevision":2.5})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"profileRevision":9223372036854775808})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"profileRevision":[1]})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"extra":{"mode":1}})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"legacy",)" + digest + R"(,"mode":"bogus"})"},
        {"bramblecastLaunchCacheIdentity", R"({"mode":"bogus",)" + digest + R"(,"mode":"legacy"})"},
        {"bramblecastLaunchCacheIdentity", "{}"},
        {"bramblecastLaunchCacheIdentity", "[]"},
        {"bramblecastLaunchCacheIdentity", R"("resolved")"},
        {"dosLaunchProfile", "{}"},
        {"dosLaunchProfile", R"({"archiveSHA1":null,"entryFile":null,"entrySource":null,"installDirectory":null,
            "workingDirectory":null,"dosboxConfig":null,"arguments":null,"candidates":null,"keymapHints":null})"},
        {"dosLaunchProfile", R"({"entrySource":"server","dosboxConfig":"a\u0000b","arguments":["",""],"candidates":[],"keymapHints":{}})"},
        {"dosLaunchProfile", R"({"entrySource":5})"},
        {"dosLaunchProfile", R"({"workingDirectory":["A"]})"},
        {"dosLaunchProfile", R"({"arguments":"/fast"})"},
        {"dosLaunchProfile", R"({"arguments":["/fast",null]})"},
        {"dosLaunchProfile", R"({"candidates":[{"path":"A.EXE","kind":"exe","extra":1},{"kind":"bat","path":"B.BAT"}]})"},
        {"dosLaunchProfile", R"({"candidates":[{"path":"A.EXE","kind":null}]})"},
        {"dosLaunchProfile", R"({"candidates":[{"path":"A.EXE","kind":"exe","path":"B.EXE"}]})"},
        {"dosLaunchProfile", R"({"candidates":{"path":"A.EXE","kind":"exe"}})"},
        {"dosLaunchProfile", R"({"candidates":["A.EXE"]})"},
        {"dosLaunchProfile", R"({"keymapHints":{"b":"2","a":"1","":"empty"}})"},
        {"dosLaunchProfile", R"({"keymapHints":{"a":null}})"},
        {"dosLaunchProfile", R"({"keymapHints":"a"})"},
        {"dosLaunchProfile", R"({"keymapHints":{"a":"1","a":"2"}})"},
        {"dosLaunchProfile", R"({"entryFile":"A.EXE","entryFile":null})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\","executable":"G.BAT"})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\","executable":"G.BAT","mode":"hdi","arguments":[],"x":1})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\","executable":"G.BAT","mode":1})"},
        {"pc98DOSLaunchProfile", R"({"drive":null,"workingDirectory":"\\","executable":"G.BAT"})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":5,"executable":"G.BAT"})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\","executable":"G.BAT","arguments":{}})"},
        {"pc98DOSLaunchProfile", R"({"drive":"C","workingDirectory":"\\","executable":"G.BAT","drive":"D"})"},
        {"pc98DOSLaunchProfile", "[]"},
        {"id", R"("5E3C1D7A-0B9F-4C2E-8A1D-3F6B2C9E7D40")"},
        {"id", R"("5e3C1d7A-0b9F-4c2E-8a1D-3f6B2c9E7d40")"},
        {"id", R"("00000000-0000-0000-0000-000000000000")"},
        {"id", R"("ffffffff-FFFF-ffff-FFFF-ffffffffffff")"},
        {"id", R"("5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d4g")"},
        {"id", R"("5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d4")"},
        {"id", R"("5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d400")"},
        {"id", R"("5e3c1d7a0-b9f-4c2e-8a1d-3f6b2c9e7d40")"},
        {"id", R"("5e3c1d7a-0b9f-4c2e-8a1d_3f6b2c9e7d40")"},
        {"id", R"("{5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d}")"},
        {"id", R"(" 5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d4")"},
        {"id", R"("5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7d\u00e9")"},
        {"id", R"("5e3c1d7a-0b9f-4c2e-8a1d-3f6b2c9e7\u0000")"},
    };
    for (const auto& [key, value] : changes) {
        Json record = base;
        // Without this, the id rows would hold the old id as well as the new one and test a
        // repeated key.
        record.erase(key);
        // Parsed by the tree first, the repeated keys would be gone: the record's text is put together by hand.
        std::string text = json_write(record);
        // Takes off the closing brace so that one more key can be added. The comma put in front of
        // it needs a key before it, and at least five of the base keys are left.
        text.pop_back();
        text += std::string(",\"") + key + "\":" + value + "}";
        const std::string index = "[" + text + "]";
        ROMItem viaTree;
        const std::string treeError = errorOf([&] { viaTree = json_parse(index)[0].get<ROMItem>(); });
        ROMItem viaDocument;
        const std::string documentError = errorOf([&] { viaDocument = decode_rom_items(bytes_from_string(index)).at(0); });
        // A faulty identity counts as a successful reading, so for those rows the comparison of
        // the records is what shows that both readers dropped it.
        if (treeError == "(read)") {
            EXPECT_EQ(documentError, "(read)") << index;
            EXPECT_EQ(viaDocument, viaTree) << index;
        } else {
            EXPECT_EQ(documentError, "Index 0: " + treeError) << index;
        }
    }
}

// A text read from a file is parsed where it lies, spare capacity behind it: what those bytes hold never changes
// the records read or the error.
TEST(ROMItemCodecTest, WhatLiesBehindTheTextInItsBufferChangesNothing) {
    const Bytes index = encode_rom_items(generatedLibrary(40));
    // Besides three complete texts, these are cut off inside a number, a string, a record or a
    // literal, the places where the bytes that follow could seem to continue the text.
    const std::string texts[] = {std::string(index.begin(), index.end()), "[]", "[" + std::string(kMinimal) + "]", "[5",
                                 "[{\"id\":", "[1.5e", "[\"open", "[" + std::string(kMinimal), "[true,fals"};
    for (const std::string& text : texts) {
        std::vector<ROMItem> plain;
        // The same text from its own buffer gives the result that each padded reading has to
        // match.
        const std::string plainError = errorOf([&] { plain = decode_rom_items(bytes_from_string(text)); });
        // Each filler could mislead a parser that ran past the end: a 9 would extend the 5 or
        // finish 1.5e, a quotation mark would close the open string, and a bracket would close the
        // list.
        for (const char filler : {'9', '"', ']', '\0', ' ', '\xFF'}) {
            // The buffer is made 256 bytes too long and filled before the text is copied in, so
            // the spare room holds known bytes.
            Bytes padded(text.size() + 256, static_cast<std::uint8_t>(filler));
            std::copy(text.begin(), text.end(), padded.begin());
            padded.resize(text.size()); // the filler stays behind the end, inside the capacity
            std::vector<ROMItem> read;
            EXPECT_EQ(errorOf([&] { read = decode_rom_items(padded); }), plainError) << text.substr(0, 40) << filler;
            // No branch is needed here: when the reading fails, both lists are still empty and so
            // equal.
            EXPECT_EQ(read, plain) << text.substr(0, 40);
        }
    }
}
