#pragma once
#include <atomic>
#include <cstdint>

#include "mame-host/MAMEMachine.h"

namespace vestari::mame {

// The caller's controls, shared by every runtime of the process (they outlive stop and start).
extern std::atomic<std::uint32_t> g_runtime_input_masks[4];
extern std::atomic<std::int32_t> g_runtime_lightgun_x;
extern std::atomic<std::int32_t> g_runtime_lightgun_y;
extern std::atomic<std::int32_t> g_runtime_lightgun_sensor_active;
extern std::atomic<std::int32_t> g_runtime_lightgun_trigger_frames;
extern std::atomic<std::int32_t> g_runtime_model2_steer;
extern std::atomic<std::int32_t> g_runtime_model2_throttle;
extern std::atomic<std::int32_t> g_runtime_model2_brake;
extern std::atomic<std::int32_t> g_runtime_model2_right_x;
extern std::atomic<std::int32_t> g_runtime_model2_right_y;

std::uint32_t vestari_mask_for_player(unsigned player);
bool vestari_button_pressed(MAMEInputType type, std::uint32_t mask);
std::int64_t vestari_scaled_analog_value(const MAMEInputField& field, std::int64_t v);

MAMEInputPort* find_input_port(MAMERunningMachine& machine, const char* name);
void set_input_field(MAMERunningMachine& machine, const char* port, std::uint32_t mask, bool pressed);
void set_input_field_value(MAMERunningMachine& machine, const char* port, std::uint32_t mask, std::int64_t value);

// One input pass: the caller's state into the machine's fields, by the driver's family.
void apply_vestari_input_mask(MAMERunningMachine& machine, const char* driverShortName);

} // namespace vestari::mame
