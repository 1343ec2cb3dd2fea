#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "server/BramblecastClient.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// The BramblecastClientError that f throws (a test failure when it throws none).
template <class F>
BramblecastClientError clientErrorOf(F&& f) {
    try {
        f();
    } catch (const BramblecastClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no BramblecastClientError thrown";
    return BramblecastClientError::invalidResponse();
}

// The detail text of an invalidResolvedProfile error, or the kind's description for the others.
template <class F>
std::string profileErrorOf(F&& f) {
    auto error = clientErrorOf(std::forward<F>(f));
    return error.is(BramblecastClientError::Kind::invalidResolvedProfile) ? error.text() : "<" + error.description() + ">";
}

inline Json gameJSON(std::string id = "7", std::string platform = "nes", std::string format = "nes") {
    return Json{{"id", id}, {"title", "Game " + id}, {"platform", platform}, {"format", format}};
}

inline BramblecastGame makeGame(Json object) { return BramblecastGame::decode(object); }

// Points TMPDIR at a fresh folder so that work folders can be counted and their removal asserted.
class ScopedTemporaryFolder {
public:
    ScopedTemporaryFolder() : env_("TMPDIR", dir_.path().string()) {}
    const std::filesystem::path& path() const { return dir_.path(); }
    // Names in the folder that begin with "Vestari-Bramblecast-".
    std::vector<std::filesystem::path> workFolders() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            if (entry.path().filename().string().rfind("Vestari-Bramblecast-", 0) == 0) out.push_back(entry.path());
        return out;
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

} // namespace vestari::testing
