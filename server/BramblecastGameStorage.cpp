/*
 * Decides how a game is kept on disk, working from its format, title, ID, server file name and
 * import console. One part picks the library file name; the others say whether the game needs a
 * package manifest, whether a downloaded zip is unpacked, and whether a file is a CHD for a Naomi
 * board. The queries are const and store nothing, so they can be called in any order.
 */
#include "server/BramblecastGame.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

// A game with no known console counts as not arcade.
bool isArcadeConsole(std::optional<ConsoleKind> console) {
    if (!console) return false;
    switch (*console) {
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2:
    case ConsoleKind::model3:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return true;
    default: return false;
    }
}

// Path separators and control characters would let a server name reach outside its folder.
std::string withoutSeparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and pass the test for control characters.
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '-' : c;
    }
    return out;
}

} // namespace

// The first usable name wins: a routed short name for a zip, the server's file name, the title for
// an arcade zip, then ID and title.
std::string BramblecastGame::libraryFileName() const {
    const bool zip = text::lowercased(format) == "zip";
    if (zip) {
        if (auto name = routedModel2ZipShortName()) return *name + ".zip";
        if (auto name = routedMAMEZipShortName()) return *name + ".zip";
    }
    const std::string fallbackStem = "game-" + withoutSeparators(id);
    if (fileName && !text::trimmed(*fileName).empty()) {
        // The server's own name, reduced to its last path component so that it names one file in the
        // library folder and nothing outside it.
        std::string_view name = *fileName;
        // Both separators count, so "roms/set\disc.chd" becomes "disc.chd".
        auto cut = name.find_last_of("/\\");
        std::string last = withoutSeparators(cut == std::string_view::npos ? name : name.substr(cut + 1));
        // A server name that ends in a separator leaves nothing here, and a name of dots means a
        // folder, so both go on to the built names.
        if (!text::trimmed(last).empty() && last != "." && last != "..") return last;
    }
    const std::string extension = text::lowercased(text::trimmed(format));
    if (extension == "zip" && isArcadeConsole(importConsole())) {
        std::string stem = safeFileComponent(text::lowercased(title));
        return withoutSeparators(stem) + ".zip";
    }
    // The ID in front keeps two games with the same title apart.
    std::string name = withoutSeparators(id) + "-" + withoutSeparators(safeFileComponent(title)) + "." +
                       withoutSeparators(extension);
    if (name == "." || name == "..") return fallbackStem;
    return name;
}

bool BramblecastGame::requiresPackageManifest() const {
    // An empty console equals none of the kinds compared below, so an unknown console needs no
    // manifest.
    auto console = importConsole();
    if (console == ConsoleKind::dos) return true;
    const std::string extension = text::lowercased(text::trimmed(format));
    if (extension == "gdi")
        return console == ConsoleKind::dreamcast || console == ConsoleKind::naomi || console == ConsoleKind::naomi2;
    if (extension == "cue")
        return console == ConsoleKind::ps1 || console == ConsoleKind::saturn || console == ConsoleKind::pcfx ||
               console == ConsoleKind::threeDO;
    if (extension == "m3u") return console == ConsoleKind::saturn || console == ConsoleKind::pcfx;
    return false;
}

bool BramblecastGame::shouldExtractDownloadedZip() const {
    if (text::lowercased(format) != "zip") return false;
    auto console = importConsole();
    if (!console) return false;
    // DOS and arcade zips stay packed.
    return *console != ConsoleKind::dos && !isArcadeConsole(console);
}

bool BramblecastGame::isNaomiGDROMCompanion() const {
    auto console = importConsole();
    return (console == ConsoleKind::naomi || console == ConsoleKind::naomi2) &&
           text::lowercased(text::trimmed(format)) == "chd";
}

} // namespace vestari
