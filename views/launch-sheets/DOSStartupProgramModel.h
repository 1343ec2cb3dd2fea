#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/LaunchProfiles.h"
#include "library/model/ROMItem.h"

namespace vestari {

// The ordering and the merge of a DOS game's start-program candidates, and the sheet's selection, without a
// window. Best first: preferred start names anywhere, top-level BAT files, other top-level programs, programs
// in sub-folders, then whatever looks like an installer or a utility.
class DOSStartupProgramModel {
public:
    explicit DOSStartupProgramModel(const ROMItem& item);

    static std::string candidateKindLabel(const std::string& kind);
    static bool isUtilityPath(std::string_view path, std::string_view kind);
    static int candidatePriority(const DOSLaunchCandidate& candidate);
    // Stable: equal candidates keep their order.
    static std::vector<DOSLaunchCandidate> sortedCandidates(std::vector<DOSLaunchCandidate> candidates);
    // The file's path inside the workspace ("SUB/DIR/GAME.EXE"), both standardised; none outside it.
    static std::optional<std::string> workspaceRelativePath(const std::filesystem::path& workspace,
                                                            const std::filesystem::path& file);

    // The existing candidates first, then the discovered ones; first of each lower-cased path wins.
    void loadWorkspaceCandidates(const std::vector<DOSLaunchCandidate>& discovered);

    const ROMItem& item() const { return item_; }
    const std::vector<DOSLaunchCandidate>& availableCandidates() const { return availableCandidates_; }
    const std::optional<std::string>& selectedPath() const { return selectedPath_; }
    void select(std::string path) { selectedPath_ = std::move(path); }
    // The hints as "key: value" lines, keys in code-unit order; empty without a profile.
    std::vector<std::string> keyHintLines() const;

private:
    ROMItem item_;
    std::optional<std::string> selectedPath_;
    std::vector<DOSLaunchCandidate> availableCandidates_;
};

} // namespace vestari
