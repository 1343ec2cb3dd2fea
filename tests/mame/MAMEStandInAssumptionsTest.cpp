// What the stand-in machine assumes of MAME, checked against Debian's mame: it opens archives by their
// lower-case set names only (so our links are what it finds), it finds a merged clone's parent members in
// the clone's archive and a duplicated member by its name, and it says "NOT FOUND" and "INCORRECT" (and, when
// running, "WRONG" and "Required files") in the lines the output digest sorts on. The fixture archives hold
// members named as MAME's ROMs with other contents, so every member MAME finds is reported as incorrect and
// every one it does not find as not found.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "MAMETestSupport.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace vestari;
using namespace vestari::mame;
using namespace vestari::mame::testing;

namespace {

const fs::path kMAME = "/usr/games/mame";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct MAMERun {
    int status = -1;
    std::string output; // standard output, then standard error
};

class MAMEStandInAssumptions : public MAMEHostTest {
protected:
    void SetUp() override {
        MAMEHostTest::SetUp();
        ASSERT_EQ(::access(kMAME.c_str(), X_OK), 0) << "tools/install-deps installs mame";
        fs::create_directories(home_.path() / "ini");
    }
    // Debian's mame over a ROM folder, with its settings and writable folders kept in a temporary home.
    MAMERun mame(std::vector<std::string> arguments, const std::string& rompath) {
        ProcessOptions options;
        options.executable = kMAME;
        options.arguments = {"-noreadconfig", "-inipath", (home_.path() / "ini").string(), "-rompath", rompath};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = std::map<std::string, std::string>{{"HOME", home_.path().string()},
                                                                 {"PATH", "/usr/bin:/bin"},
                                                                 {"SDL_AUDIODRIVER", "dummy"},
                                                                 {"SDL_VIDEODRIVER", "dummy"}};
        options.workingDirectory = home_.path();
        const fs::path out = home_.path() / "out.txt", err = home_.path() / "err.txt";
        fs::remove(out);
        fs::remove(err);
        options.stdoutPath = out;
        options.stderrPath = err;
        auto child = ChildProcess::spawn(options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (child->isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (child->isRunning()) {
            child->terminate(std::chrono::milliseconds(500));
            ADD_FAILURE() << "mame did not end";
        }
        MAMERun run;
        run.status = child->exitStatus().value_or(-1);
        run.output = vestari::testing::read_text(out) + vestari::testing::read_text(err);
        return run;
    }
    // "rvschool    : jst-05m.3h (4194304 bytes) - INCORRECT LENGTH: 11 bytes" -> "INCORRECT LENGTH: 11 bytes".
    static std::map<std::string, std::string> verdicts(const std::string& output, const std::string& set) {
        std::map<std::string, std::string> out;
        const std::regex line("^" + set + " +: (\\S+) \\(\\d+ bytes\\) - (.*)$");
        for (const auto& text : lines(output)) {
            std::smatch m;
            if (std::regex_match(text, m, line)) out[m[1]] = m[2];
        }
        return out;
    }
    // The attributes of one <machine> element of -listxml, and the names of its roms and device references.
    struct Machine {
        std::map<std::string, std::string> attributes;
        std::vector<std::string> roms, devices;
    };
    static std::map<std::string, Machine> machines(const std::string& xml) {
        std::map<std::string, Machine> out;
        Machine* current = nullptr;
        const std::regex attribute("(\\w+)=\"([^\"]*)\"");
        for (const auto& text : lines(xml)) {
            const auto at = text.find_first_not_of('\t');
            if (at == std::string::npos) continue;
            const std::string element = text.substr(at);
            std::map<std::string, std::string> attrs;
            for (std::sregex_iterator it(element.begin(), element.end(), attribute), end; it != end; ++it)
                attrs[(*it)[1]] = (*it)[2];
            if (element.rfind("<machine ", 0) == 0) {
                current = &out[attrs["name"]];
                current->attributes = attrs;
            } else if (current && element.rfind("<rom ", 0) == 0) {
                current->roms.push_back(attrs["name"]);
            } else if (current && element.rfind("<device_ref ", 0) == 0) {
                current->devices.push_back(attrs["name"]);
            }
        }
        return out;
    }
    void rivalSchoolsAsImported() {
        zip("RVSCHOOL.ZIP", complete("rvschool"));
        zip("coh3002c.zip", {"m534002c-59.ic353", "cp10.ic652"});
        zip("qsound.zip", {"dl-1425.bin"});
    }

    vestari::testing::TempDir home_;
};

// MAME looks for "rvschool.zip" and "qsound_hle.zip": the user's RVSCHOOL.ZIP and qsound.zip are not found
// until the load has linked those names, and then every member of them is.
TEST_F(MAMEStandInAssumptions, archivesAreFoundByTheirLowerCaseNamesThroughOurLinks) {
    rivalSchoolsAsImported();
    MAMERun run = mame({"-verifyroms", "rvschool"}, folder());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("romset \"rvschool\" not found!"), std::string::npos) << run.output;

    installStandIn();
    const auto outcome = load_rom(path("RVSCHOOL.ZIP"), folder());
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    run = mame({"-verifyroms", "rvschool"}, folder());
    const auto found = verdicts(run.output, "rvschool");
    ASSERT_FALSE(found.empty()) << run.output;
    std::vector<std::string> ours = complete("rvschool");
    ours.insert(ours.end(), {"m534002c-59.ic353", "cp10.ic652", "dl-1425.bin"});
    for (const auto& member : ours) {
        ASSERT_TRUE(found.count(member)) << member << "\n" << run.output;
        EXPECT_EQ(found.at(member).rfind("INCORRECT", 0), 0u) << member << ": " << found.at(member);
    }
    EXPECT_NE(run.output.find("romset rvschool [coh3002c] is bad"), std::string::npos) << run.output;

    // Without the link to qsound.zip, the device's member is looked for in qsound_hle.zip alone.
    fs::remove(dir_ / "qsound_hle.zip");
    run = mame({"-verifyroms", "rvschool"}, folder());
    EXPECT_EQ(verdicts(run.output, "rvschool")["dl-1425.bin"], "NOT FOUND (qsound_hle)") << run.output;
}

// The parents, BIOS and devices the stand-in is told to open are the ones MAME's own list names, and the
// catalogue's members are MAME's ROM names.
TEST_F(MAMEStandInAssumptions, theListNamesTheParentBIOSAndDeviceArchivesTheStandInOpens) {
    const MAMERun run = mame({"-listxml", "rvschoolu", "rvschool", "tengaij", "soldivid"}, folder());
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 2000);
    const auto list = machines(run.output);
    ASSERT_TRUE(list.count("rvschoolu") && list.count("rvschool") && list.count("tengaij") && list.count("soldivid"));
    EXPECT_EQ(list.at("rvschoolu").attributes.at("cloneof"), "rvschool");
    EXPECT_EQ(mame_parent_archive("rvschoolu"), "rvschool.zip");
    EXPECT_EQ(list.at("rvschool").attributes.at("romof"), "coh3002c");
    EXPECT_EQ(list.at("rvschool").attributes.count("cloneof"), 0u);
    EXPECT_EQ(list.at("tengaij").attributes.at("cloneof"), "tengai");
    const auto& devices = list.at("rvschool").devices;
    EXPECT_NE(std::find(devices.begin(), devices.end(), "qsound_hle"), devices.end());
    ASSERT_TRUE(list.count("qsound_hle"));
    EXPECT_EQ(list.at("qsound_hle").roms, std::vector<std::string>{"dl-1425.bin"});

    // What the catalogue asks of rvschool: coh3002c.zip and qsound_hle.zip (or qsound.zip) beside it.
    const auto* set = find_supported_set_by_short_name("rvschool");
    std::vector<std::string> archives;
    for (const auto& bios : set->biosSets) archives.push_back(bios.zipName + "|" + bios.alternateZipName);
    EXPECT_EQ(archives, (std::vector<std::string>{"coh3002c.zip|", "qsound_hle.zip|qsound.zip"}));

    for (const std::string shortName : {"rvschool", "rvschoolu", "tengaij", "soldivid"}) {
        const auto& roms = list.at(shortName).roms;
        for (const auto& group : find_supported_set_by_short_name(shortName)->requiredGroups) {
            const bool listed = std::any_of(group.names.begin(), group.names.end(), [&](const std::string& name) {
                return std::find(roms.begin(), roms.end(), name) != roms.end();
            });
            EXPECT_TRUE(listed) << shortName << ": " << group.label;
        }
    }
}

// The merged tengaij archive carries its parent's members and the Sol Divide copy carries sound.u32 beside
// sound.bin: MAME finds both by name where the user's own archives leave them missing.
TEST_F(MAMEStandInAssumptions, mergedAndDuplicatedSetsAreFoundByName) {
    installStandIn();
    std::vector<std::string> parent;
    for (const auto& g : find_supported_set_by_short_name("tengaij")->biosSets[0].requiredGroups)
        parent.push_back(g.label);
    zip("tengaij.zip", complete("tengaij"));
    zip("tengai.zip", parent);
    auto sol = complete("soldivid");
    std::replace(sol.begin(), sol.end(), std::string("sound.u32"), std::string("sound.bin"));
    zip("soldivid.zip", sol);

    // The user's archives in a folder of their own, as imported.
    const fs::path imported = dir_ / "imported";
    fs::create_directories(imported);
    fs::copy_file(dir_ / "tengaij.zip", imported / "tengaij.zip");
    fs::copy_file(dir_ / "soldivid.zip", imported / "soldivid.zip");
    auto tengaij = verdicts(mame({"-verifyroms", "tengaij"}, imported.string()).output, "tengaij");
    auto soldivid = verdicts(mame({"-verifyroms", "soldivid"}, imported.string()).output, "soldivid");
    // The parent's members tengaij uses are looked for in tengai.zip, which the user's folder lacks.
    std::vector<std::string> fromParent;
    for (const auto& [member, verdict] : tengaij)
        if (std::find(parent.begin(), parent.end(), member) != parent.end()) {
            fromParent.push_back(member);
            EXPECT_EQ(verdict, "NOT FOUND (tengai)") << member;
        }
    EXPECT_GE(fromParent.size(), 5u);
    EXPECT_EQ(soldivid["sound.u32"], "NOT FOUND");

    ASSERT_EQ(load_rom(path("tengaij.zip"), folder()).status, 0);
    tengaij = verdicts(mame({"-verifyroms", "tengaij"}, path(".vestari-runtime")).output, "tengaij");
    ASSERT_FALSE(tengaij.empty());
    for (const auto& [member, verdict] : tengaij) {
        if (verdict.rfind("NOT FOUND - NO GOOD DUMP KNOWN", 0) == 0) continue;
        EXPECT_EQ(verdict.rfind("INCORRECT", 0), 0u) << member << ": " << verdict;
    }
    for (const auto& member : fromParent) EXPECT_TRUE(tengaij.count(member)) << member;

    fs::remove_all(dir_ / ".vestari-runtime");
    ASSERT_EQ(load_rom(path("soldivid.zip"), folder()).status, 0);
    soldivid = verdicts(mame({"-verifyroms", "soldivid"}, path(".vestari-runtime")).output, "soldivid");
    ASSERT_TRUE(soldivid.count("sound.u32"));
    EXPECT_EQ(soldivid["sound.u32"].rfind("INCORRECT", 0), 0u) << soldivid["sound.u32"];
}

// A run over incomplete sets ends with MAME's missing-files status, and the digest keeps MAME's own error
// lines (not the CRC detail lines under them, nor the sound driver's chatter), ending with the fatal one.
TEST_F(MAMEStandInAssumptions, theDigestSortsOnTheWordsMAMEPrints) {
    rivalSchoolsAsImported();
    installStandIn();
    ASSERT_EQ(load_rom(path("RVSCHOOL.ZIP"), folder()).status, 0);
    vsmame_shutdown();
    // The linked archive loses its banked ROMs after the load.
    auto members = complete("rvschool");
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const std::string& name) { return name.find("m.") == 6; }),
                  members.end());
    zip("RVSCHOOL.ZIP", members);
    const MAMERun run = mame({"rvschool", "-video", "none", "-sound", "none", "-seconds_to_run", "1"}, folder());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("jste_04.2h WRONG LENGTH"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("jst-06m.4h NOT FOUND (tried in rvschool coh3002c)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("EXPECTED: CRC("), std::string::npos) << run.output;

    // The digest reads the first 1,535 bytes of what is retained: six error lines from there, never the
    // "EXPECTED:"/"FOUND:" lines beneath them nor the sound library's complaint.
    const std::string digest = DigestRuntimeOutput(run.output, folder(), home_.path().string());
    const auto taken = lines(digest);
    ASSERT_EQ(taken.size(), 7u) << digest;
    EXPECT_EQ(taken.front(), "MAME output:");
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_NE(run.output.find(taken[i]), std::string::npos) << taken[i];
        EXPECT_TRUE(taken[i].find("NOT FOUND") != std::string::npos || taken[i].find("WRONG") != std::string::npos)
            << taken[i];
    }
    // MAME's last line says why it stopped, in words the digest takes as an error.
    const auto said = lines(run.output);
    const auto last = std::find_if(said.rbegin(), said.rend(), [](const std::string& l) { return !l.empty(); });
    ASSERT_NE(last, said.rend());
    EXPECT_EQ(*last, "Fatal error: Required files are missing, the machine cannot be run.");
    const std::string tail = run.output.substr(run.output.rfind("jst-13m.7k NOT FOUND"));
    EXPECT_EQ(lines(DigestRuntimeOutput(tail, folder(), home_.path().string())).back(), *last);

    // The verification's lines carry "INCORRECT" and "NOT FOUND": all of them are error lines.
    fs::remove(dir_ / "qsound_hle.zip");
    const MAMERun verify = mame({"-verifyroms", "rvschool"}, folder());
    const std::string verified = DigestRuntimeOutput(verify.output, folder(), home_.path().string());
    const auto kept = lines(verified);
    ASSERT_EQ(kept.size(), 7u) << verified;
    EXPECT_EQ(kept.back(), "rvschool    : dl-1425.bin (24576 bytes) - NOT FOUND (qsound_hle)");
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_NE(verify.output.find(kept[i]), std::string::npos) << kept[i];
        EXPECT_TRUE(kept[i].find(" - INCORRECT LENGTH: ") != std::string::npos ||
                    kept[i].find(" - NOT FOUND") != std::string::npos)
            << kept[i];
    }
}

} // namespace
