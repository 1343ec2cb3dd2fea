/*
 * Decides what a PC-98 session should boot for a given disk path. Paths other than .hdi images
 * pass through unchanged, as do images that look bootable or whose layout can't be read. For the
 * rest, or when a launch profile is given, it copies the imported DOS system disk to a boot floppy
 * and writes a command file naming both disks. That command file's path then replaces the image
 * path. The generated files have fixed names, so each launch overwrites the previous one's.
 */
#include "cores/PC98DiskImages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Marked noreturn so that functions can end in a call to it without a return value.
[[noreturn]] void fail(const std::string& message) { throw NESCoreError::unsupportedFormat(message); }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

} // namespace

// Splits a padded 8+3 directory name: "COMMAND COM" becomes "COMMAND.COM". A name of eight
// characters or fewer has no extension part and is shown without a dot.
std::string PC98DiskImages::displayDOSFileName(const std::string& name) {
    const std::string base = trim(name.substr(0, std::min<std::size_t>(8, name.size())));
    const std::string ext = name.size() > 8 ? trim(name.substr(8, 3)) : std::string();
    return ext.empty() ? base : base + "." + ext;
}

// Rejects line breaks, which would start a new batch line, and the characters DOS uses for pipes
// and redirection.
bool PC98DiskImages::isSafeDOSCommandComponent(const std::string& text) {
    return text.find_first_of("\r\n&|<>") == std::string::npos;
}

std::filesystem::path PC98DiskImages::dosSystemDiskURL() {
    const auto root = VestariStoragePaths::applicationSupportDirectory();
    if (root.empty()) fail("PC-98 application support directory is unavailable.");
    return root / "NP2kai" / "System" / "np2kai" / "dos_system.fdi";
}

std::filesystem::path PC98DiskImages::validatedDOSSystemDiskURL() {
    const auto url = dosSystemDiskURL();
    try {
        if (PC98DiskImages::isBootableDOSSystemDisk(FileOperations::real().readFile(url))) return url;
    } catch (const std::exception&) {
        // unreadable: the same advice as a missing disk
    }
    fail("This PC-98 game requires a legally owned DOS system disk. Import dos62_system.fdi once, then try again.");
}

// Builds AUTOEXEC.BAT from a profile, throwing on the first field that fails its check. Drive "b",
// directory "\GAME" and executable "START.BAT" end in the lines "B:", "cd \GAME" and "call
// START.BAT".
Bytes PC98DiskImages::autoexecData(const PC98DOSLaunchProfile& profile) {
    const std::string mode = lower(trim(profile.mode));
    if (mode != "dos" && mode != "pc98-dos") fail("Unsupported PC-98 launch mode: " + profile.mode + ".");
    const std::string drive = upper(trim(profile.drive));
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0])))
        fail("PC-98 DOS launch drive must be one letter.");
    const std::string directory = trim(profile.workingDirectory);
    // The directory must start at the root and holds no drive letter, which is a separate field.
    if (directory.empty() || directory[0] != '\\' || !isSafeDOSCommandComponent(directory))
        fail("PC-98 DOS working directory is invalid.");
    const std::string executable = trim(profile.executable);
    const auto dot = executable.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : upper(executable.substr(dot + 1));
    // A bare file name is required, since the working directory is already set; a name without a
    // dot has an empty extension and fails too.
    if (executable.empty() || executable.find_first_of("/\\ ") != std::string::npos ||
        !isSafeDOSCommandComponent(executable) || (extension != "BAT" && extension != "COM" && extension != "EXE"))
        fail("PC-98 DOS executable must be a safe BAT, COM, or EXE filename.");
    std::string command = executable;
    for (const auto& argument : profile.arguments) {
        // Arguments with spaces are wrapped in quotes below, so a quote inside one would end the
        // wrapping early.
        if (!isSafeDOSCommandComponent(argument) || argument.find('"') != std::string::npos)
            fail("PC-98 DOS launch argument contains unsupported characters.");
        command += ' ';
        command += argument.find(' ') != std::string::npos ? "\"" + argument + "\"" : argument;
    }
    // In DOS, a batch file started without "call" does not return to the one that started it.
    if (extension == "BAT") command = "call " + command;
    std::string text;
    // The drive is selected before "cd", because a "cd" without a drive letter acts on the current
    // drive.
    for (const std::string& line : {std::string("@echo off"), std::string("path=a:\\;a:\\dos;a:\\commands"),
                                    drive + ":", "cd " + directory, command})
        text += line + "\r\n";
    // 0x1A is the DOS end-of-file mark for text files.
    text += '\x1A';
    return bytes_of(text);
}

std::filesystem::path PC98DiskImages::writeLauncher(const std::filesystem::path& systemDiskURL,
                                                    const std::filesystem::path& hardDiskURL,
                                                    const std::optional<PC98DOSLaunchProfile>& launchProfile) {
    const auto boot = std::filesystem::absolute(systemDiskURL.parent_path() / "Launchers" / "active-boot.fdi");
    const auto hardDisk = std::filesystem::absolute(hardDiskURL);
    // The command file quotes both paths on one line: a quote or line break would change its meaning.
    for (const auto& path : {boot.string(), hardDisk.string()}) {
        if (path.find_first_of("\"\r\n") != std::string::npos) fail("PC-98 disk paths cannot contain quotes or line breaks.");
    }
    auto& files = FileOperations::real();
    files.createDirectories(boot.parent_path());
    // The system disk is edited as a copy in memory and saved under another name, so the imported
    // file stays unchanged.
    Bytes image = files.readFile(systemDiskURL);
    if (launchProfile) {
        const Bytes autoexec = autoexecData(*launchProfile);
        // The name is in directory form: eight characters plus three, without a dot.
        if (!PC98FATVolume::replaceRootFile("AUTOEXECBAT", autoexec, image))
            fail("The imported PC-98 DOS system disk has no writable AUTOEXEC.BAT entry.");
    }
    // Written before the command file, so a failure here leaves no new command pointing at a
    // floppy that was not saved.
    files.writeFileAtomically(boot, image);
    const auto command = boot.parent_path() / "active.cmd";
    files.writeFileAtomically(command, bytes_of("np2kai \"" + boot.string() + "\" \"" + hardDisk.string() + "\"\n"));
    return command;
}

std::filesystem::path PC98DiskImages::validateBootableHDI(const std::filesystem::path& url,
                                                          const std::optional<PC98DOSLaunchProfile>& launchProfile) {
    if (lower(url.extension().string()) != ".hdi") return url;
    // A profile bypasses the inspection below: even a bootable image starts from the floppy, whose
    // AUTOEXEC.BAT launches the program.
    if (launchProfile) return writeLauncher(validatedDOSSystemDiskURL(), url, launchProfile);

    const Bytes data = FileOperations::real().readFile(url);
    const auto layout = PC98HDILayout::make(data);
    // Where the layout, partition, boot offset or root directory can't be found, there is no
    // ground to call the image unbootable, so it is passed on as it is.
    if (!layout) return url;
    const auto partition = PC98DOSPartition::find(data, *layout);
    if (!partition || !partition->bootOffset) return url;
    const auto root = PC98FATVolume::rootDirectory(data, *partition->bootOffset);
    if (!root) return url;

    // Problems are collected rather than thrown at once, so that the final message can name them
    // all.
    std::vector<std::string> problems;
    if (!partition->isBootable()) problems.emplace_back("the MS-DOS partition is not marked bootable");
    std::string missing;
    for (const char* name : PC98FATVolume::systemFileNames()) {
        // Missing files are joined into one entry, such as "missing IO.SYS, MSDOS.SYS".
        if (!PC98FATVolume::containsDirectoryEntry(*root, name))
            missing += (missing.empty() ? "" : ", ") + displayDOSFileName(name);
    }
    if (!missing.empty()) problems.push_back("missing " + missing);
    if (problems.empty()) return url;

    std::filesystem::path systemDisk;
    try {
        systemDisk = validatedDOSSystemDiskURL();
    } catch (const NESCoreError&) {
        std::string joined;
        for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
        fail("This PC-98 HDI is not bootable: " + joined +
             ". Import a legally owned PC-98 DOS system disk such as dos62_system.fdi once, then try again.");
    }
    // Without a profile the floppy is an exact copy, so the system disk's own AUTOEXEC.BAT, if it
    // has one, stays in place.
    return writeLauncher(systemDisk, url, std::nullopt);
}

} // namespace vestari
