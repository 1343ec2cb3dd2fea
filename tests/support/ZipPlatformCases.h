#pragma once
// Picked ZIP archives and what each one is: the game inside it, or the archive itself as an arcade set. The model's
// decision and the real import run the same table.
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"

namespace vestari::testing {

struct ZipPlatformCase {
    std::string archive;              // the picked file's name
    std::vector<std::string> entries; // in archive order, as MAME's own list names them for the arcade sets
    ConsoleKind console;
    std::string entry; // the entry imported in the archive's place; empty: the archive itself
};

inline const std::vector<ZipPlatformCase>& zip_platform_cases() {
    static const std::vector<ZipPlatformCase> cases = {
        // megaman is also a CPS set's name: the NES game inside decides.
        {"megaman.zip", {"Mega Man (USA).nes"}, ConsoleKind::nes, "Mega Man (USA).nes"},
        {"megaman.zip", {"rcmu_23b.8f", "rcmu_22b.7f", "rcmu_21a.6f", "rcm_01.3a", "rcm_02.4a"}, ConsoleKind::cps, ""},
        {"gunbird.zip",
         {"4.u46", "5.u39", "3.u71", "u14.bin", "u24.bin", "u15.bin", "u25.bin", "u33.bin", "u56.bin", "u64.bin",
          "u3.bin", "3021.u69", "3020.u19"},
         ConsoleKind::mame,
         ""},
        // Sets known only by a prefix of their name.
        {"sf2j.zip",
         {"sf2j30.bin", "sf2j37.bin", "sf2j31.bin", "sf2j38.bin", "sf2j28.bin", "sf2j35.bin", "sf2_29a.bin", "sf2_06.8a"},
         ConsoleKind::cps,
         ""},
        {"kof10th.zip", {"kf10-p1.bin", "kf10-m1.bin", "kf10-v1.bin", "kf10-v2.bin", "kf10-c1a.bin"}, ConsoleKind::neoGeo, ""},
        // strider is a CPS prefix too, but this is no set name.
        {"Strider (USA).zip", {"Strider (USA).md"}, ConsoleKind::md, "Strider (USA).md"},
        {"Strider (USA).zip", {"Strider (USA).bin"}, ConsoleKind::md, "Strider (USA).bin"},
        // A read-me or a scan beside the members says nothing of what the archive is.
        {"megaman.zip", {"README.md", "Mega Man (USA).nes"}, ConsoleKind::nes, "Mega Man (USA).nes"},
        {"Strider (USA).zip", {"Readme.md", "Strider (USA).bin"}, ConsoleKind::md, "Strider (USA).bin"},
        {"sf2j.zip", {"README.md", "sf2j30.bin", "sf2j37.bin", "sf2_06.8a"}, ConsoleKind::cps, ""},
        {"gunbird.zip", {"readme.MD", "4.u46", "5.u39", "u3.bin"}, ConsoleKind::mame, ""},
        // The parent archives of the MAME sets are sets of the same board.
        {"tengai.zip", {"5-u40.bin", "4-u41.bin", "u20.bin", "u22.bin", "u21.bin", "u1.bin", "u3.bin"}, ConsoleKind::mame, ""},
        {"samuraia.zip", {"4-u127.bin", "5-u126.bin", "u14.bin", "u24.bin", "u33.bin", "u4.bin"}, ConsoleKind::mame, ""},
        {"gdarius2.zip", {"e39-07.ic28", "e39-06.ic27", "e39-05.ic25", "e39-01.ic1", "e39-04.ic30"}, ConsoleKind::mame, ""},
        {"soulclbr.zip", {"soc1vera.2l", "soc1verb.2f", "soc1prog0l.4k", "soc1cg0.10n", "soc1wave.8k"}, ConsoleKind::mame, ""},
        {"tekken2.zip", {"tes3verb.2l", "tes1prog0l.6d", "tes1rom0l.6j", "tes1cg0.2m", "tes1wave.8k"}, ConsoleKind::mame, ""},
        {"tekken3.zip", {"tet2vera.2l", "tet1prg0l.4k", "tet1rom0l.6j", "tet1cg0.10n", "tet1wave.8k"}, ConsoleKind::mame, ""},
        {"tektagt.zip", {"teg3verc.2l", "teg3prg0l.4k", "teg3rom0l.6j", "teg3cg0.10n", "teg3wave.8k"}, ConsoleKind::mame, ""},
    };
    return cases;
}

} // namespace vestari::testing
