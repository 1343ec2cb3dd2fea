/*
 * Runs PC-98 disk images on a libretro core: it checks firmware, installs the right font, loads a
 * disk, and later fills and switches the core's floppy list. Environment calls reach
 * NP2kaiEnvironmentCallback first, which keeps the pixel format and the disk interface in
 * process-wide variables; the disk methods, the option lookup and the row conversion depend on
 * these variables. A disk set can be registered only after a game is loaded, and the disk
 * interface is forgotten whenever the runtime closes or opens. Input setters and polls meet under
 * the bridge's mutex.
 */
#include "cores/NP2kaiLibretroCore.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "cores/LibretroPixelConversion.h"

namespace vestari {

namespace {

// Ties the callback template to this core's traits, giving it an instantiation separate from the
// other cores.
struct NP2kaiTag {
    static const LibretroBridgeTraits& traits() { return NP2kaiLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<NP2kaiTag>;

// Process-wide records, touched only from calls the adapter makes into the bridge.
retro_disk_control_callback gNP2kaiDiskControl{};
// Starting at 1 means the core is told FDD2 until selectDiskImage chooses a drive.
int gNP2kaiTargetDrive = 1;
// Written when the core announces its format and read by convertRow for each row. The starting
// value serves a core that announces nothing.
int gNP2kaiPixelFormat = kLibretroPixelRGB565;

// Takes the two commands whose data this file must keep and passes the rest to the shared
// callbacks. Neither command is in the environment table in traits(), so removing a case here
// would leave that table without an answer for it.
bool NP2kaiEnvironmentCallback(unsigned command, void* data) {
    switch (command) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
        if (!data) return false;
        const int format = *static_cast<const int*>(data);
        gNP2kaiPixelFormat = format;
        return format == kLibretroPixelXRGB8888 || format == kLibretroPixelRGB565;
    }
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE:
        if (!data) return false;
        // Copies the struct because the core's pointer need only be valid during this call. The
        // function pointers in the copy still point into the core library.
        gNP2kaiDiskControl = *static_cast<const retro_disk_control_callback*>(data);
        return true;
    default:
        return Callbacks::environment(command, data);
    }
}

// Holds the fixed answers only. The np2kai_drive option is left out because its answer changes
// with the selected drive; NP2kaiVariableValue supplies it.
const LibretroOptionTable& np2kai_options() {
    static const LibretroOptionTable table = {
        {"np2kai_keyboard", "Ja"},
        {"np2kai_keyrepeat", "OFF"},
        {"np2kai_model", "PC-9801VX"},
        {"np2kai_SNDboard", "PC9801-86"},
        {"np2kai_usefmgen", "ON"},
        {"np2kai_inputmouse", "ON"},
        {"np2kai_stick2mouse", "R-stick"},
        {"np2kai_stick2mouse_shift", "R1"},
        {"np2kai_joymode", "Arrows 3button"},
        {"np2kai_joynp2menu", "L2"},
    };
    return table;
}

// Reads a little-endian value without alignment demands: 00 08 00 00 gives 2048. There is no
// bounds check, so the caller must ensure offset + 3 lies inside the data.
std::uint32_t le32(const Bytes& data, std::size_t offset) {
    return std::uint32_t(data[offset]) | (std::uint32_t(data[offset + 1]) << 8) |
           (std::uint32_t(data[offset + 2]) << 16) | (std::uint32_t(data[offset + 3]) << 24);
}

// The 16-bit counterpart, low byte first: 01 00 gives 1. The caller must ensure offset + 1 lies
// inside the data.
std::uint16_t le16(const Bytes& data, std::size_t offset) {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

// Uses the same lookup as prepareFonts, so a name that counts as present here can also be opened
// there.
bool exists(const std::filesystem::path& folder, const char* name) { return runtime_find_file(folder, name).has_value(); }

} // namespace

const LibretroOptionTable& NP2kaiOptionTable() { return np2kai_options(); }

const char* NP2kaiVariableValue(const char* key) {
    // Must come first, since a string_view can't be built from a null pointer.
    if (!key) return nullptr;
    // Answered from the live variable, so a question asked after selectDiskImage sets the drive
    // gets the new drive.
    if (std::string_view(key) == "np2kai_drive") return gNP2kaiTargetDrive == 0 ? "FDD1" : "FDD2";
    return libretro_option_value(np2kai_options(), key);
}

std::filesystem::path NP2kaiSupportDirectory(const std::string& name) {
    return LibretroBridge::supportDirectory(NP2kaiLibretroCore::traits(), name);
}

const LibretroBridgeTraits& NP2kaiLibretroCore::traits() {
    // Static because the traits object keeps a pointer to it.
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_GET_CAN_DUPE, LibretroEnvironmentAnswer::writeTrue},
            {RETRO_ENVIRONMENT_SET_MESSAGE, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, LibretroEnvironmentAnswer::systemFolder},
            {RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_VARIABLE, LibretroEnvironmentAnswer::variable},
            {RETRO_ENVIRONMENT_SET_VARIABLES, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, LibretroEnvironmentAnswer::noVariableUpdate},
            {RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_LOG_INTERFACE, LibretroEnvironmentAnswer::logInterface},
            {RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, LibretroEnvironmentAnswer::contentFolder},
            {RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, LibretroEnvironmentAnswer::saveFolder},
            {RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_LANGUAGE, LibretroEnvironmentAnswer::language},
            {RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, LibretroEnvironmentAnswer::coreOptionsVersion},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_MESSAGE_EXT, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, LibretroEnvironmentAnswer::audioVideoEnable},
        },
        nullptr};
    static const LibretroBridgeTraits t{
        .libraryName = "np2kai",
        .errorDomain = "Vestari.NP2kai",
        .environment = &environment,
        .variableValue = &NP2kaiVariableValue,
        .displayName = "NP2kai",
        .supportFolder = "NP2kai",
        .logPrefix = "NP2kai",
        .minimumLogLevel = 2,
        .entryTable = LibretroEntryTable::np2kai16,
        .startWidth = 640,
        .startHeight = 400,
        .startFrameRate = 56.4,
        .unavailableText = "NP2kai runtime is unavailable: ",
        .restoreFailedText = "NP2kai failed to restore this save state.",
    };
    return t;
}

int NP2kaiLibretroCore::targetDrive() { return gNP2kaiTargetDrive; }
int NP2kaiLibretroCore::pixelFormat() { return gNP2kaiPixelFormat; }
// get_num_images stands for the whole interface here. registerDiskImages and selectDiskImage test
// the further functions they need themselves.
bool NP2kaiLibretroCore::hasDiskControl() { return gNP2kaiDiskControl.get_num_images != nullptr; }

std::filesystem::path NP2kaiLibretroCore::firmwareDirectory() { return NP2kaiSupportDirectory("System") / "np2kai"; }

NP2kaiLibretroCore::NP2kaiLibretroCore() : NP2kaiLibretroCore(LibretroCoreLibrary::locate(traits().libraryName)) {}

// Keeps the library path because openRuntime() takes no argument and must reopen the same file
// after a game is unloaded or replaced.
NP2kaiLibretroCore::NP2kaiLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding(&NP2kaiEnvironmentCallback)), library_(library) {
    openRuntime();
}

// Closes while the object is still complete. In the base destructor this class's members would be
// gone and virtual calls would no longer reach its overrides.
NP2kaiLibretroCore::~NP2kaiLibretroCore() { closeRuntime(); }

bool NP2kaiLibretroCore::openRuntime() {
    // Cleared before opening, not after, because the core may hand over its interface while it
    // starts and a later clear would erase it.
    gNP2kaiDiskControl = {};
    return LibretroBridge::openRuntime(library_);
}

void NP2kaiLibretroCore::closeRuntime() {
    LibretroBridge::closeRuntime();
    // The stored function pointers belong to the library just closed, so they must not be called
    // again.
    gNP2kaiDiskControl = {};
}

// Without a game this does nothing. Otherwise the runtime is reopened at once, so a later load
// finds a fresh one.
void NP2kaiLibretroCore::unloadROM() {
    if (!isLoaded()) return;
    closeRuntime();
    openRuntime();
}

// Accepts one exact bitmap layout. The size test runs first, so the fixed header reads below, up
// to byte 37, stay inside the data.
bool NP2kaiLibretroCore::isValidGameFont(const Bytes& d) {
    if (d.size() < 62 || d[0] != 'B' || d[1] != 'M') return false;
    const std::uint32_t offset = le32(d, 10);
    // 2048 x 2048 pixels at one bit each make 524288 bytes, or 0x80000. Testing offset <= size
    // first keeps the later unsigned subtraction from wrapping; with offset 62 the file needs at
    // least 524350 bytes. The height is read unsigned, so a top-down bitmap with negative height
    // fails, and so does a header that leaves the image size at 0.
    return offset <= d.size() && le32(d, 18) == 2048 && le32(d, 22) == 2048 && le16(d, 26) == 1 && le16(d, 28) == 1 &&
           le32(d, 30) == 0 && le32(d, 34) == 0x80000 && d.size() - offset >= 0x80000;
}

// Pass data when the bytes have already been read and checked, so that the same bytes are written;
// with null the source file is read here.
void NP2kaiLibretroCore::replaceFont(const std::filesystem::path& source, const Bytes* data) {
    // Written beside the old font and renamed over it, so a failed copy leaves the old font in place.
    const Bytes bytes = data ? *data : files().readFile(source);
    files().writeFileAtomically(firmwareDirectory() / "font.bmp", bytes);
}

// Puts the font for this game at font.bmp. The firmware's own font is first set aside as
// font.default.bmp, then either a font beside the disk image replaces font.bmp or the saved
// default is put back. That way a game with its own font doesn't leave it behind for the next
// game.
void NP2kaiLibretroCore::prepareFonts(const std::filesystem::path& diskImage) {
    const auto firmware = firmwareDirectory();
    // Saved just once: a later copy could pick up a game's font and make it the default.
    if (!exists(firmware, "font.default.bmp")) {
        if (auto font = runtime_find_file(firmware, "font.bmp"))
            files().writeFileAtomically(firmware / "font.default.bmp", files().readFile(*font));
    }
    // The first name found decides. If that file is invalid the load stops with an error instead
    // of trying the next name, and font.bmp is still untouched.
    for (const char* name : {"FONT.bmp", "font.bmp", "PC98_CN.bmp", "pc98_cn.bmp"}) {
        const auto gameFont = runtime_find_file(diskImage.parent_path(), name);
        if (!gameFont) continue;
        const Bytes data = files().readFile(*gameFont);
        if (!isValidGameFont(data))
            throw error(kRuntimeErrorInvalidFont, "Invalid PC-98 game font: " + gameFont->filename().string() + ".");
        replaceFont(*gameFont, &data);
        return;
    }
    // With no saved default there is nothing to restore, and font.bmp is left as it is.
    if (auto saved = runtime_find_file(firmware, "font.default.bmp")) replaceFont(*saved, nullptr);
}

// A loaded game is closed before the new path and the firmware are checked, so if one of those
// checks fails the old game is already gone.
void NP2kaiLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    if (isLoaded()) {
        closeRuntime();
        if (!openRuntime()) throw error(kRuntimeErrorUnavailable, "NP2kai runtime could not be restarted.");
    }
    requireImageFile(url, kRuntimeErrorMissingImage, "Missing PC-98 disk image file.");

    const auto firmware = firmwareDirectory();
    std::error_code ec;
    // A failure here doesn't throw; the firmware check below then reports the files as missing.
    std::filesystem::create_directories(firmware, ec);
    // Names are collected before throwing so that one error lists the whole gap, for example
    // "bios.rom, sound.rom".
    std::vector<std::string> missing;
    for (const char* name : {"bios.rom", "itf.rom", "sound.rom"}) {
        if (!exists(firmware, name)) missing.emplace_back(name);
    }
    // Either font file is enough, so the pair makes a single entry in the list.
    if (!exists(firmware, "font.bmp") && !exists(firmware, "font.rom")) missing.emplace_back("font.bmp or font.rom");
    if (!missing.empty()) {
        std::string list;
        for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
        throw error(kRuntimeErrorMissingFirmware,
                    "Missing PC-98 firmware: " + list +
                        ". In Library, choose Import ROM and import each legally owned NP2kai firmware file once.");
    }
    // Comes after the firmware check and before loadGame, so the core starts the game with its
    // font already in place.
    prepareFonts(*url);

    prepareLoad();
    if (!loadGame(GameRequest(url->string()))) throw error(kRuntimeErrorRefused, "NP2kai failed to load this PC-98 disk image.");
}

// Needs a loaded game. Grows the core's image list to the size of the set, then points slots 0, 1,
// and so on at the given files.
void NP2kaiLibretroCore::registerDiskImages(const std::vector<std::filesystem::path>& urls) {
    // A lambda, so the record is tested anew after runFrame, during which it may be filled in.
    auto ready = [] {
        return gNP2kaiDiskControl.get_num_images && gNP2kaiDiskControl.add_image_index &&
               gNP2kaiDiskControl.replace_image_index;
    };
    if (isLoaded() && !ready()) runFrame(); // the core may hand its interface over during a frame
    if (!isLoaded() || !ready()) throw error(kRuntimeErrorPrepareFailed, "NP2kai disk control is unavailable for this game.");
    if (urls.empty() || urls.size() > kMaximumDiskImages)
        throw error(kRuntimeErrorDiskRejected, "PC-98 disk set must contain between 1 and 50 images.");
    // With one image in the core and three urls, count goes 1, 2, 3 and two slots are added. A
    // list that is already long enough is not shortened.
    for (unsigned count = gNP2kaiDiskControl.get_num_images(); count < urls.size();) {
        // A core that says yes without growing its list would otherwise be asked forever.
        const bool added = gNP2kaiDiskControl.add_image_index();
        const unsigned after = gNP2kaiDiskControl.get_num_images();
        if (!added || after <= count) throw error(kRuntimeErrorDiskRejected, "NP2kai could not add another PC-98 disk image.");
        count = after;
    }
    // Slots are replaced in order, so an error partway leaves the earlier ones pointing at their
    // new images.
    for (std::size_t j = 0; j < urls.size(); ++j) {
        if (!libretro_is_regular_file(urls[j]))
            throw error(kRuntimeErrorMissingImage, "Missing PC-98 disk image: " + urls[j].filename().string());
        const std::string path = urls[j].string();
        // The longest accepted path is 1023 bytes, which leaves room for a terminator in 1024.
        if (path.size() >= 1024) throw error(kRuntimeErrorPathTooLong, "PC-98 disk image path is too long for NP2kai.");
        // Zeroed so that only the path is given, with no data pointer or size. The path pointer is
        // valid until this iteration ends.
        retro_game_info info{};
        info.path = path.c_str();
        if (!gNP2kaiDiskControl.replace_image_index(static_cast<unsigned>(j), &info))
            throw error(kRuntimeErrorDiskRejected, "NP2kai could not register disk " + std::to_string(j + 1) + ".");
    }
}

void NP2kaiLibretroCore::selectDiskImage(std::int64_t index, std::int64_t drive) {
    if (!isLoaded() || !gNP2kaiDiskControl.get_num_images || !gNP2kaiDiskControl.set_image_index)
        throw error(kRuntimeErrorPrepareFailed, "NP2kai disk control is unavailable for this game.");
    const std::int64_t count = gNP2kaiDiskControl.get_num_images();
    // Tested in 64 bits before the narrowing casts below; a negative index would otherwise turn
    // into a huge unsigned one. With three images, 0 to 2 are valid.
    if (index < 0 || (drive != 0 && drive != 1) || index >= count)
        throw error(kRuntimeErrorDiskRejected, "Invalid PC-98 disk or floppy drive selection.");
    // Set before the swap, so that if the core asks for np2kai_drive while changing disks it gets
    // the new drive.
    gNP2kaiTargetDrive = static_cast<int>(drive);
    // Libretro expects the tray to be open while the image index changes. The eject function is
    // optional here, so it is tested before both uses.
    if (gNP2kaiDiskControl.set_eject_state) gNP2kaiDiskControl.set_eject_state(true);
    const bool accepted = gNP2kaiDiskControl.set_image_index(static_cast<unsigned>(index));
    if (gNP2kaiDiskControl.set_eject_state) gNP2kaiDiskControl.set_eject_state(false);
    // Thrown only after the tray call above, so a rejected image doesn't leave the tray open.
    if (!accepted) throw error(kRuntimeErrorDiskRejected, "NP2kai rejected the selected PC-98 disk image.");
}

void NP2kaiLibretroCore::resetExtraInput() {
    inputMask_ = 0;
    analogX_ = analogY_ = rightAnalogX_ = rightAnalogY_ = 0;
    mouseDeltaX_ = mouseDeltaY_ = 0;
    mouseLeftPressed_ = mouseRightPressed_ = false;
}

// Replaces the whole set: a key missing from codes counts as released from now on.
void NP2kaiLibretroCore::setPressedKeyCodes(const std::set<unsigned>& codes) {
    std::lock_guard<std::mutex> lock(mutex());
    pressedKeyCodes_ = codes;
}

void NP2kaiLibretroCore::setInputMask(std::uint16_t mask, std::int16_t analogX, std::int16_t analogY,
                                      std::int16_t rightAnalogX, std::int16_t rightAnalogY) {
    std::lock_guard<std::mutex> lock(mutex());
    inputMask_ = mask;
    analogX_ = analogX;
    analogY_ = analogY;
    rightAnalogX_ = rightAnalogX;
    rightAnalogY_ = rightAnalogY;
}

// Movement adds up until the core polls it, while the buttons just take their latest state. Sums
// are held to the 16-bit range the poll returns: two moves of 20000 between polls give 32767, not
// 40000.
void NP2kaiLibretroCore::setMouseDelta(std::int64_t deltaX, std::int64_t deltaY, bool leftPressed, bool rightPressed) {
    auto accumulate = [](std::int32_t current, std::int64_t delta) {
        // Clamp the delta first so the sum can't overflow.
        const std::int64_t sum = current + std::clamp<std::int64_t>(delta, -65536, 65536);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, -32768, 32767));
    };
    std::lock_guard<std::mutex> lock(mutex());
    mouseDeltaX_ = accumulate(mouseDeltaX_, deltaX);
    mouseDeltaY_ = accumulate(mouseDeltaY_, deltaY);
    mouseLeftPressed_ = leftPressed;
    mouseRightPressed_ = rightPressed;
}

// Not const, because reading a mouse axis uses it up.
std::int16_t NP2kaiLibretroCore::inputValueForDevice(unsigned device, unsigned index, unsigned identifier) {
    std::lock_guard<std::mutex> lock(mutex());
    switch (device) {
    case RETRO_DEVICE_JOYPAD: return libretro_input_state_answer(inputMask_, 0, device, identifier);
    case RETRO_DEVICE_MOUSE:
        switch (identifier) {
        // Returns the movement gathered so far and zeroes it, so a move of 12 is reported once and
        // the next read gives 0. The cast loses nothing, since setMouseDelta keeps the sum within
        // 16 bits.
        case RETRO_DEVICE_ID_MOUSE_X: return static_cast<std::int16_t>(std::exchange(mouseDeltaX_, 0));
        case RETRO_DEVICE_ID_MOUSE_Y: return static_cast<std::int16_t>(std::exchange(mouseDeltaY_, 0));
        case RETRO_DEVICE_ID_MOUSE_LEFT: return mouseLeftPressed_ ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_RIGHT: return mouseRightPressed_ ? 1 : 0;
        default: return 0;
        }
    // Identifiers are matched directly against the set from setPressedKeyCodes, so callers must
    // supply the codes the core will ask for.
    case RETRO_DEVICE_KEYBOARD: return pressedKeyCodes_.count(identifier) ? 1 : 0;
    case RETRO_DEVICE_ANALOG:
        if (index == RETRO_DEVICE_INDEX_ANALOG_LEFT) return identifier == 0 ? analogX_ : identifier == 1 ? analogY_ : 0;
        if (index == RETRO_DEVICE_INDEX_ANALOG_RIGHT)
            return identifier == 0 ? rightAnalogX_ : identifier == 1 ? rightAnalogY_ : 0;
        return 0;
    default: return 0;
    }
}

// The port test covers mouse and keyboard as well as the pad, so polls on other ports read 0 and
// don't consume mouse movement.
std::int16_t NP2kaiLibretroCore::inputValue(unsigned port, unsigned device, unsigned index, unsigned id) {
    return port == 0 ? inputValueForDevice(device, index, id) : 0;
}

// Writes four bytes per pixel to rgba. Anything but XRGB8888 is treated as RGB565, which takes two
// source bytes per pixel.
void NP2kaiLibretroCore::convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const {
    if (gNP2kaiPixelFormat == kLibretroPixelXRGB8888) {
        convert_xrgb8888_row(source, rgba, width);
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        // Low byte first. The value fits in 16 bits, so red needs a shift but no mask.
        const unsigned p = source[2 * x] | (source[2 * x + 1] << 8);
        // Scales 0 to 31 onto 0 to 255, rounding down: 16 gives 131 and 31 gives 255. Green has
        // six bits and so divides by 63.
        rgba[4 * x + 0] = static_cast<std::uint8_t>((p >> 11) * 255 / 31);
        rgba[4 * x + 1] = static_cast<std::uint8_t>(((p >> 5) & 63) * 255 / 63);
        rgba[4 * x + 2] = static_cast<std::uint8_t>((p & 31) * 255 / 31);
        rgba[4 * x + 3] = 255;
    }
}

} // namespace vestari
