#include "app/StoreSessionLibrary.h"

#include <exception>

#include "platform/Log.h"

namespace vestari {

void StoreSessionLibrary::markPlayed(const ROMItem& item) {
    try {
        store_.markPlayed(item);
    } catch (const std::exception& error) {
        // The game still runs; only its last-played date is not kept.
        log_line("Halcyra", "library", std::string("could not record the game as played: ") + error.what());
    }
}

std::optional<ROMItem> StoreSessionLibrary::item(const UUID& id) const {
    for (const auto& item : store_.items())
        if (item.id == id) return item;
    return std::nullopt;
}

} // namespace vestari
