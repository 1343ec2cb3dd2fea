#pragma once
// The flat layer under the bridge object: set checks and preparation, the start, steps and the
// reports they write into caller buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vestari::mame {

// The retained MAME output, shortened to what a report may carry (no folders of the user's).
std::string RuntimeLastOutput();
// The same digest over a given text (what RuntimeLastOutput applies to the runtime's copy).
std::string DigestRuntimeOutput(const std::string& retained, const std::string& romPathFolder,
                                const std::string& homeFolder);
// Builds the state log line (without writing it).
std::string RuntimeStateLine(const char* tag, const std::uint8_t* pixels, std::size_t length, int width, int height);
void LogRuntimeState(const char* tag, const std::uint8_t* pixels, std::size_t length, int width, int height);

// What the last start remembered (arcade loads before the start, Model 2 loads after it).
void remember_mame_start(const std::string& archive, const std::string& folder);
std::string mame_last_rom_path();
std::string mame_last_bios_directory();
std::uint64_t mame_step_counter();

// Where the layer's log lines go (the system log by default); tests may catch them.
void set_mame_log_sink(void (*sink)(const std::string& line));

} // namespace vestari::mame

extern "C" {
int vsmame_load_rom(const char* archivePath, const char* romFolder, char* report, std::size_t reportSize);
int vsmame_load_model2_rom(const char* archivePath, const char* romFolder, char* report, std::size_t reportSize);
bool vsmame_has_driver(const char* shortName);
int vsmame_driver_rotation_degrees(const char* shortName);
void vsmame_reset(void);
void vsmame_set_input_mask(std::uint32_t mask);
void vsmame_set_input_mask_for_player(std::uint32_t mask, std::uint32_t player);
void vsmame_set_lightgun(int x, int y, int sensor, int trigger);
void vsmame_set_analog_input(int steer, int throttle, int brake, int rightX, int rightY);
int vsmame_step_frame(std::uint8_t* pixels, std::size_t size, int* width, int* height, char* report,
                      std::size_t reportSize);
std::size_t vsmame_copy_audio(float* buffer, std::size_t capacity);
void vsmame_reset_audio(void);
void vsmame_shutdown(void);
}
