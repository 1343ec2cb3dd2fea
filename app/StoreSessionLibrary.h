/*
 * Adapts the library store to the session's interface by forwarding calls, keeping no state beyond
 * a reference to it.
 */
#pragma once
#include "library/store/ROMLibraryStore.h"
#include "session/SessionLibrary.h"

namespace vestari {

// The library store as the session's load sees it. Main thread, like the store.
class StoreSessionLibrary final : public SessionLibrary {
public:
    explicit StoreSessionLibrary(ROMLibraryStore& store) : store_(store) {}

    std::filesystem::path fileURL(const ROMItem& item) const override { return store_.fileURL(item); }
    std::vector<std::filesystem::path> mediaURLs(const ROMItem& item) const override { return store_.mediaURLs(item); }
    void releaseRefusedFileURL(const std::filesystem::path& fileURL) override { store_.discardAliasMadeFor(fileURL); }
    void markPlayed(const ROMItem& item) override;
    // Scans the store's items in order and returns a copy of the first match, or nullopt.
    std::optional<ROMItem> item(const UUID& id) const override;

    ROMLibraryStore& store() const { return store_; }

private:
    // Not owned, so the store must outlive this object; VestariApp resets sessionLibrary_ before
    // library_.
    ROMLibraryStore& store_;
};

} // namespace vestari
