/*
 * Turns a game's launch profile and the programs found in its workspace into one ranked list with
 * a current choice. The constructor ranks the profile's candidates and sets a first selection; a
 * later merge adds the discovered ones and ranks again through the same sort. Ranking gives each
 * candidate a number from 0 to 4 and breaks ties by natural path order. A selection once made
 * survives a merge, so reloading does not undo a pick. The path and label helpers are static and
 * touch no object state.
 */
#include "views/launch-sheets/DOSStartupProgramModel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "platform/NaturalOrder.h"

namespace vestari {

namespace {

// Compared with a lower-cased file name, so an entry must be lower case to match.
constexpr std::array<std::string_view, 5> preferredStartNames = {"play.bat", "start.bat", "run.bat", "game.bat",
                                                                 "autoexec.bat"};
// Searched as substrings of lower-cased text, so a word also hits inside a longer one: "config"
// matches "reconfig.exe".
constexpr std::array<std::string_view, 11> utilityWords = {"setup", "install", "config", "uninst", "utility", "tsr",
                                                           "mouse", "driver", "sound", "cdrom", "fli.exe"};

// Changes ASCII letters only. Other bytes pass through, so multi-byte UTF-8 names stay intact and
// the result does not depend on the locale.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

// The profile's own entry file takes precedence over the ranking. An item without a profile starts
// with no candidates and no selection.
DOSStartupProgramModel::DOSStartupProgramModel(const ROMItem& item) : item_(item) {
    if (item_.dosLaunchProfile) {
        availableCandidates_ = sortedCandidates(item_.dosLaunchProfile->candidates);
        selectedPath_ = item_.dosLaunchProfile->entryFile;
    }
    if (!selectedPath_ && !availableCandidates_.empty()) selectedPath_ = availableCandidates_.front().path;
}

std::string DOSStartupProgramModel::candidateKindLabel(const std::string& kind) {
    // all_of is true for an empty range, so an empty kind gets the fallback label as well as one
    // made of white space.
    const bool blank = std::all_of(kind.begin(), kind.end(), [](unsigned char c) { return isSpace(c); });
    return blank ? "启动程序" : kind;
}

bool DOSStartupProgramModel::isUtilityPath(std::string_view path, std::string_view kind) {
    std::string text = lowered(path);
    // The space keeps a word from matching across the join: path "SET" with kind "up" gives "set
    // up", which does not contain "setup".
    text += ' ';
    text += lowered(kind);
    return std::any_of(utilityWords.begin(), utilityWords.end(),
                       [&text](std::string_view word) { return text.find(word) != std::string::npos; });
}

// Lower sorts first. PLAY.BAT in any folder gives 0, a top-level LEVEL1.BAT 1, GAME.EXE 2,
// SUB\GAME.EXE 3 and SETUP.EXE 4.
int DOSStartupProgramModel::candidatePriority(const DOSLaunchCandidate& candidate) {
    std::string normalised = candidate.path;
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    const auto slash = normalised.rfind('/');
    const std::string fileName = lowered(slash == std::string::npos ? normalised : normalised.substr(slash + 1));
    // Tested before the utility words, so a preferred name gives 0 even inside a folder called
    // SETUP.
    if (std::find(preferredStartNames.begin(), preferredStartNames.end(), fileName) != preferredStartNames.end())
        return 0;
    const bool utility = isUtilityPath(candidate.path, candidate.kind);
    if (normalised.find('/') != std::string::npos) return utility ? 4 : 3;
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".bat") == 0) return 1;
    return utility ? 4 : 2;
}

std::vector<DOSLaunchCandidate> DOSStartupProgramModel::sortedCandidates(std::vector<DOSLaunchCandidate> candidates) {
    // Sorting indices keeps the strings still while the order is found (a workspace can hold 20,000 programs).
    std::vector<int> priorities(candidates.size());
    std::vector<std::uint32_t> order(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        priorities[i] = candidatePriority(candidates[i]);
        order[i] = static_cast<std::uint32_t>(i);
    }
    // The priorities are worked out beforehand, so a comparison costs two lookups and, on a tie,
    // one path comparison.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (priorities[a] != priorities[b]) return priorities[a] < priorities[b];
        return natural_less(candidates[a].path, candidates[b].path);
    });
    std::vector<DOSLaunchCandidate> sorted;
    sorted.reserve(candidates.size());
    // The candidates are moved out only now, because the comparator reads their paths until the
    // sort ends.
    for (const auto index : order) sorted.push_back(std::move(candidates[index]));
    return sorted;
}

std::optional<std::string> DOSStartupProgramModel::workspaceRelativePath(const std::filesystem::path& workspace,
                                                                         const std::filesystem::path& file) {
    // Textual: a sibling "workspace2" does not begin with "workspace/".
    const std::string folder = workspace.lexically_normal().string();
    // A folder that already ends in a slash, such as the root, gets no second one, which would
    // match nothing.
    const std::string prefix = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    const std::string chosen = file.lexically_normal().string();
    // The workspace folder itself is refused too, since something must follow the prefix. With
    // "/games/ws" the prefix has 10 characters, and "/games/ws/SUB/GAME.EXE" gives "SUB/GAME.EXE".
    if (chosen.size() <= prefix.size() || chosen.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return chosen.substr(prefix.size());
}

void DOSStartupProgramModel::loadWorkspaceCandidates(const std::vector<DOSLaunchCandidate>& discovered) {
    std::vector<DOSLaunchCandidate> merged;
    merged.reserve(availableCandidates_.size() + discovered.size());
    std::unordered_set<std::string> seen;
    seen.reserve(availableCandidates_.size() + discovered.size());
    const auto keep = [&](const DOSLaunchCandidate& candidate) {
        // insert reports true only for a path not seen before. GAME.EXE followed by game.exe
        // leaves one entry, spelled GAME.EXE, so loading the same discoveries twice adds nothing.
        if (seen.insert(lowered(candidate.path)).second) merged.push_back(candidate);
    };
    for (const auto& candidate : availableCandidates_) keep(candidate);
    for (const auto& candidate : discovered) keep(candidate);
    availableCandidates_ = sortedCandidates(std::move(merged));
    // Fills in a choice only where there was none; an earlier one stays even if a better-ranked
    // program has just arrived.
    if (!selectedPath_ && !availableCandidates_.empty()) selectedPath_ = availableCandidates_.front().path;
}

std::vector<std::string> DOSStartupProgramModel::keyHintLines() const {
    std::vector<std::string> lines;
    if (!item_.dosLaunchProfile) return lines;
    // Byte order of UTF-8 is code-point order: the same as code units for every key below U+10000.
    std::vector<std::pair<std::string, std::string>> hints(item_.dosLaunchProfile->keymapHints.begin(),
                                                           item_.dosLaunchProfile->keymapHints.end());
    std::sort(hints.begin(), hints.end());
    for (const auto& [key, value] : hints) lines.push_back(key + ": " + value);
    return lines;
}

} // namespace vestari
