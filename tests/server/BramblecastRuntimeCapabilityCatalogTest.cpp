/*
 * Checks which runtimes the catalogue reports for a game's platform, and how it reads executable
 * headers to rule out programs for another CPU. Small builders make ELF and Mach-O headers, which
 * go straight into the header checks or are written to temporary folders as cores and programs.
 * The catalogue tests put folders, lookups and a package database into a Catalog::Environment and
 * ask capabilities() for one platform at a time; an empty list means that nothing is advertised.
 * Other tests take Environment::current() and, where needed, change environment variables, so that
 * the real lookups are used.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "platform/Digest.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "server/BramblecastClient.h"
#include "server/BramblecastRuntimeCapabilityCatalog.h"
#include "server/ServerTestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;
using Catalog = BramblecastRuntimeCapabilityCatalog;

namespace {

// A 64-byte ELF header: class, byte order, type and machine as given.
Bytes elfHeader(std::uint16_t machine, std::uint8_t elfClass = 2, std::uint16_t type = 3, std::uint8_t order = 1) {
    // The defaults describe a 64-bit little-endian shared object. Bytes beyond the fields set here
    // stay zero, so a check can rest on nothing but the identification bytes, the type and the
    // machine.
    Bytes b(64, 0);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = elfClass, b[5] = order, b[6] = 1;
    // Writes a 16-bit field in the byte order the header announces: machine 183 (0xB7) at 18
    // becomes B7 00 for order 1 and 00 B7 for order 2.
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        if (order == 1) b[at] = v & 0xFF, b[at + 1] = v >> 8;
        else b[at] = v >> 8, b[at + 1] = v & 0xFF;
    };
    put16(16, type);
    put16(18, machine);
    return b;
}

// The two ELF machine numbers, 183 for AArch64 and 62 for x86-64, swap roles with the build
// target, so the tests have a matching and a foreign CPU on both.
constexpr std::uint16_t kThisMachine =
#if defined(__aarch64__)
    183;
constexpr std::uint16_t kOtherMachine = 62;
#else
    62;
constexpr std::uint16_t kOtherMachine = 183;
#endif

// Takes the bytes from the top down when `big`, otherwise from the bottom up: 0xFEEDFACF is
// written FE ED FA CF or CF FA ED FE.
void put32(Bytes& b, std::size_t at, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
}

// A thin Mach-O header (magic written in the file's byte order).
Bytes thin(std::uint32_t cpu, bool big, bool is64 = true) {
    // Room for the 64-bit header; the shorter 32-bit form differs here in its magic alone and
    // keeps the same length. The CPU type follows the magic at offset 4 in both.
    Bytes b(32, 0);
    put32(b, 0, is64 ? 0xFEEDFACF : 0xFEEDFACE, big);
    put32(b, 4, cpu, big);
    return b;
}

// A universal header with the given CPU types, entry size 20 (or 32 for the 64-bit form).
Bytes fat(const std::vector<std::uint32_t>& cpus, bool big, bool wide = false, std::optional<std::uint32_t> count = {}) {
    // Entries start after the 8-byte header and each begins with its CPU type. Two narrow entries
    // lie at 8 and 28 and make 48 bytes; two wide ones lie at 8 and 40 and make 72.
    const std::size_t entry = wide ? 32 : 20;
    Bytes b(8 + entry * cpus.size(), 0);
    put32(b, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, big);
    // `count` lets a header announce another number of entries than it carries.
    put32(b, 4, count.value_or(static_cast<std::uint32_t>(cpus.size())), big);
    for (std::size_t k = 0; k < cpus.size(); ++k) put32(b, 8 + k * entry, cpus[k], big);
    return b;
}

// Creates missing parent folders first, so a test can name a nested path at once. The mode is set
// after writing, so the file has its executable bit whatever the umask.
void makeExecutable(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    write_file(file, bytes);
    ::chmod(file.c_str(), 0755);
}

// Platform is the one thing that varies, so a difference in the result comes from it.
BramblecastGame gameOn(const std::string& platform) { return makeGame(gameJSON("1", platform, "bin")); }

} // namespace

TEST(BramblecastExecutableImage, MachOTable) {
    const std::uint32_t arm64 = Catalog::arm64CPUType, x86_64 = 0x01000007;
    struct Case {
        const char* name;
        Bytes head;
        bool supported;
    };
    // The CPU type has to be read in the byte order that the magic shows. Announcing 33 or no
    // entries is refused although a matching arm64 entry lies right behind the header, so the
    // count is judged before the entries. The announced second entry that is not there must end as
    // false, not as a read past the end. Seven bytes hold the whole magic but lack the last byte
    // of the CPU type.
    const std::vector<Case> cases = {
        {"thin 64 little-endian", thin(arm64, false), true},
        {"thin 64 big-endian", thin(arm64, true), true},
        {"thin 32 little-endian", thin(arm64, false, false), true},
        {"thin x86-64 only", thin(x86_64, false), false},
        {"fat both, big-endian", fat({x86_64, arm64}, true), true},
        {"fat both, little-endian", fat({x86_64, arm64}, false), true},
        {"fat 64-bit entries", fat({x86_64, arm64}, true, true), true},
        {"fat x86-64 only", fat({x86_64}, true), false},
        {"fat announcing 33", fat({arm64}, true, false, 33), false},
        {"fat announcing none", fat({arm64}, true, false, 0), false},
        {"fat entry beyond the bytes read", fat({x86_64}, true, false, 2), false},
        {"seven bytes", Bytes{0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0, 0}, false},
        {"empty", {}, false},
        {"an ELF file", elfHeader(183), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Catalog::machOImageSupportsCPUType(c.head, arm64), c.supported) << c.name;
}

TEST(BramblecastExecutableImage, ELFTableAndFiles) {
    struct Case {
        const char* name;
        Bytes head;
        bool supported;
    };
    const Bytes header = elfHeader(kThisMachine);
    // Types 2 and 3 can be loaded or run, type 1 is a mere object file. The big-endian header
    // passes because its fields are read in their own order. The truncated case keeps 19 bytes:
    // the machine field occupies bytes 18 and 19, so half of it is missing.
    const std::vector<Case> cases = {
        {"shared object for this CPU", elfHeader(kThisMachine), true},
        {"executable for this CPU", elfHeader(kThisMachine, 2, 2), true},
        {"for the other CPU", elfHeader(kOtherMachine), false},
        {"32-bit", elfHeader(kThisMachine, 1), false},
        {"relocatable object", elfHeader(kThisMachine, 2, 1), false},
        {"big-endian header", elfHeader(kThisMachine, 2, 3, 2), true},
        {"Mach-O", thin(Catalog::arm64CPUType, false), false},
        {"truncated", Bytes(header.begin(), header.begin() + 19), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Catalog::elfImageSupportsMachine(c.head, kThisMachine), c.supported) << c.name;

    TempDir dir;
    write_file(dir / "core.so", elfHeader(kThisMachine));
    // A file shorter than the header, an empty one and a missing one all answer false instead of
    // throwing.
    write_file(dir / "short", Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1});
    write_file(dir / "empty", Bytes{});
    EXPECT_TRUE(Catalog::supportsCurrentArchitecture(dir / "core.so"));
    EXPECT_FALSE(Catalog::supportsCurrentArchitecture(dir / "short"));
    EXPECT_FALSE(Catalog::supportsCurrentArchitecture(dir / "empty"));
    EXPECT_FALSE(Catalog::supportsCurrentArchitecture(dir / "missing"));
    // The running test program is by nature built for this CPU, and the path is a link, so links
    // are followed.
    EXPECT_TRUE(Catalog::supportsCurrentArchitecture("/proc/self/exe"));
}

TEST(BramblecastRuntimeCatalog, LibretroCoresFromTheCoreFolders) {
    TempDir dir;
    const fs::path cores = dir / "cores", system = dir / "system", outside = dir / "outside";
    // The extra byte at the end leaves the header valid but gives the two images different hashes,
    // so the expected hash shows which file was read.
    Bytes mgba = elfHeader(kThisMachine);
    mgba.push_back(1);
    Bytes other = elfHeader(kThisMachine);
    other.push_back(2);
    makeExecutable(cores / "mgba_libretro.so", mgba);
    makeExecutable(cores / "real/snes.so", other);
    fs::create_symlink("real/snes.so", cores / "snes9x_libretro.so");       // a link inside: fine
    makeExecutable(outside / "nestopia_libretro.so", other);
    fs::create_symlink(outside / "nestopia_libretro.so", cores / "nestopia_libretro.so"); // a link out: refused
    makeExecutable(system / "nestopia_libretro.so", other);                  // ... with no fall-back further on
    makeExecutable(system / "pcsx_rearmed_libretro.so", other);              // only in the second folder
    makeExecutable(cores / "mednafen_saturn_libretro.so", elfHeader(kOtherMachine));
    makeExecutable(cores / "opera_libretro.so", thin(Catalog::arm64CPUType, false));

    Catalog::Environment env;
    // The order counts: the first folder is searched before the second, and a refused file in the
    // first ends the search.
    env.coreDirectories = {cores, system};
    auto only = [&](const std::string& platform) { return Catalog::capabilities(gameOn(platform), env); };

    for (const char* platform : {"gb", "gbc", "gba"}) {
        auto list = only(platform);
        ASSERT_EQ(list.size(), 1u) << platform;
        // Three platforms share one core. A libretro core carries no version; its id and the hash
        // of its file identify it.
        EXPECT_EQ(list[0], (BramblecastRuntimeCapability{"libretro", std::nullopt, std::nullopt, "mgba", sha256_hex(mgba)}));
    }
    auto snes = only("snes");
    ASSERT_EQ(snes.size(), 1u);
    EXPECT_EQ(snes[0].coreId, "snes9x");
    // The hash is that of the file behind the link.
    EXPECT_EQ(snes[0].coreSha256, sha256_hex(other));
    EXPECT_TRUE(only("nes").empty());
    auto ps1 = only("ps1");
    ASSERT_EQ(ps1.size(), 1u);
    // The reported id has a hyphen where the file name has an underscore, so it is not cut
    // straight from the name.
    EXPECT_EQ(ps1[0].coreId, "pcsx-rearmed");
    EXPECT_TRUE(only("saturn").empty()); // another CPU
    EXPECT_TRUE(only("3do").empty());    // not an ELF image
    EXPECT_TRUE(only("md").empty());     // no such file anywhere
    // A platform without a core, even an unknown one, gives an empty list and no exception.
    for (const char* platform : {"nds", "3ds", "virtualboy", "no such platform"}) EXPECT_TRUE(only(platform).empty()) << platform;
}

TEST(BramblecastRuntimeCatalog, ExternalProgramsMAMEAndModel3) {
    TempDir dir;
    const fs::path bin = dir / "usr/games";
    makeExecutable(bin / "flycast", elfHeader(kThisMachine));
    makeExecutable(bin / "dosbox", elfHeader(kThisMachine));
    makeExecutable(bin / "PPSSPPSDL", elfHeader(kOtherMachine));
    makeExecutable(bin / "supermodel", elfHeader(kThisMachine));
    makeExecutable(bin / "ringhost", elfHeader(kThisMachine));
    makeExecutable(dir / "Halcyra", elfHeader(kThisMachine));
    fs::create_directories(dir / "dpkg/info");
    // The version is found in two steps: a .list file that names the program's path gives the
    // package, and that package's paragraph in the status file gives the version.
    write_file(dir / "dpkg/info/flycast.list", "/.\n/usr\n" + (bin / "flycast").string() + "\n");
    write_file(dir / "dpkg/info/dosbox:amd64.list", (bin / "dosbox").string() + "\n");
    write_file(dir / "dpkg/status", "Package: flycast\nStatus: install ok installed\nVersion: 2.1+dfsg-1\n\n"
                                    "Package: dosbox\nStatus: deinstall ok config-files\nVersion: 0.74\n");

    // Both lookups below read this map. Its keys are the names asked for: a program's name on PATH
    // or, when it has none, its bundle name, hence "PPSSPPSDL.app".
    std::map<std::string, fs::path> programs = {{"flycast", bin / "flycast"},   {"dosbox-staging", bin / "dosbox"},
                                                {"PPSSPPSDL.app", bin / "PPSSPPSDL"}, {"supermodel", bin / "supermodel"},
                                                {"ringhost", bin / "ringhost"}}; // on PATH: not the session's runtime
    Catalog::Environment env;
    env.executable = dir / "Halcyra";
    env.packageDatabase = dir / "dpkg";
    env.findProgram = [&](std::string_view, std::string_view name) -> std::optional<fs::path> {
        auto it = programs.find(std::string(name));
        if (it == programs.end()) return std::nullopt;
        return it->second;
    };
    env.locateProgram = [&](const ExternalProgram& program) -> std::optional<fs::path> {
        auto it = programs.find(program.pathName.value_or(program.bundleName));
        if (it == programs.end()) return std::nullopt;
        return it->second;
    };
    // Holds `env` by reference, so the changes made to it further down count for later calls.
    auto only = [&](const std::string& platform) { return Catalog::capabilities(gameOn(platform), env); };

    for (const char* platform : {"dreamcast", "naomi", "naomi2"}) {
        auto list = only(platform);
        ASSERT_EQ(list.size(), 1u) << platform;
        EXPECT_EQ(list[0], (BramblecastRuntimeCapability{"flycast", "2.1+dfsg-1", std::nullopt, std::nullopt, std::nullopt}));
    }
    EXPECT_TRUE(only("dos").empty());      // its package is no longer installed: no version
    EXPECT_TRUE(only("psp").empty());      // another CPU
    EXPECT_TRUE(only("gamecube").empty()); // not found
    EXPECT_TRUE(only("32x").empty());

    // Model 3 names its own version; the runtime is the one the host session would start.
    EXPECT_TRUE(only("model3").empty()); // no lookup given
    // The programs map has held supermodel and ringhost all along without effect; this lookup
    // alone decides. No package lists supermodel, so the version expected below cannot come from
    // the database.
    env.locateModel3Runtime = [&]() -> std::variant<Model3RuntimeLocation, Model3RuntimeMissing> {
        return Model3RuntimeLocation{bin / "supermodel", bin / "ringhost", dir / "usr"};
    };
    auto model3 = only("model3");
    ASSERT_EQ(model3.size(), 1u);
    EXPECT_EQ(model3[0].runtimeHeaderValue(), "supermodel-0.3a-WIP");
    // The files still exist, yet the lookup's answer "missing" is enough to withdraw the entry.
    env.locateModel3Runtime = [&]() -> std::variant<Model3RuntimeLocation, Model3RuntimeMissing> {
        return Model3RuntimeMissing{(bin / "ringhost").string()};
    };
    EXPECT_TRUE(only("model3").empty());

    // MAME only when this build carries the MAME host, and its image is for this CPU.
    EXPECT_TRUE(only("mame").empty());
    env.hasLinkedMAME = true;
    // model2 is served by MAME as well, and the entry carries a fixed version without any package
    // behind it.
    auto mame = only("model2");
    ASSERT_EQ(mame.size(), 1u);
    EXPECT_EQ(mame[0], (BramblecastRuntimeCapability{"mame", "0.287", "mame-0.287", std::nullopt, std::nullopt}));
    // Replaces the program named in env.executable by a script. Without an ELF header it fails the
    // CPU check, so MAME goes although hasLinkedMAME is still true.
    write_file(dir / "Halcyra", std::string("#!/bin/sh\n"));
    EXPECT_TRUE(only("mame").empty());
}

TEST(BramblecastRuntimeCatalog, ThisProcessReadsItsOwnFiles) {
    auto env = Catalog::Environment::current();
    ASSERT_TRUE(env.executable);
    EXPECT_EQ(*env.executable, fs::read_symlink("/proc/self/exe"));
    ASSERT_EQ(env.coreDirectories.size(), 2u);
    EXPECT_EQ(env.coreDirectories[0], executable_directory() / "cores");

    // The NES core the loader would open is the one reported, hash and all.
    std::optional<fs::path> core;
    // Takes the first folder that has the file and resolves links, which is the order and the path
    // the catalogue has to arrive at by itself.
    for (const auto& folder : env.coreDirectories)
        if (!core && fs::exists(folder / "nestopia_libretro.so")) core = fs::canonical(folder / "nestopia_libretro.so");
    ASSERT_TRUE(core) << "no Nestopia core on this machine (tools/install-deps installs libretro-nestopia)";
    // Called without an environment, so the catalogue has to use this process's own folders.
    auto list = Catalog::capabilities(gameOn("nes"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].coreSha256, BramblecastClient::sha256Hex(*core));
}

// The catalogue advertises Model 3 exactly when the host session's own lookup finds a runtime it can start:
// a "supermodel" on PATH is not one.
TEST(BramblecastRuntimeCatalog, Model3FollowsTheHostSessionLookup) {
    TempDir dir;
    const fs::path tree = dir / "Supermodel";
    const Bytes image = elfHeader(kThisMachine);
    makeExecutable(tree / "bin/supermodel", image);
    makeExecutable(tree / "bin/ringhost", image);
    makeExecutable(dir / "path/supermodel", image);
    makeExecutable(dir / "path/ringhost", image);
    makeExecutable(dir / "other/ringhost", image);
    // The test folder comes first, so its supermodel and ringhost would win any search of PATH;
    // the old entries stay behind it.
    vestari::testing::ScopedEnv path("PATH", (dir / "path").string() + ":" + env_value("PATH").value_or("/usr/bin"));

    struct Case {
        const char* label;
        std::optional<std::string> solo, linked;
        bool advertised;
    };
    const Case cases[] = {
        {"no variable, no bundle beside the executable, one on PATH", std::nullopt, std::nullopt, false},
        {"empty variable counts as none", std::string(), std::nullopt, false},
        {"the variable's tree", (tree / "bin/supermodel").string(), std::nullopt, true},
        {"ringhost from its own variable", (tree / "bin/supermodel").string(), (dir / "other/ringhost").string(), true},
        {"ringhost variable naming nothing", (tree / "bin/supermodel").string(), (dir / "none/ringhost").string(), false},
        {"variable naming nothing", (dir / "none/supermodel").string(), std::nullopt, false},
        {"relative path", std::string("Supermodel/bin/supermodel"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        vestari::testing::ScopedEnv solo("VESTARI_MODEL3_HOST_EXECUTABLE", c.solo);
        vestari::testing::ScopedEnv linked("VESTARI_MODEL3_LINKED_HOST_EXECUTABLE", c.linked);
        // With its own variable set, ringhost is taken out of the tree, so the fourth case can
        // succeed through that variable alone. It is put back at the end of the round for the
        // cases that follow.
        if (c.linked) fs::remove(tree / "bin/ringhost");
        // The environment is built inside the loop, after the variables of the case are set.
        const auto list = Catalog::capabilities(gameOn("model3"), Catalog::Environment::current());
        EXPECT_EQ(list.size(), c.advertised ? 1u : 0u) << c.label;
        if (c.linked) makeExecutable(tree / "bin/ringhost", image);
    }
}

namespace {

// The catalogue asks the cores' own lookup: Debian's "dosbox" 0.74 on PATH is not DOSBox Staging, and ares, PPSSPP
// and Dolphin are never taken from PATH (Debian's ares has no settings-file option; stock PPSSPP and Dolphin builds
// write no hand-off frames).
TEST(BramblecastRuntimeCatalog, OutsideApplicationsFollowTheCoresLookup) {
    TempDir dir;
    const fs::path path = dir / "path";
    const Bytes image = elfHeader(kThisMachine);
    for (const char* name : {"dosbox", "ares", "PPSSPPSDL", "dolphin-emu-nogui"}) makeExecutable(path / name, image);
    const fs::path bundle = dir / "apps/PPSSPPSDL.app";
    const fs::path dolphin = dir / "apps/dolphin-emu-nogui";
    makeExecutable(bundle / "Contents/MacOS/PPSSPPSDL", image);
    makeExecutable(dolphin, image);
    std::string list, status;
    int n = 0;
    for (const fs::path& file : {path / "dosbox", path / "ares", path / "PPSSPPSDL", path / "dolphin-emu-nogui",
                                 path / "dosbox-staging", bundle / "Contents/MacOS/PPSSPPSDL", dolphin}) {
        // Each file gets a package of its own whose version is folder name plus file name, so the
        // version tells which file was picked: path/dosbox-staging gives "path-dosbox-staging".
        // The list already names that file, which is created later.
        const std::string package = "pkg" + std::to_string(n++);
        write_file(dir / ("dpkg/info/" + package + ".list"), file.string() + "\n");
        status += "Package: " + package + "\nStatus: install ok installed\nVersion: " +
                  file.parent_path().filename().string() + "-" + file.filename().string() + "\n\n";
    }
    write_file(dir / "dpkg/status", status);
    // PATH is replaced, not extended, so programs installed on the machine cannot be found.
    vestari::testing::ScopedEnv pathVariable("PATH", path.string());
    auto env = Catalog::Environment::current();
    env.packageDatabase = dir / "dpkg";
    // Asks the catalogue afresh at each call and puts id and version in one string, or "none" for
    // an empty list.
    auto version = [&](const std::string& platform) -> std::string {
        auto found = Catalog::capabilities(gameOn(platform), env);
        return found.empty() ? "none" : found[0].id + " " + found[0].version.value_or("?");
    };

    {
        // Clears the four variables for this block, so settings of the machine running the test
        // cannot supply a program.
        vestari::testing::ScopedEnv dosbox("VESTARI_DOSBOX_STAGING_APP", std::nullopt);
        vestari::testing::ScopedEnv ppsspp("VESTARI_PPSSPP_HOST_APP", std::nullopt);
        vestari::testing::ScopedEnv dolphinApp("VESTARI_DOLPHIN_HOST_APP", std::nullopt);
        vestari::testing::ScopedEnv ares("VESTARI_ARES_APP", std::nullopt);
        EXPECT_EQ(version("dos"), "none");
        EXPECT_EQ(version("psp"), "none");
        EXPECT_EQ(version("gamecube"), "none");
        EXPECT_EQ(version("32x"), "none"); // Debian's ares cannot take the generated settings
        // The same `env` finds the new file at the next call, so the search is made per call and
        // not when `env` is built.
        makeExecutable(path / "dosbox-staging", image);
        EXPECT_EQ(version("dos"), "dosbox-staging path-dosbox-staging");
    }
    // One variable names a bundle folder, and the program is found inside it under Contents/MacOS;
    // the other names the program file itself. The copies on PATH are still there, and the
    // versions show they were not picked.
    vestari::testing::ScopedEnv ppsspp("VESTARI_PPSSPP_HOST_APP", bundle.string());
    vestari::testing::ScopedEnv dolphinApp("VESTARI_DOLPHIN_HOST_APP", dolphin.string());
    EXPECT_EQ(version("psp"), "ppsspp MacOS-PPSSPPSDL");
    EXPECT_EQ(version("gamecube"), "dolphin apps-dolphin-emu-nogui");
}

} // namespace
