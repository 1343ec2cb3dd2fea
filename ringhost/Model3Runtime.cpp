/*
 * Runs one emulated machine inside the process and exposes it as C calls that return 0 or a small
 * error code. Start builds the SDL, EGL, presenter, host and audio layers in order, then draws a
 * first frame; stop takes them down again and also serves start as cleanup. Input setters store
 * requests in file-level state, and the next frame copies them into the host's inputs before the
 * machine runs. Results come back as statistics, error text and pixels read from the offscreen
 * context. One recursive mutex guards most calls, since start holds it while calling stop.
 */
#include "ringhost/Model3Runtime.h"

#include <GLES3/gl3.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "ringhost/SurfacelessEGLContext.h"
#include "ringhost/CSimNetBoard.h"
#include "ringhost/GlesPresenter.h"
#include "ringhost/NetBoardConfiguration.h"
#include "ringhost/TarnixHost.h"
#include "ringhost/model3_stubs.h"

namespace vestari {

namespace {

// Two sources for the pedals: analog values from the racing call and the digital flags taken from
// player 1's input word. Once `active` is set the analog values win, and it stays set until stop
// clears the record.
struct RuntimeRacingInputRequest {
    bool active = false;
    bool digitalAccelerator = false;
    bool digitalBrake = false;
    float steering = 0, accelerator = 0, brake = 0;
};

std::recursive_mutex& gRuntimeMutex = runtime_api_mutex();
std::unique_ptr<TarnixHost> gRuntimeHost;
std::unique_ptr<GlesPresenter> gRuntimePresenter;
// Owned here although it is a raw pointer: stop destroys it and sets it back to null, and null
// means that no GL work is possible.
SurfacelessEGLContext* gSurfacelessEGL = nullptr;
std::string gRuntimeError;
bool gRuntimeAudioOpen = false;
// The pause the caller asked for. The short pauses around saving and loading a state leave it
// alone, which is how those calls know whether to resume.
bool gRuntimePaused = false;
// The last word given per player. It is both the base for finding changed keys and the value each
// frame passes to the machine.
std::uint32_t gRuntimeInputMasks[2] = {0, 0};
RuntimeRacingInputRequest gRuntimeRacingInputRequest;
int gRuntimeWidth = 496;
int gRuntimeHeight = 384;
double gRuntimeScale = 1.5;
// Zero means no request, which yields the default scale of 1.5. Stop keeps this value, so a
// request made before start survives the stop that start performs.
double gRequestedRuntimeScale = 0;
model3_angle_runtime_stats gRuntimeStats{};

// Replaces the previous text, so a pointer handed out earlier by the last-error call must not be
// kept across this.
void set_error(const std::string& text) {
    gRuntimeError = text;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", text.c_str());
}

bool running() { return gRuntimeHost && gRuntimeHost->Running(); }

// Gives the net board code its current view of the host. It must run again whenever the host
// appears or goes away, because the view carries a raw board pointer that the host supplies.
void publish_runtime_view() {
    NetBoardRuntimeView view;
    view.started = gRuntimeHost != nullptr;
    view.hostAndCore = gRuntimeHost && gRuntimeHost->Core() != nullptr;
    view.board = gRuntimeHost ? gRuntimeHost->NetBoard() : nullptr;
    netboard_set_runtime_view(view);
}

// Player 1's keys, bit by bit (0: no key); player 2 has keys for bits 0..15 only.
constexpr SDL_Scancode kPlayer1Keys[32] = {
    SDL_SCANCODE_5, SDL_SCANCODE_1, SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN,
    SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F,
    SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_Z, SDL_SCANCODE_C, SDL_SCANCODE_Q, SDL_SCANCODE_E,
    SDL_SCANCODE_G, SDL_SCANCODE_H, SDL_SCANCODE_V, SDL_SCANCODE_B, SDL_SCANCODE_N, SDL_SCANCODE_M,
    SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9, SDL_SCANCODE_0, SDL_SCANCODE_F9,
    SDL_SCANCODE_F10, SDL_SCANCODE_F11};
constexpr SDL_Scancode kPlayer2Keys[16] = {
    SDL_SCANCODE_4, SDL_SCANCODE_2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_I, SDL_SCANCODE_K,
    SDL_SCANCODE_J, SDL_SCANCODE_L, SDL_SCANCODE_R, SDL_SCANCODE_T, SDL_SCANCODE_Y, SDL_SCANCODE_U,
    SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_Z, SDL_SCANCODE_C};

// Maps a 0..1 request to an integer range, clamping first so the result cannot leave it: 0.5 at
// scale 255 is 127.5 and becomes 128.
std::uint32_t round_unit(double value, double scale) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * scale));
}

// The first fields hold what the caller requested; the `applied` ones hold what the last frame
// really used, which the statistics report. Both start centred and off-screen, so an untouched gun
// aims at nothing.
struct RuntimeLightgun {
    float x = 0.5f, y = 0.5f;
    std::uint8_t active = 0, trigger = 0, second = 0, offscreen = 1;
    float appliedX = 0.5f, appliedY = 0.5f;
    std::uint8_t appliedValid = 0, appliedTrigger = 0, appliedSecond = 0, appliedOffscreen = 1;
    std::uint32_t counter = 0;
};
RuntimeLightgun gRuntimeLightguns[2];
// 0 injects nothing, 1 injects the aim without the triggers, 2 injects aim, triggers and the
// off-screen state. Stop restores 2.
std::uint32_t gRuntimeLightgunInjectionMode = 2;

// Run for each gun at the start of a frame, so a gun that is skipped reports idle values and not
// those of the frame before.
void set_idle_applied(RuntimeLightgun& gun) {
    gun.appliedX = gun.appliedY = 0.5f;
    gun.appliedValid = gun.appliedTrigger = gun.appliedSecond = 0;
    gun.appliedOffscreen = 1;
}

std::uint32_t round_half_up(double value) { return static_cast<std::uint32_t>(std::lround(value)); }

} // namespace

// Called after the input words are set and before the machine runs, so that this frame sees the
// newest aim. The game's input flags choose the coordinate system; a game with neither kind of gun
// for a player leaves that gun reported as idle.
void ApplyRuntimeLightgunState(TarnixHost& host) {
    Model3FrameInputs& in = host.frameInputs;
    for (int p = 0; p < 2; ++p) {
        RuntimeLightgun& gun = gRuntimeLightguns[p];
        set_idle_applied(gun);
        if (gRuntimeLightgunInjectionMode == 0 || !gun.active) continue;
        const std::uint32_t flags = host.Game().inputs;
        const bool lightGun = flags & (p == 0 ? kInputGun1 : kInputGun2);
        const bool analogGun = flags & (p == 0 ? kInputAnalogGun1 : kInputAnalogGun2);
        const double x = gun.x, y = gun.y;
        if (lightGun) {
            // Light guns use a range of 150 to 651 across and 80 to 465 down. A centred aim of 0.5
            // gives 400.5 and 272.5, which round to 401 and 273.
            in.gunX[p] = x < 0 ? 150 : round_half_up(std::min(x, 1.0) * 501 + 150);
            in.gunY[p] = y < 0 ? 80 : round_half_up(std::min(y, 1.0) * 385 + 80);
            if (gRuntimeLightgunInjectionMode == 2) {
                in.gunTrigger[p] = gun.trigger;
                in.gunOffscreen[p] = gun.offscreen;
                gun.appliedTrigger = gun.trigger;
                gun.appliedOffscreen = gun.offscreen;
            } else {
                gun.appliedTrigger = 0;
                gun.appliedOffscreen = 0;
            }
        } else if (analogGun) {
            in.analogGunX[p] = x < 0 ? 0 : round_half_up(std::min(x, 1.0) * 255);
            // The vertical axis is inverted for analog guns: 0 gives 255 and 1 gives 0, while the
            // horizontal axis runs from 0 up to 255.
            in.analogGunY[p] = y < 0 ? 255 : round_half_up((1 - std::min(y, 1.0)) * 255);
            if (gRuntimeLightgunInjectionMode == 1) {
                in.analogLeft[p] = in.analogRight[p] = 0;
                gun.appliedTrigger = gun.appliedSecond = gun.appliedOffscreen = 0;
            } else {
                // These guns have no off-screen input of their own, so aiming off-screen
                // suppresses both triggers.
                in.analogLeft[p] = gun.trigger && !gun.offscreen;
                in.analogRight[p] = gun.second && !gun.offscreen;
                gun.appliedSecond = static_cast<std::uint8_t>(in.analogRight[p]);
                // The applied trigger reports either button, while the applied second value above
                // reports the right one alone.
                gun.appliedTrigger = !gun.offscreen && (gun.trigger || gun.second);
                gun.appliedOffscreen = gun.offscreen;
            }
        } else {
            continue;
        }
        // A light gun has no second trigger among the frame inputs, so the request is only
        // recorded here.
        if (lightGun) gun.appliedSecond = gun.second;
        gun.appliedValid = 1;
        gun.appliedX = gun.x;
        gun.appliedY = gun.y;
    }
}

namespace {

// Draws and completes one frame, advancing the machine by one step. The context must be current
// before any GL call, and the inputs must be filled before the host runs. On failure the error
// text is set and the frame is not counted; a non-empty `capturePath` also asks for the frame to
// be captured.
bool DrawOneFrame(const char* capturePath) {
    const auto started = std::chrono::steady_clock::now();
    if (!gRuntimeHost || !gRuntimePresenter || gSurfacelessEGL == nullptr) {
        set_error("runtime is not ready");
        return false;
    }
    char error[1024] = {0};
    if (!MakeSurfacelessEGLContextCurrent(gSurfacelessEGL, error, sizeof error)) {
        set_error(error[0] ? error : "runtime is not ready");
        return false;
    }
    // The scissor test also limits glClear, so it is turned off first; otherwise the border left
    // from the previous frame would not be cleared.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, gRuntimeWidth, gRuntimeHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int b = model3_runtime_border(gRuntimeScale);
    glEnable(GL_SCISSOR_TEST);
    // Drawing is confined to the area inside the border. At scale 1.5 the border is 3, so a 744 x
    // 576 frame keeps 738 x 570 for the picture.
    glScissor(b, b, gRuntimeWidth - 2 * b, gRuntimeHeight - 2 * b);
    gRuntimePresenter->Resize(gRuntimeWidth, gRuntimeHeight);
    gRuntimePresenter->SetStretch(false);

    TarnixHost& host = *gRuntimeHost;
    const RuntimeRacingInputRequest& r = gRuntimeRacingInputRequest;
    Model3FrameInputs& in = host.frameInputs;
    in.playerWord[0] = gRuntimeInputMasks[0];
    in.playerWord[1] = gRuntimeInputMasks[1];
    if (host.Game().inputs & kInputVehicle) {
        // Maps -1..1 to 0..255: full left is 0, the centre is 127.5 and rounds to 128, full right
        // is 255. Without an analog request the steering value is left as it stands.
        if (r.active) in.steering = static_cast<std::uint32_t>(std::lround((std::clamp(double(r.steering), -1.0, 1.0) + 1) * 127.5));
        in.accelerator = round_unit(r.active ? r.accelerator : (r.digitalAccelerator ? 1.0 : 0.0), 255);
        in.brake = round_unit(r.active ? r.brake : (r.digitalBrake ? 1.0 : 0.0), 255);
    }
    ApplyRuntimeLightgunState(host);
    host.RunFrame();

    const RuntimeLightgun& gun = gRuntimeLightguns[0];
    gRuntimeStats.applied_gun_x = gun.appliedX;
    gRuntimeStats.applied_gun_y = gun.appliedY;
    gRuntimeStats.applied_gun_trigger = gun.appliedTrigger;
    gRuntimeStats.applied_gun_offscreen = gun.appliedOffscreen;
    gRuntimeStats.gun_update_counter = gun.counter;
    gRuntimeStats.steering = in.steering;
    gRuntimeStats.accelerator = in.accelerator;
    gRuntimeStats.brake = in.brake;
    gRuntimeStats.accelerator_max = std::max(gRuntimeStats.accelerator_max, in.accelerator);
    gRuntimeStats.brake_max = std::max(gRuntimeStats.brake_max, in.brake);
    const std::uint32_t mask = host.EmulatedControlMask();
    if (mask != 0) gRuntimeStats.frames_with_emulated_input += 1;
    // Compared with the mask of the frame before, so this must come before the new mask is stored.
    if (mask != gRuntimeStats.emulated_mask) gRuntimeStats.emulated_mask_changes += 1;
    gRuntimeStats.emulated_mask = mask;
    gRuntimeStats.emulated_mask_accumulated |= mask;
    gRuntimeStats.gear = host.Gear();
    // Bit 0 stands for gear 1, so using gears 1 and 3 gives 5. Neutral sets no bit.
    if (gRuntimeStats.gear >= 1 && gRuntimeStats.gear <= 4) gRuntimeStats.gears_used |= 1u << (gRuntimeStats.gear - 1);

    CRender2D& render2D = host.Render2D();
    // The top 2D layer goes over what the host has already drawn, and is uploaded only when this
    // frame produced one.
    if (render2D.TopDrawn()) {
        gRuntimePresenter->UpdateFrameARGB(render2D.TopSurface().data(), int(CRender2D::kWidth), int(CRender2D::kHeight));
        gRuntimePresenter->Render(true);
    }
    std::uint32_t nonBlack = 0;
    double waitMs = 0, gpuMs = 0;
    if (!CompleteSurfacelessEGLFrame(gSurfacelessEGL, capturePath, &nonBlack, &waitMs, &gpuMs, error, sizeof error)) {
        set_error(error);
        return false;
    }
    ReleaseSurfacelessEGLContextCurrent(gSurfacelessEGL);
    gRuntimeStats.frames_completed += 1;
    // The count is reported for captured frames only; an ordinary frame sets it back to 0.
    gRuntimeStats.non_black_pixels = capturePath && capturePath[0] ? nonBlack : 0;
    // Covers the whole call, from making the context current through emulation to the completed
    // handoff.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    gRuntimeStats.frame_ms = ms;
    gRuntimeStats.frame_total_ms += ms;
    gRuntimeStats.frame_max_ms = std::max(gRuntimeStats.frame_max_ms, ms);
    gRuntimeStats.handoff_wait_ms = waitMs;
    gRuntimeStats.gpu_ms = gpuMs;
    gRuntimeStats.handoff_wait_total_ms += waitMs;
    gRuntimeStats.handoff_wait_max_ms = std::max(gRuntimeStats.handoff_wait_max_ms, waitMs);
    return true;
}

// Safe to repeat: `threadsPaused` makes the log line and the audio switch happen once per pause,
// while the flag and the stub's audio pause are set every time.
void pause_core(TarnixHost& host) {
    host.paused = true;
    if (!host.threadsPaused) {
        SDL_Log("Menu pause ON");
        host.threadsPaused = true;
        SetAudioEnabled(false);
    }
    model3_stub_set_audio_paused(1);
}

void resume_core(TarnixHost& host) {
    host.paused = false;
    if (host.threadsPaused) {
        SDL_Log("Menu pause OFF");
        host.threadsPaused = false;
        SetAudioEnabled(true);
    }
    model3_stub_set_audio_paused(0);
}

// An empty file counts as absent. The path comes from the host, so callers set `saveSlot` before
// asking.
bool state_file_present(TarnixHost& host) {
    std::error_code error;
    const std::string path = host.SaveStatePath();
    return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0;
}

} // namespace

// A usable environment value beats the requested scale: a request of 2 with "3" gives 3, while
// "7", being above 6, leaves 2. A request below 1, or one that is not a number, falls back to 1.5.
double model3_runtime_scale(double requested, const char* environment) {
    double scale = requested >= 1 ? requested : 1.5;
    if (environment != nullptr && environment[0] != '\0') {
        char* end = nullptr;
        const double value = std::strtod(environment, &end);
        if (end != environment && std::isfinite(value) && value >= 1 && value <= 6) scale = value;
    }
    return scale;
}

int model3_runtime_size(int base, double scale) { return static_cast<int>(std::lround(base * scale)); }

// Two base pixels scaled and rounded, with a floor of 2: scale 1 gives 2, scale 1.5 gives 3 and
// scale 4 gives 8.
int model3_runtime_border(double scale) {
    const int b = static_cast<int>(std::lround(2 * scale));
    return b < 3 ? 2 : b;
}

// Returns the number of events written, in bit order. `out` needs room for one event per bit, 32
// for player 0. For that player a change from 1 to 2 yields two events: the key of bit 0 goes up
// and that of bit 1 goes down.
int model3_runtime_key_events(unsigned player, std::uint32_t previous, std::uint32_t word, Model3KeyEvent* out) {
    int n = 0;
    const unsigned bits = player == 0 ? 32 : 16;
    for (unsigned bit = 0; bit < bits; ++bit) {
        const SDL_Scancode key = player == 0 ? kPlayer1Keys[bit] : kPlayer2Keys[bit];
        const std::uint32_t mask = 1u << bit;
        // Bits without a key are skipped, such as player 1's bits 12 and 13, which act as the
        // digital pedals instead.
        if (key == SDL_SCANCODE_UNKNOWN || ((previous ^ word) & mask) == 0) continue;
        out[n++] = {int(key), (word & mask) != 0};
    }
    return n;
}

TarnixHost* model3_runtime_host() { return gRuntimeHost.get(); }

} // namespace vestari

using namespace vestari;

extern "C" {

// Any earlier runtime is stopped first, so calling this twice restarts. The return code tells the
// stage that failed: 1 arguments, 2 SDL, 3 context, 4 presenter, 5 2D renderer, machine or game, 6
// 3D renderer, 8 first frame.
int model3_angle_runtime_start(const char* rom, const char* games_xml, const char* user_data) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    model3_angle_runtime_stop();
    gRuntimeError.clear();
    gRuntimeStats = {};
    const bool linked = netboard_configuration().enabled;
    netboard_set_status(linked ? kLinkStatusConnecting : kLinkStatusDisabled,
                        linked ? "Runtime starting; waiting for NetBoard emulation" : "NetBoard disabled");
    gRuntimeScale = model3_runtime_scale(gRequestedRuntimeScale, std::getenv("VESTARI_MODEL3_RENDER_SCALE"));
    gRuntimeWidth = model3_runtime_size(496, gRuntimeScale);
    gRuntimeHeight = model3_runtime_size(384, gRuntimeScale);
    // Stored before the paths are checked, so the chosen size can be read even when start fails.
    gRuntimeStats.width = std::uint32_t(gRuntimeWidth);
    gRuntimeStats.height = std::uint32_t(gRuntimeHeight);
    if (rom == nullptr || games_xml == nullptr || user_data == nullptr) {
        set_error("start requires ROM, Games.xml, and user-data paths");
        return 1;
    }
    // Tells SDL that the program has its own main function, which SDL may require before SDL_Init.
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
        set_error(std::string("SDL_Init failed: ") + SDL_GetError());
        return 2;
    }
    char error[1024] = {0};
    KeepEGLDriverLoaded();
    gSurfacelessEGL = CreateSurfacelessEGLContext(gRuntimeWidth, gRuntimeHeight, error, sizeof error);
    if (gSurfacelessEGL == nullptr) {
        const std::string text = error;
        model3_angle_runtime_stop();
        set_error(text);
        return 3;
    }
    gRuntimePresenter = std::make_unique<GlesPresenter>();
    // Init needs a current context, so the order of the two operands matters. Start does not
    // release the context itself; the renderers below are set up with it.
    bool presenterReady = MakeSurfacelessEGLContextCurrent(gSurfacelessEGL, error, sizeof error) && gRuntimePresenter->Init();
    if (!presenterReady) {
        model3_angle_runtime_stop();
        set_error("GLES TileGen presenter initialization failed");
        return 4;
    }
    // Borrowed from `gRuntimePresenter`; stop clears it before the presenter is destroyed.
    g_presenter = gRuntimePresenter.get();
    gRuntimeHost = std::make_unique<TarnixHost>();
    if (!gRuntimeHost->Render2D().Init(0, 0, 496, 384, unsigned(gRuntimeWidth), unsigned(gRuntimeHeight))) {
        model3_angle_runtime_stop();
        set_error("Supermodel TileGen renderer initialization failed");
        return 5;
    }
    // Paths first made absolute: the user-data root becomes the working folder.
    std::error_code fsError;
    const std::string romPath = std::filesystem::absolute(rom, fsError).string();
    const std::string xmlPath = std::filesystem::absolute(games_xml, fsError).string();
    std::string machineError;
    if (!gRuntimeHost->LoadMachine(machineError)) {
        if (linked) netboard_set_status(kLinkStatusError, "Model 3 failed before NetBoard startup");
        model3_angle_runtime_stop();
        set_error(machineError);
        return 5;
    }
    gRuntimeHost->SetUserDataRoot(user_data[0] == '\0' ? std::string() : std::filesystem::absolute(user_data, fsError).string());
    if (!gRuntimeHost->InitLoader(xmlPath) || !gRuntimeHost->LoadGameFromZip(romPath, "")) {
        // A link port another program holds is no ROM problem: say which port.
        const std::string why = gRuntimeHost->LoadError();
        if (linked) netboard_set_status(kLinkStatusError, why.empty() ? "Model 3 failed before NetBoard startup" : why);
        // The reason was copied out of the host above because this call destroys it.
        model3_angle_runtime_stop();
        set_error(why.empty() ? "Supermodel failed to load the Model 3 ROM" : why);
        return 5;
    }
    // Done once the game is loaded, so that the view can include a link board.
    publish_runtime_view();
    if (const char* accurate = std::getenv("VESTARI_MODEL3_NEW3D_ACCURATE")) {
        // Exactly "1" turns this on and other text turns it off; with the variable unset the
        // configuration is left alone.
        gRuntimeHost->Config().set("New3DAccurate", std::strcmp(accurate, "1") == 0);
    }
    SetAudioType(gRuntimeHost->Game().audioType);
    gRuntimeAudioOpen = OpenAudio(gRuntimeHost->Config());
    // Missing audio is not fatal. The flag also tells stop whether there is an output to close.
    if (!gRuntimeAudioOpen) {
        SDL_LogInfo(SDL_LOG_CATEGORY_AUDIO, "OpenAudio failed; continuing video validation without device audio");
    }
    if (!gRuntimeHost->InstallNew3D(gRuntimePresenter.get(), 0, 0, unsigned(gRuntimeWidth), unsigned(gRuntimeHeight),
                                  unsigned(gRuntimeWidth), unsigned(gRuntimeHeight))) {
        model3_angle_runtime_stop();
        set_error("Supermodel New3D GLES initialization failed");
        return 6;
    }
    // Proves that the whole path works before success is reported, and leaves a finished frame to
    // copy. A successful start therefore already counts one completed frame. On failure the frame
    // has set the error text itself.
    if (!DrawOneFrame(nullptr)) {
        if (linked) netboard_set_status(kLinkStatusError, "Initial frame failed during NetBoard startup");
        return 8;
    }
    if (linked) netboard_set_status(kLinkStatusConnecting, "NetBoard configured; waiting for the game network handshake");
    return 0;
}

// Works from any stage of a partial start, since each object is tested before use. The error text,
// statistics, frame size and requested scale are kept, so they can still be read afterwards.
void model3_angle_runtime_stop(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (gRuntimeHost && gRuntimeHost->Running()) {
        // The saved memory belongs to the running machine, so it is written before anything is
        // taken down.
        gRuntimeHost->SaveNVRAM();
        pause_core(*gRuntimeHost);
    }
    if (gRuntimeAudioOpen) CloseAudio();
    char error[1024];
    if (gRuntimePresenter && gSurfacelessEGL != nullptr && MakeSurfacelessEGLContextCurrent(gSurfacelessEGL, error, sizeof error)) {
        // The presenter's GL objects can be released only while the context is current, hence
        // before the context is destroyed further down.
        gRuntimePresenter->Shutdown();
    }
    g_presenter = nullptr;
    gRuntimeHost.reset();
    // With the host gone this publishes null pointers, so the net board code no longer refers to
    // the old board.
    publish_runtime_view();
    gRuntimePresenter.reset();
    if (gSurfacelessEGL != nullptr) {
        DestroySurfacelessEGLContext(gSurfacelessEGL);
        gSurfacelessEGL = nullptr;
    }
    gRuntimeInputMasks[0] = gRuntimeInputMasks[1] = 0;
    gRuntimeRacingInputRequest = {};
    gRuntimeLightguns[0] = gRuntimeLightguns[1] = RuntimeLightgun{};
    gRuntimeLightgunInjectionMode = 2;
    gRuntimeAudioOpen = false;
    gRuntimePaused = false;
    SDL_Quit();
}

// Stops at the first frame that fails and returns 2; frames drawn before it stay counted. Zero
// frames on a running machine succeeds without drawing.
int model3_angle_runtime_step(unsigned frames) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!running()) return 1;
    for (unsigned i = 0; i < frames; ++i) {
        if (!DrawOneFrame(nullptr)) return 2;
    }
    return 0;
}

int model3_angle_runtime_set_input(std::uint32_t word) { return model3_angle_runtime_set_player_input(0, word); }

// The word acts twice: its changed bits become key events at once, and the whole word reaches the
// machine with the next frame. The difference must be taken before the new word is stored, or no
// change would be seen.
int model3_angle_runtime_set_player_input(unsigned player, std::uint32_t word) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (player > 1 || !gRuntimeHost) return 1;
    Model3KeyEvent events[32];
    const int n = model3_runtime_key_events(player, gRuntimeInputMasks[player], word, events);
    for (int i = 0; i < n; ++i) gRuntimeHost->InputSystem().SetKey(events[i].scancode, events[i].down);
    gRuntimeInputMasks[player] = word;
    if (player == 0) {
        gRuntimeStats.input_mask = word;
        // Bit 12 is the accelerator and bit 13 the brake, so 0x3000 presses both. They count only
        // while no analog request is active.
        gRuntimeRacingInputRequest.digitalAccelerator = word & (1u << 12);
        gRuntimeRacingInputRequest.digitalBrake = word & (1u << 13);
    }
    return 0;
}

// Takes over steering and both pedals until stop; from then on the digital pedal bits have no
// effect.
int model3_angle_runtime_set_racing_inputs(float steering, float accelerator, float brake) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!gRuntimeHost) return 1;
    gRuntimeRacingInputRequest.active = true;
    gRuntimeRacingInputRequest.steering = std::clamp(steering, -1.0f, 1.0f);
    gRuntimeRacingInputRequest.accelerator = std::clamp(accelerator, 0.0f, 1.0f);
    gRuntimeRacingInputRequest.brake = std::clamp(brake, 0.0f, 1.0f);
    return 0;
}

int model3_angle_runtime_set_lightgun(unsigned player, int active, int trigger, int second, int offscreen, float x,
                                      float y) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!gRuntimeHost || player > 1) return 1;
    // Checked before clamping because std::clamp passes a NaN through unchanged.
    if (!std::isfinite(x) || !std::isfinite(y)) return 2;
    RuntimeLightgun& gun = gRuntimeLightguns[player];
    gun.x = std::clamp(x, 0.0f, 1.0f);
    gun.y = std::clamp(y, 0.0f, 1.0f);
    gun.active = active != 0;
    gun.trigger = gun.active && trigger != 0;
    gun.second = gun.active && second != 0;
    // An inactive gun is always off-screen and its triggers are released, whatever the caller
    // passed.
    gun.offscreen = !gun.active || offscreen != 0;
    gun.counter += 1;
    if (player == 0) {
        gRuntimeStats.gun_x = gun.x;
        gRuntimeStats.gun_y = gun.y;
        gRuntimeStats.gun_trigger = gun.trigger;
        gRuntimeStats.gun_offscreen = gun.offscreen;
        gRuntimeStats.gun_update_counter = gun.counter;
    }
    return 0;
}

// Enabling selects full injection, so it also replaces mode 1 if that was set before.
int model3_angle_runtime_set_lightgun_enabled(int enabled) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!gRuntimeHost) return 1;
    gRuntimeLightgunInjectionMode = enabled ? 2 : 0;
    return 0;
}

int model3_angle_runtime_set_lightgun_mode(unsigned mode) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!gRuntimeHost || mode > 2) return 1;
    gRuntimeLightgunInjectionMode = mode;
    return 0;
}

namespace {

// Shared body of the two copy calls; `read` decides the row order. The buffer must hold four bytes
// per pixel, so 744 x 576 needs 1714176 bytes. The context is released whether or not the read
// succeeds.
int copy_frame(std::uint8_t* buffer, std::size_t size,
               bool (*read)(SurfacelessEGLContext*, std::uint8_t*, std::size_t, char*, std::size_t)) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (buffer == nullptr || size < std::size_t(gRuntimeWidth) * gRuntimeHeight * 4 || gSurfacelessEGL == nullptr) return 1;
    char error[1024] = {0};
    if (!MakeSurfacelessEGLContextCurrent(gSurfacelessEGL, error, sizeof error)) {
        set_error(error);
        return 2;
    }
    const bool copied = read(gSurfacelessEGL, buffer, size, error, sizeof error);
    ReleaseSurfacelessEGLContextCurrent(gSurfacelessEGL);
    if (!copied) {
        set_error(error);
        return 3;
    }
    return 0;
}

} // namespace

int model3_angle_runtime_copy_frame_rgba(std::uint8_t* buffer, std::size_t size) {
    return copy_frame(buffer, size, CopySurfacelessEGLFrameRGBA);
}

int model3_runtime_copy_frame_bottom_up(std::uint8_t* buffer, std::size_t size) {
    return copy_frame(buffer, size, ReadSurfacelessEGLFrameBottomUp);
}

// Needs no running machine, so the figures of a stopped runtime can still be read until the next
// start clears them.
int model3_angle_runtime_copy_stats(model3_angle_runtime_stats* record) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (record == nullptr) return 1;
    *record = gRuntimeStats;
    return 0;
}

int model3_angle_runtime_width(void) { return gRuntimeWidth; }
int model3_angle_runtime_height(void) { return gRuntimeHeight; }

// Only stores the request: the running frame size does not change, and the next start applies it
// unless the environment overrides it.
int model3_angle_runtime_set_render_scale(double scale) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!std::isfinite(scale) || scale < 1 || scale > 6) return 1;
    gRequestedRuntimeScale = scale;
    return 0;
}

int model3_angle_runtime_set_paused(int paused) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!running()) return 1;
    const bool flag = paused != 0;
    // Acts on a change only, so asking for a pause twice does not save the NVRAM twice.
    if (flag != gRuntimePaused) {
        if (flag) {
            gRuntimeHost->SaveNVRAM();
            pause_core(*gRuntimeHost);
        } else {
            resume_core(*gRuntimeHost);
        }
        gRuntimePaused = flag;
    } else if (!flag) {
        // Resuming when not paused still lifts the stub's audio pause, which is kept apart from
        // the flag above.
        model3_stub_set_audio_paused(0);
    }
    return 0;
}

int model3_angle_runtime_is_paused(void) { return gRuntimePaused ? 1 : 0; }

// The machine is paused around the save unless the caller had already paused it, so an existing
// pause survives. Slots wrap at ten: slot 13 uses slot 3. The result comes from looking for a
// non-empty file afterwards.
int model3_angle_runtime_save_state(unsigned slot) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!running()) return 1;
    TarnixHost& host = *gRuntimeHost;
    const bool pauseAround = !gRuntimePaused;
    if (pauseAround) pause_core(host);
    host.saveSlot = slot % 10;
    host.SaveState();
    const bool present = state_file_present(host);
    if (pauseAround) resume_core(host);
    return present ? 0 : 2;
}

int model3_angle_runtime_load_state(unsigned slot) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (!running()) return 1;
    TarnixHost& host = *gRuntimeHost;
    host.saveSlot = slot % 10;
    // Checked before pausing, so an absent state returns 2 without interrupting the sound.
    if (!state_file_present(host)) return 2;
    const bool pauseAround = !gRuntimePaused;
    if (pauseAround) pause_core(host);
    host.LoadState();
    if (pauseAround) resume_core(host);
    return 0;
}

// Draws a new frame for the capture, so the machine moves on by one frame; it does not save the
// one already shown.
int model3_angle_runtime_capture(const char* path) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (path == nullptr || path[0] == '\0') return 1;
    return DrawOneFrame(path) ? 0 : 2;
}

// Points into the stored text, so it holds until the next error or start.
const char* model3_angle_runtime_last_error(void) { return gRuntimeError.c_str(); }

// The text belongs to the host, so the pointer must not be used after stop.
const char* model3_angle_runtime_game_name(void) {
    return gRuntimeHost ? gRuntimeHost->Game().record.name.c_str() : nullptr;
}

const char* model3_angle_runtime_machine_name(void) {
    return gRuntimeHost ? gRuntimeHost->MachineName().c_str() : nullptr;
}

const char* model3_angle_runtime_renderer(void) {
    return gSurfacelessEGL != nullptr ? gSurfacelessEGL->renderer.c_str() : nullptr;
}

// Frames leave through the shared mapping: there is no window, layer or shared GPU surface to
// present into, and these queries say so to a caller that asks.
int model3_angle_runtime_attach_layer(void* layer) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    if (layer == nullptr || gSurfacelessEGL == nullptr) return 0;
    set_error("CALayer presentation is only available on iOS");
    return 2;
}

int model3_angle_runtime_has_window_surface(void) { return 0; }
int model3_angle_runtime_has_iosurface(void) { return 0; }
void* model3_angle_runtime_iosurface(void) { return nullptr; }

int model3_angle_runtime_audio_open(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    return gRuntimeAudioOpen ? 1 : 0;
}

// Waits for the runtime lock, so a call made while a frame runs returns after that frame.
int model3_angle_runtime_audio_status(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    return model3_stub_audio_device_status();
}

unsigned model3_angle_runtime_audio_callback_count(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    return model3_stub_audio_callback_count();
}

unsigned model3_angle_runtime_audio_output_call_count(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    return model3_stub_audio_output_call_count();
}

unsigned model3_angle_runtime_audio_buffered_bytes(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    return model3_stub_audio_buffered_bytes();
}

// The capture calls take no runtime lock: a caller may drain the capture while a frame runs.
void model3_angle_runtime_set_audio_capture_enabled(int enabled) { model3_stub_set_audio_capture_enabled(enabled); }

unsigned model3_angle_runtime_copy_capture_audio(std::int16_t* destination, unsigned frames) {
    return model3_stub_copy_capture_audio(destination, frames);
}

unsigned model3_angle_runtime_capture_audio_sample_rate(void) { return model3_stub_capture_audio_sample_rate(); }

const char* model3_angle_runtime_audio_driver(void) {
    std::lock_guard<std::recursive_mutex> lock(gRuntimeMutex);
    // SDL returns null while no audio driver is initialized, as after the SDL_Quit in stop.
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver != nullptr ? driver : "";
}

} // extern "C"
