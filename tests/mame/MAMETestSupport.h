#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StandInMAMEMachine.h"
#include "TestZipWriter.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "mame-host/MAMERudovidaCore.h"
#include "mame-host/mame_rudovida_embed_probe.h"
#include "support/TestSupport.h"

namespace vestari::mame::testing {

using standin::named;
using standin::write_zip;
using standin::ZipMember;

// A ROM folder, a stand-in machine (or none) and short waits; the runtime is stopped after each test.
class MAMEHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_mame_runtime_timings({2000, 100});
        vsmame_shutdown();
    }
    void TearDown() override {
        vsmame_shutdown();
        set_mame_machine_backend(nullptr);
        set_mame_runtime_timings({});
    }
    // Installs a stand-in whose driver list holds the given records.
    std::shared_ptr<standin::StandInBackend> installStandIn(std::vector<MAMEDriver> drivers = {}) {
        backend_ = std::make_shared<standin::StandInBackend>(std::move(drivers));
        set_mame_machine_backend(backend_);
        return backend_;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string folder() const { return dir_.path().string(); }
    void zip(const std::string& name, const std::vector<std::string>& members) { write_zip(path(name), named(members)); }

    vestari::testing::TempDir dir_;
    std::shared_ptr<standin::StandInBackend> backend_;
};

struct LoadOutcome {
    int status;
    std::string report;
};
inline LoadOutcome load_rom(const std::string& archive, const std::string& folder) {
    char report[2048] = {};
    const int status = vsmame_load_rom(archive.c_str(), folder.c_str(), report, sizeof report);
    return {status, report};
}
inline LoadOutcome load_model2(const std::string& archive, const std::string& folder) {
    char report[2048] = {};
    const int status = vsmame_load_model2_rom(archive.c_str(), folder.c_str(), report, sizeof report);
    return {status, report};
}

// Every member a set's groups ask for (the first accepted name of each).
inline std::vector<std::string> complete(const std::string& shortName) {
    std::vector<std::string> names;
    for (const auto& group : find_supported_set_by_short_name(shortName)->requiredGroups) names.push_back(group.names[0]);
    return names;
}
// The ZN-2 BIOS set's members.
inline const std::vector<std::string> kZN2BIOS = {"m534002c-59.ic353", "cp10.ic652"};

} // namespace vestari::mame::testing
