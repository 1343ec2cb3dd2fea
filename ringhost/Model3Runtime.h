#pragma once
// The runtime API: one Model 3 runtime per process, driven by the process entry.
#include <cstddef>
#include <cstdint>

extern "C" {

struct model3_angle_runtime_stats {
    std::uint32_t frames_completed;
    std::uint32_t non_black_pixels;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t input_mask;
    std::uint32_t emulated_mask;
    std::uint32_t frames_with_emulated_input;
    std::uint32_t emulated_mask_changes;
    std::uint32_t emulated_mask_accumulated;
    std::uint32_t steering;
    std::uint32_t accelerator;
    std::uint32_t brake;
    std::uint32_t gear;
    std::uint32_t accelerator_max;
    std::uint32_t brake_max;
    std::uint32_t gears_used;
    float gun_x, gun_y, applied_gun_x, applied_gun_y;
    std::uint32_t gun_trigger, gun_offscreen, applied_gun_trigger, applied_gun_offscreen, gun_update_counter;
    double handoff_wait_ms, gpu_ms, handoff_wait_total_ms, handoff_wait_max_ms;
    double frame_ms, frame_total_ms, frame_max_ms;
};

int model3_angle_runtime_start(const char* rom, const char* games_xml, const char* user_data);
void model3_angle_runtime_stop(void);
int model3_angle_runtime_step(unsigned frames);
int model3_angle_runtime_set_input(std::uint32_t word);
int model3_angle_runtime_set_player_input(unsigned player, std::uint32_t word);
int model3_angle_runtime_set_racing_inputs(float steering, float accelerator, float brake);
int model3_angle_runtime_copy_frame_rgba(std::uint8_t* buffer, std::size_t size);
// As model3_angle_runtime_copy_frame_rgba, with the rows as GL holds them: bottom row first.
int model3_runtime_copy_frame_bottom_up(std::uint8_t* buffer, std::size_t size);
int model3_angle_runtime_set_lightgun(unsigned player, int active, int trigger, int second, int offscreen, float x,
                                      float y);
int model3_angle_runtime_set_lightgun_enabled(int enabled);
int model3_angle_runtime_set_lightgun_mode(unsigned mode);
int model3_angle_runtime_copy_stats(model3_angle_runtime_stats* record);
int model3_angle_runtime_width(void);
int model3_angle_runtime_height(void);
int model3_angle_runtime_set_render_scale(double scale);
int model3_angle_runtime_set_paused(int paused);
int model3_angle_runtime_is_paused(void);
int model3_angle_runtime_save_state(unsigned slot);
int model3_angle_runtime_load_state(unsigned slot);
int model3_angle_runtime_capture(const char* path);
const char* model3_angle_runtime_last_error(void);
const char* model3_angle_runtime_game_name(void);
const char* model3_angle_runtime_renderer(void);
// Presentation surfaces: frames leave through the shared mapping, so there is no window
// surface and no shared GPU surface; a layer is refused (2) while a context exists.
int model3_angle_runtime_attach_layer(void* layer);
int model3_angle_runtime_has_window_surface(void);
int model3_angle_runtime_has_iosurface(void);
void* model3_angle_runtime_iosurface(void);
// The audio output: whether it opened at start, SDL's device status and the output's counters.
int model3_angle_runtime_audio_open(void);
int model3_angle_runtime_audio_status(void);
unsigned model3_angle_runtime_audio_callback_count(void);
unsigned model3_angle_runtime_audio_output_call_count(void);
unsigned model3_angle_runtime_audio_buffered_bytes(void);
// The capture of what was played: stereo frames at the capture sample rate.
void model3_angle_runtime_set_audio_capture_enabled(int enabled);
unsigned model3_angle_runtime_copy_capture_audio(std::int16_t* destination, unsigned frames);
unsigned model3_angle_runtime_capture_audio_sample_rate(void);
// SDL's current audio driver, or empty text.
const char* model3_angle_runtime_audio_driver(void);
// The loaded machine library's name, or null before start.
const char* model3_angle_runtime_machine_name(void);
}

namespace vestari {

// Scale in use for a requested scale and the VESTARI_MODEL3_RENDER_SCALE text (may be null).
double model3_runtime_scale(double requested, const char* environment);
// 496 x scale (or 384 x scale), halves away from zero.
int model3_runtime_size(int base, double scale);
// The black border each frame keeps at this scale.
int model3_runtime_border(double scale);
// The key events a changed input word gives: (scancode, down) per changed bit with a key.
struct Model3KeyEvent {
    int scancode;
    bool down;
};
int model3_runtime_key_events(unsigned player, std::uint32_t previous, std::uint32_t word, Model3KeyEvent* out);
class TarnixHost;
// The light-gun requests turned into the host's gun inputs for this frame.
void ApplyRuntimeLightgunState(TarnixHost& host);
// For tests: the host of the running runtime, or null.
TarnixHost* model3_runtime_host();

} // namespace vestari
