/*
 * Checks how hard disk images are judged before a PC-98 launch and how a boot floppy is made from
 * an imported DOS system disk. Images come from the in-memory builder, are written to a temporary
 * folder and passed to validateBootableHDI, which returns the same path, returns a generated
 * command file, or throws with a message. The system disk lives at one fixed place under the
 * storage root, so the tests share that folder and have to clear it before they start. Further
 * tests cover the AUTOEXEC text, the profile checks and the bounds of the little-endian readers.
 */
#include <gtest/gtest.h>

#include "PC98ImageBuilder.h"
#include "RuntimeTestSupport.h"
#include "cores/PC98DiskImages.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Runs the call and returns the text of the NESCoreError it throws. If nothing is thrown the test
// is marked as failed and an empty string comes back, so the comparison in the caller fails too.
// Exceptions of other types pass through.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const NESCoreError& e) {
        return e.text();
    }
    ADD_FAILURE() << "no NESCoreError";
    return {};
}

// The place where the validator looks for an imported system disk. Writing a file here is how a
// test plays the import, and generated files go to a Launchers folder beside it.
std::filesystem::path system_disk_path() {
    return RuntimeHomeEnvironment::storageRoot() / "NP2kai/System/np2kai/dos_system.fdi";
}

struct Images {
    // Removes the whole folder, so neither a system disk nor Launchers left by an earlier test can
    // change the outcome. Create Images before writing the system disk, or the disk is deleted
    // again.
    Images() { std::filesystem::remove_all(system_disk_path().parent_path()); }
    TempDir dir;
    std::filesystem::path write(const std::string& name, const Bytes& data) {
        write_file(dir / name, data);
        return dir / name;
    }
};

// With no files and the default flags this gives a partition marked bootable whose volume lacks
// DOS, so it is rejected for its missing files alone. Passing 0 as flags adds the second
// complaint.
HDISpec game_disk(std::vector<FATFile> files, std::uint8_t flags = 0x80) {
    HDISpec s;
    s.flags = flags;
    s.volume.files = std::move(files);
    return s;
}

// The ending of the rejection text when no system disk has been imported.
const std::string kAdvice = ". Import a legally owned PC-98 DOS system disk such as dos62_system.fdi once, then try again.";

TEST(PC98DiskImagesTest, OnlyRecognisedHardDisksThatLackDOSAreStopped) {
    Images im;
    auto bootable = game_disk(system_files());
    auto wrongHeader = game_disk({});
    wrongHeader.headerSize = 256;
    auto noDOSPartition = game_disk({});
    noDOSPartition.partitionName = "MS DOS";
    auto badFAT = game_disk({});
    badFAT.volume.bytesPerSector = 100;
    // Apart from the bootable disk, each image would be rejected if it were recognised, but one
    // thing prevents that: the extension, a file too short for the header (the heads field ends at
    // byte 28, the file has 27), a header size of 256, a name without the hyphen, or a sector size
    // of 100.
    struct Case { const char* name; Bytes data; } unchanged[] = {
        {"GAME.FDI", hdi_image(game_disk({}))},
        {"GAME.HDI", hdi_image(bootable)},
        {"short.hdi", Bytes(27, 0)},
        {"header256.hdi", hdi_image(wrongHeader)},
        {"nodos.hdi", hdi_image(noDOSPartition)},
        {"badfat.hdi", hdi_image(badFAT)},
    };
    for (const auto& c : unchanged) {
        const auto path = im.write(c.name, c.data);
        // Getting the same path back means the image is loaded as it is, with no error and no
        // generated command file.
        EXPECT_EQ(PC98DiskImages::validateBootableHDI(path, std::nullopt), path) << c.name;
    }
    // A floppy is loaded as it is even with a start program set.
    PC98DOSLaunchProfile profile{"dos", "a", "\\", "GAME.EXE", {}};
    const auto floppy = im.write("game.fdi", Bytes(10, 0));
    EXPECT_EQ(PC98DiskImages::validateBootableHDI(floppy, profile), floppy);
}

TEST(PC98DiskImagesTest, ANonBootableHardDiskNamesEveryProblem) {
    Images im;
    // Flags of 0x20 are nonzero and still count as not bootable, so a test for any set bit would
    // be wrong here. Directory names are eight plus three characters padded with spaces, while the
    // message shows them with a dot.
    const auto noCommand = im.write("a.hdi", hdi_image(game_disk({{"IO      SYS", 2, ""}, {"MSDOS   SYS", 3, ""}}, 0x20)));
    EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(noCommand, std::nullopt); }),
              "This PC-98 HDI is not bootable: the MS-DOS partition is not marked bootable; missing COMMAND.COM" + kAdvice);
    const auto noSystem = im.write("b.hdi", hdi_image(game_disk({{"COMMAND COM", 2, ""}}, 0)));
    EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(noSystem, std::nullopt); }),
              "This PC-98 HDI is not bootable: the MS-DOS partition is not marked bootable; missing IO.SYS, MSDOS.SYS" +
                  kAdvice);
    // Deleted entries don't count.
    auto deleted = system_files();
    // 0xE5 as the first byte of a name marks a deleted FAT entry. The flags keep their default
    // 0x80, so the missing file is the one complaint.
    deleted[0].name[0] = '\xE5';
    const auto gone = im.write("c.hdi", hdi_image(game_disk(deleted)));
    EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(gone, std::nullopt); }),
              "This PC-98 HDI is not bootable: missing IO.SYS" + kAdvice);
}

TEST(PC98DiskImagesTest, HugeGeometryIsRefusedCleanly) {
    Images im;
    Bytes image = hdi_image(game_disk({}, 0));
    put32(image, 20, 0xFFFFFFFFu); // sectors per track
    put32(image, 24, 0xFFFFFFFFu); // heads
    // Offset 32 selects the second partition entry, the DOS one, and 6 its starting cylinder.
    // 0xFFFF * 0xFFFFFFFF * 0xFFFFFFFF * 512 does not fit in 64 bits, so the volume offset has to
    // be checked while it is computed. An image whose volume can't be found counts as not
    // recognised and is passed on unchanged.
    put16(image, 4096 + 512 + 32 + 6, 0xFFFF);
    const auto path = im.write("huge.hdi", image);
    EXPECT_EQ(PC98DiskImages::validateBootableHDI(path, std::nullopt), path);
    put32(image, 24, 1);
    put32(image, 20, 1);
    // 60000 * 1 * 1 * 512 puts the volume about 30 MB into an image of 18432 bytes.
    put16(image, 4096 + 512 + 32 + 6, 60000); // past the end, no overflow
    EXPECT_EQ(PC98DiskImages::validateBootableHDI(im.write("far.hdi", image), std::nullopt), im.dir / "far.hdi");
    // Adding a field offset to this start would overflow a signed 64-bit value, so the range check
    // must not rely on a plain sum. A negative start is refused as well.
    EXPECT_FALSE(PC98FATVolume::rootDirectory(image, std::numeric_limits<std::int64_t>::max() - 8));
    EXPECT_FALSE(PC98FATVolume::layout(image, -1));
}

TEST(PC98DiskImagesTest, ASystemDiskGivesABootFloppyAndACommandFile) {
    Images im;
    const Bytes system = fat_volume(FATSpec{.files = system_files()});
    ASSERT_TRUE(PC98DiskImages::isBootableDOSSystemDisk(system));
    write_file(system_disk_path(), system);
    // Without DOS and with flags 0 this disk would be rejected, but an imported system disk turns
    // the error into a launch through a command file.
    const auto game = im.write("GAME.HDI", hdi_image(game_disk({}, 0)));
    const auto command = PC98DiskImages::validateBootableHDI(game, std::nullopt);
    const auto launchers = system_disk_path().parent_path() / "Launchers";
    EXPECT_EQ(command, launchers / "active.cmd");
    // No start program was given, so the boot floppy is an exact copy of the system disk.
    EXPECT_EQ(read_file(launchers / "active-boot.fdi"), system);
    // Both paths are quoted because they may contain spaces. The boot floppy comes first and the
    // game disk second.
    EXPECT_EQ(read_text(command), "np2kai \"" + (launchers / "active-boot.fdi").string() + "\" \"" + game.string() + "\"\n");
}

TEST(PC98DiskImagesTest, AutoexecGoldenBytesLandInTheFirstCluster) {
    PC98DOSLaunchProfile profile{"pc98-dos", "d", "\\GAMES\\XYZ", "START.BAT", {"/s", "two words"}};
    // The drive letter is raised to upper case, the batch file is started with call, and the
    // argument that contains a space gets quotes. 0x1A is the DOS end-of-file character.
    const std::string expected =
        "@echo off\r\npath=a:\\;a:\\dos;a:\\commands\r\nD:\r\ncd \\GAMES\\XYZ\r\ncall START.BAT /s \"two words\"\r\n\x1A";
    const Bytes autoexec = PC98DiskImages::autoexecData(profile);
    EXPECT_EQ(std::string(autoexec.begin(), autoexec.end()), expected);

    Images im;
    const Bytes system = fat_volume(FATSpec{.files = system_files()});
    write_file(system_disk_path(), system);
    // The game disk is bootable by itself here. The profile alone is what causes a boot floppy to
    // be made.
    const auto game = im.write("game.hdi", hdi_image(game_disk(system_files())));
    PC98DiskImages::validateBootableHDI(game, profile);
    const Bytes boot = read_file(system_disk_path().parent_path() / "Launchers/active-boot.fdi");
    const auto layout = PC98FATVolume::layout(boot, 0);
    ASSERT_TRUE(layout);
    // FAT numbers data clusters from 2, so cluster 5 lies three clusters into the data area: 2048
    // + 3 * 512 = 3584 with the builder's defaults.
    const auto cluster5 = layout->dataAreaOffset + 3 * layout->clusterSize;
    EXPECT_EQ(Bytes(boot.begin() + cluster5, boot.begin() + cluster5 + autoexec.size()), autoexec);
    EXPECT_EQ(boot[cluster5 + autoexec.size()], 0); // the rest of the cluster is cleared
    // AUTOEXEC is the fourth file and the builder leaves entry 0 free, so its directory entry is
    // number 4. The size field sits at offset 28 of the entry.
    EXPECT_EQ(littleEndianUInt32(boot, layout->rootDirectoryOffset + 4 * 32 + 28), autoexec.size());
    // Everything else of the system disk is as it was.
    Bytes rest = boot;
    // The two places that may differ, the cluster and the size field, are blanked in both copies.
    // Equality then proves that no other byte moved.
    std::fill_n(rest.begin() + cluster5, layout->clusterSize, 0);
    Bytes original = system;
    std::fill_n(original.begin() + cluster5, layout->clusterSize, 0);
    put32(rest, layout->rootDirectoryOffset + 4 * 32 + 28, 0);
    put32(original, layout->rootDirectoryOffset + 4 * 32 + 28, 0);
    EXPECT_EQ(rest, original);
}

TEST(PC98DiskImagesTest, LaunchProfilesAreCheckedFieldByField) {
    // Outer spaces and letter case are accepted in the first four fields, so these values have to
    // be trimmed before they are checked.
    const PC98DOSLaunchProfile good{" DOS ", " d ", " \\GAME ", " RUN.com ", {"-x"}};
    EXPECT_NO_THROW(PC98DiskImages::autoexecData(good));
    // Each row breaks one field and keeps the others valid, so the message shows which check
    // fired. The first row also shows that the mode is quoted untrimmed, with its space before the
    // full stop.
    struct Case { PC98DOSLaunchProfile profile; const char* message; } cases[] = {
        {{"windows ", "d", "\\G", "A.EXE", {}}, "Unsupported PC-98 launch mode: windows ."},
        {{"dos", "dd", "\\G", "A.EXE", {}}, "PC-98 DOS launch drive must be one letter."},
        {{"dos", "1", "\\G", "A.EXE", {}}, "PC-98 DOS launch drive must be one letter."},
        {{"dos", "d", "GAMES", "A.EXE", {}}, "PC-98 DOS working directory is invalid."},
        {{"dos", "d", "\\G&X", "A.EXE", {}}, "PC-98 DOS working directory is invalid."},
        {{"dos", "d", "\\G", "README.TXT", {}}, "PC-98 DOS executable must be a safe BAT, COM, or EXE filename."},
        {{"dos", "d", "\\G", "MY GAME.EXE", {}}, "PC-98 DOS executable must be a safe BAT, COM, or EXE filename."},
        {{"dos", "d", "\\G", "A\\B.EXE", {}}, "PC-98 DOS executable must be a safe BAT, COM, or EXE filename."},
        {{"dos", "d", "\\G", "GAME", {}}, "PC-98 DOS executable must be a safe BAT, COM, or EXE filename."},
        {{"dos", "d", "\\G", "A.EXE", {"a&b"}}, "PC-98 DOS launch argument contains unsupported characters."},
        {{"dos", "d", "\\G", "A.EXE", {"line\n"}}, "PC-98 DOS launch argument contains unsupported characters."},
        {{"dos", "d", "\\G", "A.EXE", {"say \"hi\""}}, "PC-98 DOS launch argument contains unsupported characters."},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of([&] { PC98DiskImages::autoexecData(c.profile); }), c.message);
    for (const char* unsafe : {"\r", "\n", "&", "|", "<", ">"}) EXPECT_FALSE(PC98DiskImages::isSafeDOSCommandComponent(unsafe));
    // Quotes pass this general check, yet an argument containing them is refused above. Arguments
    // therefore need a check of their own, because they may be wrapped in quotes when written.
    EXPECT_TRUE(PC98DiskImages::isSafeDOSCommandComponent("A:\\DIR \"x\""));
}

TEST(PC98DiskImagesTest, AnAutoexecThatCannotBeWrittenFailsTheLaunch) {
    PC98DOSLaunchProfile profile{"dos", "c", "\\", "G.EXE", {}};
    auto zeroCluster = system_files();
    // The entry is present but points at no data cluster, so there is nowhere to write the text.
    zeroCluster[3].cluster = 0;
    // One sector of 128 bytes per cluster. Thirty arguments of eight letters take 240 bytes before
    // any separators, more than the first cluster can hold.
    FATSpec tiny{.bytesPerSector = 128, .files = system_files()};
    auto noAutoexec = system_files();
    noAutoexec.pop_back();
    PC98DOSLaunchProfile big = profile;
    big.arguments.assign(30, "ARGUMENT"); // more than a 128-byte cluster holds
    const std::pair<Bytes, PC98DOSLaunchProfile> cases[] = {
        {fat_volume(FATSpec{.files = zeroCluster}), profile},
        {fat_volume(FATSpec{.files = noAutoexec}), profile},
        {fat_volume(tiny), big},
    };
    for (const auto& [system, launch] : cases) {
        // A new Images for each row clears the system disk and the Launchers folder of the row
        // before.
        Images im;
        write_file(system_disk_path(), system);
        const auto game = im.write("game.hdi", hdi_image(game_disk({})));
        EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(game, launch); }),
                  "The imported PC-98 DOS system disk has no writable AUTOEXEC.BAT entry.");
    }
    Images none;
    // Ten zero bytes are no recognisable HDI and would pass unchanged without a profile. With one,
    // a system disk is required whatever the image holds.
    EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(none.write("g.hdi", Bytes(10, 0)), profile); }),
              "This PC-98 game requires a legally owned DOS system disk. Import dos62_system.fdi once, then try again.");
    // A file that is not a bootable system disk is treated like a missing one and gives the same
    // message.
    write_file(system_disk_path(), Bytes(600, 0)); // present but not a system disk
    EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(none.write("g.hdi", Bytes(10, 0)), profile); }),
              "This PC-98 game requires a legally owned DOS system disk. Import dos62_system.fdi once, then try again.");
}

TEST(PC98DiskImagesTest, PathsWithQuotesOrLineBreaksAreRefusedBeforeAnythingIsWritten) {
    Images im;
    write_file(system_disk_path(), fat_volume(FATSpec{.files = system_files()}));
    // Either character would break the quoted, single-line command file: a quote ends the path
    // early and a line break splits the command.
    for (const char* name : {"bad\"name.hdi", "bad\nname.hdi"}) {
        const auto game = im.write(name, hdi_image(game_disk({}, 0)));
        EXPECT_EQ(message_of([&] { PC98DiskImages::validateBootableHDI(game, std::nullopt); }),
                  "PC-98 disk paths cannot contain quotes or line breaks.");
        // Images removed the parent folder at the start, so a Launchers folder here could only
        // come from this call.
        EXPECT_FALSE(std::filesystem::exists(system_disk_path().parent_path() / "Launchers"));
    }
}

TEST(PC98DiskImagesTest, SystemDisksInsideAnHDIAreRecognisedAndFieldsAreBoundsChecked) {
    // Cylinder 0 places the volume at the end of the header, where the check looks. With the
    // default cylinder 1 it starts at 12288 and isn't found, as the next expectation shows.
    EXPECT_TRUE(PC98DiskImages::isBootableDOSSystemDisk(hdi_image([] {
        HDISpec s = game_disk(system_files());
        s.startingCylinder = 0; // the volume right after the header
        return s;
    }())));
    EXPECT_FALSE(PC98DiskImages::isBootableDOSSystemDisk(hdi_image(game_disk(system_files())))); // not at the header
    EXPECT_FALSE(PC98DiskImages::isBootableDOSSystemDisk(Bytes(31, 0)));
    const Bytes four{1, 2, 3, 4};
    // The lowest address holds the lowest byte. A read that would start before the data or run
    // past its end gives no value: at offset 3 one byte is left of the two needed, at offset 1
    // three of the four.
    EXPECT_EQ(littleEndianUInt32(four, 0), 0x04030201u);
    EXPECT_EQ(littleEndianUInt16(four, 2), 0x0403);
    EXPECT_FALSE(littleEndianUInt16(four, 3));
    EXPECT_FALSE(littleEndianUInt32(four, -1));
    EXPECT_FALSE(littleEndianUInt32(four, 1));
    // Padding is dropped from both parts, and a blank extension leaves no dot behind.
    EXPECT_EQ(PC98DiskImages::displayDOSFileName("IO      SYS"), "IO.SYS");
    EXPECT_EQ(PC98DiskImages::displayDOSFileName("COMMAND COM"), "COMMAND.COM");
    EXPECT_EQ(PC98DiskImages::displayDOSFileName("README     "), "README");
}

} // namespace
