/*
 * Resolves driver short names to records and prepares the options for running MAME inside the
 * host. A lookup asks the machine backend first and falls back to records built once from two name
 * tables; the first table also decides whether a name belongs to the Model 2 family. Option setup
 * asks the backend again, because a record from the host's tables does not show that the backend
 * knows the system.
 */
#include "mame-host/MAMEDriverLookup.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/StoragePaths.h"

namespace vestari::mame {

// The count is part of the type and is repeated in the header, so adding a name means changing
// both. A count larger than the list would leave empty views at the end, and an empty name would
// then match.
const std::array<std::string_view, 89> k_model2_drivers = {
    "airwlkrs", "bel", "daytona", "daytona93", "daytonagtx", "daytonam", "daytonas", "daytonase", "daytonat",
    "daytonata", "desert", "doa", "doaa", "doaab", "doaae", "doab", "dynabb", "dynabb97", "dynamcop",
    "dynamcopb", "dynamcopc", "dyndeka2", "dyndeka2b", "fvipers", "fvipersb", "gunblade", "hotd", "hotdo",
    "hotdp", "hpyagu98", "indy500", "indy500d", "indy500to", "lastbrnx", "lastbrnxj", "lastbrnxu", "manxtt",
    "manxttc", "manxttdx", "motoraid", "motoraiddx", "overrev", "overrevb", "overrevba", "pltkids",
    "pltkidsa", "powsled", "powsledm", "powsledr", "rascot2", "rchase2", "rchase2a", "schamp", "segawski",
    "sfight", "sgt24h", "skisuprg", "skytargt", "srallyc", "srallycb", "srallycc", "srallycdx", "srallycdxa",
    "stcc", "stcca", "stccb", "stcco", "topskatr", "topskatrj", "topskatru", "topskatruo", "vcop", "vcop2",
    "vcopa", "vf2", "vf2a", "vf2b", "vf2o", "von", "vonj", "vonr", "vonu", "vstriker", "vstrikero",
    "waverunr", "zerogun", "zeroguna", "zerogunaj", "zerogunj",
};

// Being listed here makes a name known but chooses no input layout: raystorm, for example, gets
// the generic mapping.
const std::array<std::string_view, 69> k_fixed_drivers = {
    "primglex", "blandia", "coh1000c", "coh1000t", "coh3002c", "dragnblz", "ejsakura", "ejsakura12",
    "fromanc4", "fromancr", "ftimpcta", "g13knd", "gdarius", "gnbarich", "golgo13", "gunbird", "gunbird2",
    "gunbird2a", "gunbirdj", "gunbirdk", "sngkace", "hgkairak", "hotgm4ev", "hotgmck", "hotgmck3", "hotgmcki",
    "hypreact", "hypreac2", "jgakuen", "jgakuen1", "kikaioh", "mcnpshnt", "mgcldate", "mgcldtex", "mjgtaste",
    "plsmaswd", "psyforce", "psyforcex", "raystorm", "rvschool", "rvschoola", "rvschoolu", "s1945", "s1945ii",
    "s1945iii", "tengaij", "sfex", "sfex2p", "sfex2pu", "sfexj", "sfexp", "shiryu2", "soldivid", "soulclbrjc",
    "srmp4", "srmp7", "starglad", "strider2", "strider2a", "strider2u", "techromn", "techromna", "techromnu",
    "tekken2jc", "tekken3ja", "tektagtc1a", "tektagtjc1", "tgm2", "tgm2p",
};

bool is_model2_driver(std::string_view name) {
    return std::find(k_model2_drivers.begin(), k_model2_drivers.end(), name) != k_model2_drivers.end();
}

namespace {
// The host's own records: named only, no flags (MAME's records would carry them).
const MAMEDriver* hostRecord(std::string_view name) {
    // Built on the first call and never changed afterwards, so the returned pointers stay valid
    // until the program ends. The language makes this initialization safe across threads.
    static const std::deque<MAMEDriver> records = [] {
        std::deque<MAMEDriver> all;
        for (auto n : k_model2_drivers) all.push_back({std::string(n), 0});
        for (auto n : k_fixed_drivers) all.push_back({std::string(n), 0});
        return all;
    }();
    for (const auto& record : records)
        if (record.name == name) return &record;
    return nullptr;
}
} // namespace

const MAMEDriver* find_vestari_driver(const char* name) {
    if (!name || !*name) return nullptr;
    // The backend's record is preferred because it can carry orientation flags; a host record has
    // flags 0 and so always reads as unrotated.
    if (auto backend = mame_machine_backend())
        if (const MAMEDriver* listed = backend->findInDriverList(name)) return listed;
    return hostRecord(name);
}

int rotation_degrees_for_flags(std::uint32_t flags) {
    // In MAME's low three bits, 1 flips X, 2 flips Y and 4 swaps the axes. Both flips make 180,
    // swap with flip X (5) makes 90, and swap with flip Y (6) makes 270. A lone flip or swap is no
    // rotation and gives 0.
    switch (flags & 7) {
    case 3: return 180;
    case 5: return 90;
    case 6: return 270;
    default: return 0;
    }
}

std::string mame_user_folder() { return (VestariStoragePaths::userDataDirectory() / "Vestari" / "MAME").string(); }

void configure_embedded_options(MAMEOptions& options, const MAMEDriver* driver, const std::string& rompath,
                                int secondsToRun) {
    auto backend = mame_machine_backend();
    // A name found only in the host's tables leaves systemName as it was.
    if (driver && backend && backend->findInDriverList(driver->name)) options.systemName = driver->name;
    // Command-line priority keeps settings from lower-priority sources from replacing these.
    constexpr int p = kMAMECommandLinePriority;
    // Configuration files are neither read nor written, so a run depends on the values set here
    // and not on a user's own MAME setup.
    for (auto [name, value] : {std::pair{"readconfig", "0"}, {"writeconfig", "0"}, {"throttle", "1"},
                               {"skip_gameinfo", "1"}, {"drc", "0"}, {"drc_rwx", "0"}, {"drc_use_c", "1"}})
        options.set(name, value, p);
    // Zero or a negative number sets no time limit, and an empty rompath below leaves the option's
    // current value.
    if (secondsToRun > 0) options.set("seconds_to_run", std::to_string(secondsToRun), p);
    if (!rompath.empty()) options.set("rompath", rompath, p);
    // MAME's defaults are relative to the working folder, wherever Halcyra was started: NVRAM and
    // settings would be lost between runs.
    const std::string root = mame_user_folder();
    for (auto [name, folder] : {std::pair{"nvram_directory", "nvram"}, {"cfg_directory", "cfg"},
                                {"snapshot_directory", "snap"}, {"diff_directory", "diff"},
                                {"input_directory", "inp"}, {"comment_directory", "comments"}})
        options.set(name, root + "/" + folder, p);
}

} // namespace vestari::mame
