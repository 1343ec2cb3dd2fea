#include "StoreTestSupport.h"

#include <set>

#include "library/model/ROMImportError.h"
#include "library/store/StoreNames.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes sheet_naming(std::initializer_list<std::string_view> encodedNames, std::string_view prefix = "") {
    std::string text(prefix);
    int track = 1;
    for (std::string_view name : encodedNames) {
        text += "FILE \"" + std::string(name) + "\" BINARY\r\n  TRACK 0" + std::to_string(track++) +
                " MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    }
    return raw(text);
}

// The names, as each encoding writes them.
constexpr std::string_view francaisCP1252 = "Fran\xE7" "ais.bin";             // "Français.bin"
constexpr std::string_view coeurCP1252 = "C\x9Cur \x96 Fran\xE7" "ais.bin";    // "Cœur – Français.bin"
constexpr std::string_view gameGB18030 = "\xD3\xCE\xCF\xB7\xB9\xE2\xC5\xCC.bin"; // "游戏光盘.bin"
constexpr std::string_view trackShiftJIS = "\x83\x67\x83\x89\x83\x62\x83\x4E.bin"; // "トラック.bin"

} // namespace

// A sheet is read in the encoding whose names stand beside it: GB 18030 first where its names are there, else the
// reading that finds the most of them; where none finds any, the first reading that accepts the bytes, as always.
TEST(CueSheetDecoding, TheReadingWhoseNamedFilesStandBesideTheSheetWins) {
    struct Row {
        const char* name;
        Bytes sheet;
        std::set<std::string> beside;
        std::vector<std::string> names; // as the chosen reading gives them
    };
    const std::vector<Row> rows = {
        {"UTF-8", sheet_naming({"Café.bin"}), {"Café.bin"}, {"Café.bin"}},
        {"UTF-8 with a byte-order mark", sheet_naming({"Café.bin"}, "\xEF\xBB\xBF"), {"Café.bin"}, {"Café.bin"}},
        {"UTF-8, its file not there", sheet_naming({"Café.bin"}), {}, {"Café.bin"}},
        {"GB 18030, its file there", sheet_naming({gameGB18030}), {"游戏光盘.bin"}, {"游戏光盘.bin"}},
        {"GB 18030, its file not there", sheet_naming({gameGB18030}), {}, {"游戏光盘.bin"}},
        {"Shift JIS that GB 18030 also reads, its file under GB 18030's reading", sheet_naming({trackShiftJIS}),
         {"僩儔僢僋.bin"}, {"僩儔僢僋.bin"}},
        {"Shift JIS, its file under its own reading", sheet_naming({trackShiftJIS}), {"トラック.bin"}, {"トラック.bin"}},
        {"Windows-1252", sheet_naming({francaisCP1252}), {"Français.bin"}, {"Français.bin"}},
        {"Windows-1252 beyond ISO Latin-1", sheet_naming({coeurCP1252}), {"Cœur – Français.bin"}, {"Cœur – Français.bin"}},
        {"Windows-1252, its file not there", sheet_naming({francaisCP1252}), {}, {"Fran鏰is.bin"}},
        {"Windows-1252, where GB 18030 finds two of three", sheet_naming({"Disc 1.bin", francaisCP1252, "Disc 3.bin"}),
         {"Disc 1.bin", "Disc 3.bin", "Français.bin"},
         {"Disc 1.bin", "Français.bin", "Disc 3.bin"}},
        {"Windows-1252, one of two files there", sheet_naming({francaisCP1252, "Fran\xE7" "ais 2.bin"}),
         {"Français.bin"}, {"Français.bin", "Français 2.bin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = store_names::decode_cue_text(row.sheet, [&](const std::string& reading) {
            store_names::SheetFiles files;
            for (const std::string& name : ROMLibraryStore::playStationCueReferencedFileNames(reading)) {
                ++files.named;
                if (row.beside.contains(name)) ++files.found;
            }
            return files;
        });
        ASSERT_TRUE(text);
        EXPECT_TRUE(store_names::is_valid_utf8(raw(*text)));
        EXPECT_TRUE(text->starts_with("FILE ")) << "no byte-order mark is kept";
        EXPECT_EQ(ROMLibraryStore::playStationCueReferencedFileNames(*text), row.names);
    }
    // Without a look beside the sheet, the first reading that accepts the bytes, as before.
    const auto firstReading = [](std::string_view name) {
        return ROMLibraryStore::playStationCueReferencedFileNames(*store_names::decode_cue_text(sheet_naming({name})));
    };
    EXPECT_EQ(firstReading(francaisCP1252), std::vector<std::string>{"Fran鏰is.bin"});
    EXPECT_EQ(firstReading(coeurCP1252), std::vector<std::string>{"C\xC2\x9C" "ur \xC2\x96 Français.bin"});
}

// A sheet written on Windows in Windows-1252, picked from a folder: each cue importer stores its track under the
// name the sheet means, and the package validates; a track truly missing is named as the sheet means it.
TEST_F(StoreTest, ACueSheetWrittenInWindows1252FindsItsTracks) {
    struct Row {
        const char* name;
        std::function<StoredROMFile(ROMLibraryStore&, const fs::path&)> import;
        ROMImportError::Kind missing;
    };
    const std::vector<Row> rows = {
        {"PS1", [](ROMLibraryStore& s, const fs::path& cue) { return s.importPlayStationCuePackage(cue); },
         ROMImportError::Kind::missingPlayStationCueTrack},
        {"3DO", [](ROMLibraryStore& s, const fs::path& cue) { return s.import3DOCuePackage(cue); },
         ROMImportError::Kind::missing3DODiscFile},
        {"Saturn", [](ROMLibraryStore& s, const fs::path& cue) { return s.importSaturnCuePackage(cue); },
         ROMImportError::Kind::missingSaturnCueTrack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(roms());
        fs::remove_all(source(""));
        auto store = makeStore();
        const fs::path cue = source("set/Français.cue");
        write_file(cue, sheet_naming({francaisCP1252, coeurCP1252}));
        write_file(source("set/Français.bin"), std::string(2352, '\x01'));
        write_file(source("set/Cœur – Français.bin"), std::string(2352, '\x02'));
        const StoredROMFile stored = row.import(*store, cue);
        const fs::path package = roms() / stored.fileName;
        EXPECT_EQ(read_text(package.parent_path() / "Français.bin"), std::string(2352, '\x01'));
        EXPECT_EQ(read_text(package.parent_path() / "Cœur – Français.bin"), std::string(2352, '\x02'));
        EXPECT_EQ(ROMLibraryStore::playStationCueReferencedFileNames(store->playStationCueText(package)),
                  (std::vector<std::string>{"Français.bin", "Cœur – Français.bin"}));

        fs::remove(source("set/Cœur – Français.bin"));
        try {
            row.import(*store, cue);
            ADD_FAILURE() << "imported without its track";
        } catch (const ROMImportError& error) {
            EXPECT_EQ(error.kind(), row.missing);
            EXPECT_EQ(error.payload(), "Cœur – Français.bin");
        }
    }
    // The PS1 package, once an item, validates as a whole disc.
    auto store = makeStore();
    write_file(source("set/Cœur – Français.bin"), std::string(2352, '\x02'));
    const ROMItem item = store->importROM(source("set/Français.cue"));
    EXPECT_EQ(item.console, ConsoleKind::ps1);
    EXPECT_NO_THROW(store->validateDescriptorPackage(item));
}

} // namespace vestari::testing
