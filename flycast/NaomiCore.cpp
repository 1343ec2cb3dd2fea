#include "flycast/NaomiCore.h"

#include <cstring>

#include "library/model/ArcadeRouting.h"
#include "library/model/ConsoleKindDetection.h"
#include "library/store/StoreNames.h"
#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

using Kind = NaomiCoreRuntimeError::Kind;

struct Board {
    const char* archive;
    const char* variable;
    Kind missing;
    Kind invalid;
    const NaomiCore::NameSet& names;
};

Board boardFor(ConsoleKind console) {
    if (console == ConsoleKind::naomi2)
        return {"naomi2.zip", "VESTARI_NAOMI2_BIOS_PATH", Kind::missingNaomi2BIOS, Kind::invalidNaomi2BIOS,
                NaomiCore::recognizedBIOSNames(console)};
    return {"naomi.zip", "VESTARI_NAOMI_BIOS_PATH", Kind::missingBIOS, Kind::invalidBIOS,
            NaomiCore::recognizedBIOSNames(console)};
}

Board atomiswaveBoard() {
    return {"awbios.zip", "VESTARI_ATOMISWAVE_BIOS_PATH", Kind::missingAtomiswaveBIOS, Kind::invalidAtomiswaveBIOS,
            NaomiCore::atomiswaveBIOSNames()};
}

std::optional<fs::path> entryIgnoringCase(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (store_names::equals_ignoring_case(it->path().filename().string(), name)) return it->path();
    return std::nullopt;
}

void install(const fs::path& game, const fs::path& dataFolder, const Board& board) {
    const fs::path target = dataFolder / board.archive;
    const NaomiCoreRuntimeError invalid = NaomiCoreRuntimeError::of(board.invalid);
    std::error_code ec;
    if (fs::exists(target, ec)) {
        NaomiCore::validateBIOSArchive(target, board.names, invalid); // an invalid installed set is never replaced
        return;
    }
    std::vector<fs::path> candidates;
    const EnvironmentMap env = process_environment();
    if (auto it = env.find(board.variable); it != env.end() && !it->second.empty()) candidates.push_back(it->second);
    if (auto beside = entryIgnoringCase(game.parent_path(), board.archive)) candidates.push_back(*beside);
    if (auto stored = entryIgnoringCase(VestariStoragePaths::applicationSupportDirectory() / "ROMs", board.archive))
        candidates.push_back(*stored);
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate, ec)) continue;
        NaomiCore::validateBIOSArchive(candidate, board.names, invalid); // the first existing one decides
        NaomiCore::copyReplacing(candidate, target);
        return;
    }
    throw NaomiCoreRuntimeError::of(board.missing);
}

} // namespace

NaomiCore::NaomiCore(ConsoleKind console) : console_(console), runtime_(std::make_unique<DreamcastCore>(console)) {}

NaomiCore::NaomiCore(ConsoleKind console, DreamcastCore::SessionMaker makeSession)
    : console_(console), runtime_(std::make_unique<DreamcastCore>(console, std::move(makeSession))) {}

const NaomiCore::NameSet& NaomiCore::recognizedBIOSNames(ConsoleKind console) {
    static const NameSet naomi{"epr-21576h.ic27", "epr-21576g.ic27", "epr-21576h_multi.ic27", "epr-21577h.ic27",
                               "epr-21577g.ic27", "epr-21578h.ic27", "epr-21578g.ic27",       "epr-21579d.ic27"};
    static const NameSet naomi2{"epr-23605c.ic27", "epr-23605b.ic27", "epr-23607c.ic27", "epr-23607b.ic27",
                                "epr-23608c.ic27", "epr-23608b.ic27", "epr-23609b.ic27", "epr-23605c_multi.ic27"};
    return console == ConsoleKind::naomi2 ? naomi2 : naomi;
}

const NaomiCore::NameSet& NaomiCore::atomiswaveBIOSNames() {
    static const NameSet names{"bios0.ic23", "bios1.ic23", "fpr-24363.ic48"};
    return names;
}

void NaomiCore::validateBIOSArchive(const fs::path& archive, const NameSet& recognizedNames,
                                    const NaomiCoreRuntimeError& invalidError) {
    const Bytes bytes = FileOperations::real().readFile(archive);
    const std::size_t size = bytes.size();
    auto u16 = [&](std::size_t at) { return std::size_t(bytes[at]) | std::size_t(bytes[at + 1]) << 8; };
    for (std::size_t at = 0; size >= 46 && at <= size - 46;) {
        if (std::memcmp(bytes.data() + at, "PK\1\2", 4) != 0) {
            ++at;
            continue;
        }
        const std::size_t nameLength = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        if (at + 46 + nameLength > size) break;
        const std::string name(reinterpret_cast<const char*>(bytes.data() + at + 46), nameLength);
        if (is_valid_utf8(name) &&
            recognizedNames.count(store_names::ascii_lowercased(store_names::last_path_component(name))))
            return;
        at += 46 + nameLength + extra + comment;
    }
    throw invalidError;
}

void NaomiCore::validateBIOSArchive(const fs::path& archive, ConsoleKind console) {
    validateBIOSArchive(archive, recognizedBIOSNames(console), NaomiCoreRuntimeError::of(boardFor(console).invalid));
}

void NaomiCore::installBIOSIfAvailable(const fs::path& game, ConsoleKind console, const fs::path& dataFolder) {
    install(game, dataFolder, boardFor(console));
}

void NaomiCore::installAtomiswaveBIOSIfAvailable(const fs::path& game, const fs::path& dataFolder) {
    install(game, dataFolder, atomiswaveBoard());
}

void NaomiCore::copyReplacing(const fs::path& source, const fs::path& target) {
    auto& files = FileOperations::real();
    files.createDirectories(target.parent_path());
    files.writeFileAtomically(target, files.readFile(source));
}

void NaomiCore::load(const Bytes& rom, const std::optional<fs::path>& url) {
    if (!url) throw NaomiCoreRuntimeError::unsupportedContent("missing file path");
    const std::string extension = store_names::lowercased_extension(url->filename().string());
    if (extension == "gdi") {
        const auto code = console_kind::naomiGDROMProductCode(*url);
        throw NaomiCoreRuntimeError::originalGDROMRequiresArcadeSet(code.value_or("unknown"));
    }
    if (extension != "zip") throw NaomiCoreRuntimeError::unsupportedContent(url->filename().string());
    const auto directories = DreamcastCore::runtimeDirectories(console_, process_environment());
    DreamcastCore::ensureRuntimeDirectories(directories);
    std::string shortName = store_names::ascii_lowercased(url->filename().string());
    for (auto at = shortName.find(".zip"); at != std::string::npos; at = shortName.find(".zip")) shortName.erase(at, 4);
    if (NaomiArcadeRouting::atomiswaveShortNames().count(shortName))
        installAtomiswaveBIOSIfAvailable(*url, directories.flycastDataDirectory);
    else
        installBIOSIfAvailable(*url, console_, directories.flycastDataDirectory);
    runtime_->load(rom, url);
}

} // namespace vestari
