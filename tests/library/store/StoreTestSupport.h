#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/store/ROMLibraryStore.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// A storage root of its own under a temporary home, and a store over it at a fixed time stamp.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : root_("VESTARI_APP_SUPPORT_DIRECTORY", (home_.path() / "support").string()) {}

    std::filesystem::path root() const { return home_.path() / "support"; }
    std::filesystem::path roms() const { return root() / "ROMs"; }
    std::filesystem::path source(const std::string& name) const { return home_.path() / "picked" / name; }

    std::unique_ptr<ROMLibraryStore> makeStore(FileOperations& operations = FileOperations::real()) {
        auto store = std::make_unique<ROMLibraryStore>(operations);
        store->setUnixTimeSource([] { return std::int64_t{1700000000}; });
        return store;
    }

    ScopedHome home_;
    ScopedEnv root_;
};

// A ZIP archive in memory: (name, content, deflated?) in order.
Bytes make_zip(const std::vector<std::tuple<std::string, std::string, bool>>& entries);

} // namespace vestari::testing
