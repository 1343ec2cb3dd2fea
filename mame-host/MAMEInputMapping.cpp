/*
 * Carries the host's input state into a running machine's ports. The host side stores button
 * masks, gun position and axis values in atomics; each pass copies the masks and gun state into a
 * snapshot, chooses one layout by driver name and writes the fields by port name and bit mask.
 * Drivers without a layout of their own get a generic pass that goes by field type instead. Values
 * are written first and the ports' frameUpdate is called after them, and the pass ends by counting
 * down the gun trigger.
 */
#include "mame-host/MAMEInputMapping.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "mame-host/MAMEDriverLookup.h"

namespace vestari::mame {

// One mask per player. Bits 0 to 3, 10 and 11 are buttons one to six, 4 to 7 are up, down, left
// and right, 8 is coin and 9 is start. Bits 30 and 31 are service inputs in the generic and Model
// 2 passes, while the mahjong layouts read 12 to 30 as keys, so bit 30 depends on the driver.
std::atomic<std::uint32_t> g_runtime_input_masks[4] = {0, 0, 0, 0};
// Gun coordinates run from 0 to 511 and are clamped when read, so 256 is the middle.
std::atomic<std::int32_t> g_runtime_lightgun_x{256};
std::atomic<std::int32_t> g_runtime_lightgun_y{256};
std::atomic<std::int32_t> g_runtime_lightgun_sensor_active{0};
// Counts input passes, not video frames: each call of apply_vestari_input_mask that finds it above
// zero takes one off.
std::atomic<std::int32_t> g_runtime_lightgun_trigger_frames{0};
// Axes run from 0 to 255. Steering and the right stick rest at 128, the pedals at 0.
std::atomic<std::int32_t> g_runtime_model2_steer{128};
std::atomic<std::int32_t> g_runtime_model2_throttle{0};
std::atomic<std::int32_t> g_runtime_model2_brake{0};
std::atomic<std::int32_t> g_runtime_model2_right_x{128};
std::atomic<std::int32_t> g_runtime_model2_right_y{128};

namespace {
// Each atomic is a value on its own and guards no other data, so no ordering between them is
// needed.
constexpr auto relaxed = std::memory_order_relaxed;
using T = MAMEInputType;

// The shift is defined for n from 0 to 31 only.
bool bit(std::uint32_t mask, int n) { return (mask >> n) & 1u; }
int clampAxis(int v, int hi) { return std::clamp(v, 0, hi); }
bool in(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
bool startsWith(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

// Lets one pass use the same button state throughout. The members have no initial values, so
// apply_vestari_input_mask fills them all before handing it on. The axis values are not part of
// it; the layouts load those themselves.
struct Snapshot {
    std::uint32_t p1, p2;
    int triggerCount;
    bool trigger, gunActive;
    int x, y;
};

// Binds the helpers to one machine. Port names the machine lacks are passed over, so a layout can
// list the ports of a whole family without checking which exist.
struct Pass {
    MAMERunningMachine& m;
    void set(const char* port, std::uint32_t mask, bool pressed) { set_input_field(m, port, mask, pressed); }
    void value(const char* port, std::uint32_t mask, std::int64_t v) { set_input_field_value(m, port, mask, v); }
    void update(std::initializer_list<const char*> ports) {
        for (const char* p : ports)
            if (MAMEInputPort* port = find_input_port(m, p)) port->frameUpdate();
    }
};

// ---- generic -------------------------------------------------------------------------------------

void applyGeneric(MAMERunningMachine& machine, bool trigger) {
    const int steer = g_runtime_model2_steer.load(relaxed), throttle = g_runtime_model2_throttle.load(relaxed),
              brake = g_runtime_model2_brake.load(relaxed), rightX = g_runtime_model2_right_x.load(relaxed),
              rightY = g_runtime_model2_right_y.load(relaxed);
    // Halving brings 0 to 511 into the 0 to 255 that the scaling expects: 256 becomes 128.
    const int gunX = clampAxis(g_runtime_lightgun_x.load(relaxed) / 2, 255);
    const int gunY = clampAxis(g_runtime_lightgun_y.load(relaxed) / 2, 255);
    for (auto& [tag, port] : machine.ports()) {
        for (auto& field : port.fields) {
            if (!field.enabled()) continue;
            // Player numbers outside the range are pulled to the nearest of the four masks, so a
            // field of a fifth player follows the fourth.
            const std::uint32_t m = vestari_mask_for_player(unsigned(std::min(std::max(field.player, 0), 3)));
            const T type = field.type;
            // A release is written too, as 0; otherwise a field would stay pressed from an earlier
            // pass.
            auto digital = [&](bool pressed) { field.setValue(pressed ? field.mask : 0); };
            auto analog = [&](int v) { field.setValue(vestari_scaled_analog_value(field, v)); };
            // The player comes from the type, not from field.player: start3 is two after start1
            // and reads the third mask. This relies on the enum values of each group being
            // consecutive.
            if (type >= T::start1 && type <= T::start4) digital(bit(vestari_mask_for_player(int(type) - int(T::start1)), 9));
            else if (type >= T::coin1 && type <= T::coin4) digital(bit(vestari_mask_for_player(int(type) - int(T::coin1)), 8));
            else if (type >= T::service1 && type <= T::service4)
                digital(bit(vestari_mask_for_player(int(type) - int(T::service1)), 30));
            else if (type == T::service) digital(bit(vestari_mask_for_player(0), 31));
            else if ((type >= T::joystickUp && type <= T::joystickLeftRight) || (type >= T::button1 && type <= T::button6))
                digital(vestari_button_pressed(type, m));
            else if (type == T::adStickX) analog(rightX);
            else if (type == T::adStickY || type == T::paddleV || type == T::positionalV) analog(rightY);
            else if (type == T::paddle || type == T::positional) analog(steer);
            else if (type == T::pedal) analog(throttle);
            else if (type == T::pedal2) analog(brake);
            else if (type == T::lightgunX) analog(gunX);
            else if (type == T::lightgunY) analog(gunY);
        }
        port.frameUpdate();
    }
    // Has to follow the main loop, which has just written button 1 from the mask and would release
    // it again. The ports are then updated a second time so the override counts.
    if (trigger) {
        for (auto& [tag, port] : machine.ports())
            for (auto& field : port.fields)
                if (field.enabled() && field.player == 0 && field.type == T::button1) field.setValue(field.mask);
        for (auto& [tag, port] : machine.ports()) port.frameUpdate();
    }
}

// ---- Sega Model 2 --------------------------------------------------------------------------------

std::uint32_t model2PlayerByte(std::uint32_t m) {
    // Reorders the bits for the Model 2 player ports, where down comes before up and right before
    // left. Button 1 with up, mask 0x11, becomes 0x21.
    return (bit(m, 0) ? 0x01 : 0) | (bit(m, 1) ? 0x02 : 0) | (bit(m, 2) ? 0x04 : 0) | (bit(m, 3) ? 0x08 : 0) |
           (bit(m, 5) ? 0x10 : 0) | (bit(m, 4) ? 0x20 : 0) | (bit(m, 7) ? 0x40 : 0) | (bit(m, 6) ? 0x80 : 0);
}

void model2Player(Pass& p, const char* port, std::uint32_t byte) {
    // All eight bits are written, cleared ones included, so released buttons do not stick.
    for (std::uint32_t b = 1; b <= 0x80; b <<= 1) p.set(port, b, (byte & b) != 0);
}

void applyModel2(MAMERunningMachine& machine, std::string_view name, const Snapshot& s) {
    Pass p{machine};
    const std::uint32_t P1 = s.p1, P2 = s.p2;
    const int steer = g_runtime_model2_steer.load(relaxed), throttle = g_runtime_model2_throttle.load(relaxed),
              brake = g_runtime_model2_brake.load(relaxed), rightX = g_runtime_model2_right_x.load(relaxed),
              rightY = g_runtime_model2_right_y.load(relaxed);
    p.set("IN0", 0x01, bit(P1, 8));
    p.set("IN0", 0x02, bit(P2, 8));
    // bel has bits 30 and 31 the other way round from the rest of the family.
    if (name == "bel") {
        p.set("IN0", 0x04, bit(P1, 30));
        p.set("IN0", 0x08, bit(P1, 31));
    } else {
        p.set("IN0", 0x08, bit(P1, 30));
        p.set("IN0", 0x04, bit(P1, 31));
    }
    // These games take a single start button on 0x40. The others have one start per player, on
    // 0x10 and 0x20.
    if (in(name, {"indy500", "indy500d", "indy500to", "manxtt", "manxttc", "manxttdx", "motoraid", "motoraiddx",
                  "overrev", "overrevb", "overrevba", "srallyc", "srallycb", "srallycc", "srallycdx", "srallycdxa",
                  "skytargt", "topskatr", "topskatrj", "topskatru", "topskatruo", "waverunr"})) {
        p.set("IN0", 0x40, bit(P1, 9));
    } else {
        p.set("IN0", 0x10, bit(P1, 9));
        p.set("IN0", 0x20, bit(P2, 9));
    }
    const bool gunGame = in(name, {"bel", "gunblade", "hotd", "hotdo", "hotdp", "rchase2", "rchase2a", "vcop", "vcop2", "vcopa"});
    if (in(name, {"vstriker", "vstrikero"})) {
        // The second and third masks take bits 3 and 1 of the player mask; bit 2 is not used for
        // these two drivers.
        p.set("IN1", 0x01, bit(P1, 0)); p.set("IN1", 0x02, bit(P1, 3)); p.set("IN1", 0x04, bit(P1, 1));
        p.set("IN2", 0x01, bit(P2, 0)); p.set("IN2", 0x02, bit(P2, 3)); p.set("IN2", 0x04, bit(P2, 1));
        for (auto [port, m] : {std::pair{"IN1", P1}, {"IN2", P2}}) {
            p.set(port, 0x10, bit(m, 5)); p.set(port, 0x20, bit(m, 4));
            p.set(port, 0x40, bit(m, 7)); p.set(port, 0x80, bit(m, 6));
        }
    } else if (in(name, {"von", "vonj", "vonr", "vonu"})) {
        // Both sticks belong to the first player: the direction bits drive IN1 and the right
        // stick's axes drive IN2, so the second player's mask is not used for these ports.
        model2Player(p, "IN1", model2PlayerByte(P1));
        // The axes become switches with a dead zone: 96 to 160 is centred, so rightX 90 presses
        // 0x40 and 170 presses 0x80.
        std::uint32_t second = (rightX < 96 ? 0x40 : 0) | (rightX > 160 ? 0x80 : 0) | (rightY < 96 ? 0x10 : 0) |
                               (rightY > 160 ? 0x20 : 0) | (bit(P1, 2) ? 0x01 : 0) | (bit(P1, 3) ? 0x02 : 0);
        // Already in IN2's layout: the second stick's left is IN2 0x40.
        model2Player(p, "IN2", second);
    } else if (gunGame) {
        // The timed trigger counts as a press even while the button itself is up.
        p.set("IN1", 0x01, bit(P1, 0) || s.trigger);
        if (name == "bel") p.set("IN1", 0x10, bit(P1, 1));
    } else if (startsWith(name, "daytona") || startsWith(name, "srallyc")) {
        // Each gear is a separate switch on one of the four buttons.
        p.set("GEARS", 0x02, bit(P1, 0)); p.set("GEARS", 0x04, bit(P1, 1));
        p.set("GEARS", 0x08, bit(P1, 2)); p.set("GEARS", 0x10, bit(P1, 3));
        // For the daytona names this comes after the second player's start was written to the same
        // field, so the first player's bit 11 decides.
        p.set("IN0", 0x20, bit(P1, 11));
    } else if (startsWith(name, "indy500") || startsWith(name, "manxtt") || startsWith(name, "motoraid") ||
               startsWith(name, "overrev")) {
        p.set("IN1", 0x10, bit(P1, 0)); p.set("IN1", 0x20, bit(P1, 1));
        p.set("IN1", 0x01, bit(P1, 2)); p.set("IN1", 0x02, bit(P1, 3));
    } else if (name == "desert") {
        p.set("IN1", 0x10, bit(P1, 0)); p.set("IN1", 0x20, bit(P1, 1)); p.set("IN1", 0x01, bit(P1, 2));
    } else if (name == "skytargt") {
        p.set("IN1", 0x10, bit(P1, 0)); p.set("IN1", 0x20, bit(P1, 1)); p.set("IN0", 0x20, bit(P1, 2));
    } else if (name == "waverunr") {
        p.set("IN1", 0x01, bit(P1, 0));
    } else {
        // Drivers not named above use the common arrangement of one full byte per player.
        model2Player(p, "IN1", model2PlayerByte(P1));
        model2Player(p, "IN2", model2PlayerByte(P2));
    }
    // The family names its analog ports differently from game to game. All the names are tried and
    // those the machine lacks are skipped, which saves a table per driver.
    for (const char* port : {"STEER", "HANDLE", "ROLL", "STICKX", "BANK"}) p.value(port, 0xFF, steer);
    for (const char* port : {"ACCEL", "THROTTLE"}) p.value(port, 0xFF, throttle);
    p.value("BRAKE", 0xFF, brake);
    for (const char* port : {"PITCH", "STICKY"}) p.value(port, 0xFF, rightY);
    if (name == "skytargt") {
        p.value("P2_X", 0xFF, rightX);
        p.value("IN2", 0xFF, rightY);
    }
    // Doubling takes 0 to 511 to a ten-bit scale: 256 becomes 512 and 511 becomes 1022.
    const int gunX10 = std::min(2 * s.x, 1023), gunY10 = std::min(2 * s.y, 1023);
    // Without an active gun the same two ports follow the steering value and the right stick.
    const int px = s.gunActive ? gunX10 : steer, py = s.gunActive ? gunY10 : rightY;
    p.value("P1_X", 0x3FF, px);
    p.value("P1_Y", 0x3FF, py);
    p.value("P1_X", 0xFF, px & 0xFF);
    p.value("P1_Y", 0xFF, py & 0xFF);
    if (gunGame) p.set("IN1", 0x01, bit(P1, 0) || s.trigger);
    // Comes last so that the ports are updated with every field of this pass already set.
    p.update({"IN0", "IN1", "IN2", "STEER", "HANDLE", "ROLL", "STICKX", "STICKY", "BANK", "ACCEL", "BRAKE",
              "THROTTLE", "PITCH", "P1_X", "P1_Y", "P2_X", "P2_Y", "GEARS"});
}

// ---- Seta, mahjong, Capcom ZN, Psikyo, Tekken -----------------------------------------------------

void applySeta(MAMERunningMachine& machine, const Snapshot& s) {
    Pass p{machine};
    // The players have their own ports but share COINS, each with its own bit there.
    for (auto [port, m, coin] : {std::tuple{"P1", s.p1, 0x01u}, {"P2", s.p2, 0x02u}}) {
        p.set(port, 0x01, bit(m, 6)); p.set(port, 0x02, bit(m, 7));
        p.set(port, 0x04, bit(m, 4)); p.set(port, 0x08, bit(m, 5));
        p.set(port, 0x10, bit(m, 0)); p.set(port, 0x20, bit(m, 1));
        // Bits 2 and 10 both press the third button, so either host button works.
        p.set(port, 0x40, bit(m, 2) || bit(m, 10)); p.set(port, 0x80, bit(m, 9));
        p.set("COINS", coin, bit(m, 8));
        p.update({port, "COINS"});
    }
}

// Fills four key rows. Bits 12 to 25 are dealt across the rows in turn: bit 21 is the tenth, so it
// lands in row 1 with mask 0x04. Bits 0 to 3 also press the first key of each row, and 10 and 11
// double bits 16 and 28, so a plain pad can reach some keys. Bits 26 to 30 follow no such pattern.
void standardMahjongMatrix(Pass& p, std::uint32_t m, bool withStart, const char* const keys[4], bool startRow) {
    p.set(keys[0], 0x01, bit(m, 0) || bit(m, 12)); p.set(keys[0], 0x02, bit(m, 10) || bit(m, 16));
    p.set(keys[0], 0x04, bit(m, 20)); p.set(keys[0], 0x08, bit(m, 24)); p.set(keys[0], 0x10, bit(m, 26));
    // startRow decides whether this field is touched at all, withStart whether it can be pressed.
    // With startRow true and withStart false it is always released; with startRow false the
    // caller's value survives.
    if (startRow) p.set(keys[0], 0x20, withStart && bit(m, 9));
    p.set(keys[1], 0x01, bit(m, 1) || bit(m, 13)); p.set(keys[1], 0x02, bit(m, 17));
    p.set(keys[1], 0x04, bit(m, 21)); p.set(keys[1], 0x08, bit(m, 25)); p.set(keys[1], 0x10, bit(m, 27));
    p.set(keys[2], 0x01, bit(m, 2) || bit(m, 14)); p.set(keys[2], 0x02, bit(m, 18));
    p.set(keys[2], 0x04, bit(m, 22)); p.set(keys[2], 0x08, bit(m, 29)); p.set(keys[2], 0x10, bit(m, 11) || bit(m, 28));
    p.set(keys[3], 0x01, bit(m, 3) || bit(m, 15)); p.set(keys[3], 0x02, bit(m, 19));
    p.set(keys[3], 0x04, bit(m, 23)); p.set(keys[3], 0x08, bit(m, 30));
}

constexpr const char* kKeys[4] = {"KEY0", "KEY1", "KEY2", "KEY3"};
// Used by the hotgmck group, whose rows have a dot in their port names.
constexpr const char* kDotKeys[4] = {"KEY.0", "KEY.1", "KEY.2", "KEY.3"};

// The family letter selects where coin and start go; the key matrix is the same for all four. Only
// the mask given is used, which is the first player's.
void applyMahjong(MAMERunningMachine& machine, std::string_view name, char family, std::uint32_t m) {
    Pass p{machine};
    switch (family) {
    case 'A':
        // Within this family only the coin's bit differs between the two drivers.
        p.set("SYSTEM", name == "fromanc4" ? 0x02 : 0x01, bit(m, 8));
        standardMahjongMatrix(p, m, true, kKeys, true);
        p.update({"KEY0", "KEY1", "KEY2", "KEY3", "SYSTEM"});
        break;
    case 'B':
        p.set("SPECIAL", 0x40, bit(m, 8));
        standardMahjongMatrix(p, m, true, kKeys, true);
        p.update({"KEY0", "KEY1", "KEY2", "KEY3", "SPECIAL"});
        break;
    case 'C':
        p.set("SYSTEM", 0x01, bit(m, 8));
        // Start is written here as well as into the first key row, which the matrix call fills
        // because withStart is true.
        p.set("P1", 0x01, bit(m, 9));
        standardMahjongMatrix(p, m, true, kKeys, true);
        p.update({"KEY0", "KEY1", "KEY2", "KEY3", "SYSTEM", "P1"});
        break;
    default: // Dynax: start on KEY4, never KEY0 0x20
        p.set("COINS", 0x40, bit(m, 8));
        p.set("KEY4", 0x08, bit(m, 9));
        standardMahjongMatrix(p, m, false, kKeys, true);
        p.update({"KEY0", "KEY1", "KEY2", "KEY3", "COINS", "KEY4"});
        break;
    }
}

void applyCapcomZN(MAMERunningMachine& machine, const Snapshot& s) {
    Pass p{machine};
    for (int player = 0; player < 2; ++player) {
        const std::uint32_t m = player == 0 ? s.p1 : s.p2;
        const char* port = player == 0 ? "P1" : "P2";
        // The directions are one bit each, in the order up, down, left, right.
        p.set(port, 0x01, bit(m, 4)); p.set(port, 0x02, bit(m, 5)); p.set(port, 0x04, bit(m, 6));
        p.set(port, 0x08, bit(m, 7)); p.set(port, 0x10, bit(m, 3)); p.set(port, 0x20, bit(m, 2));
        p.set(port, 0x40, bit(m, 10));
        if (player == 0) {
            // The first player's other three buttons are written to both P3 and KICK1; a port the
            // machine does not have is ignored. The second player has only KICK2.
            p.set("P3", 0x10, bit(m, 1)); p.set("KICK1", 0x01, bit(m, 1));
            p.set("P3", 0x20, bit(m, 0)); p.set("KICK1", 0x02, bit(m, 0));
            p.set("P3", 0x40, bit(m, 11)); p.set("KICK1", 0x04, bit(m, 11));
            p.set("SYSTEM", 0x01, bit(m, 9)); p.set("SYSTEM", 0x10, bit(m, 8));
            p.update({"P1", "P3", "KICK1", "SYSTEM"});
        } else {
            p.set("KICK2", 0x01, bit(m, 1)); p.set("KICK2", 0x02, bit(m, 0)); p.set("KICK2", 0x04, bit(m, 11));
            p.set("SYSTEM", 0x02, bit(m, 9)); p.set("SYSTEM", 0x20, bit(m, 8));
            p.update({"P2", "KICK2", "SYSTEM"});
        }
    }
}

// Player 0 in the high byte, player 1 in the third.
void psikyoLayout(Pass& p, const char* port, std::uint32_t m, int shift, bool full) {
    // Places one player's byte inside a 32-bit port. With shift 16, up is 0x80 moved to
    // 0x00800000; with shift 24 it is the top bit, which is why the constants are unsigned.
    p.set(port, 0x01u << shift, bit(m, 9));
    // When full is false these two fields are left untouched, not released.
    if (full) {
        // Any of four host buttons presses this one field.
        p.set(port, 0x02u << shift, bit(m, 2) || bit(m, 3) || bit(m, 10) || bit(m, 11));
        p.set(port, 0x04u << shift, bit(m, 1));
    }
    p.set(port, 0x08u << shift, bit(m, 0));
    p.set(port, 0x10u << shift, bit(m, 6));
    p.set(port, 0x20u << shift, bit(m, 7));
    p.set(port, 0x40u << shift, bit(m, 5));
    p.set(port, 0x80u << shift, bit(m, 4));
}

void applyPsikyo(MAMERunningMachine& machine, std::string_view name, const Snapshot& s) {
    Pass p{machine};
    if (name == "mjgtaste") {
        const std::uint32_t m = s.p1;
        p.set("INPUTS", 0x00000001, bit(m, 8));
        psikyoLayout(p, "INPUTS", m, 24, false);
        // The first fourteen keys run straight through: bit 12 goes to 0x00001, bit 21 to 0x00200
        // and bit 25 to 0x02000. The ones after them are out of order and are written singly.
        for (int i = 0; i < 14; ++i) p.set("MAHJONG", 0x00001u << i, bit(m, 12 + i));
        p.set("MAHJONG", 0x04000, bit(m, 26));
        p.set("MAHJONG", 0x08000, bit(m, 30));
        p.set("MAHJONG", 0x10000, bit(m, 29));
        p.set("MAHJONG", 0x20000, bit(m, 27));
        p.set("MAHJONG", 0x40000, bit(m, 11) || bit(m, 28));
        p.update({"INPUTS", "MAHJONG"});
    } else if (in(name, {"hgkairak", "hotgm4ev", "hotgmck", "hotgmck3", "hotgmcki"})) {
        p.set("SYSTEM", 0x01, bit(s.p1, 8));
        // Start is set here because the matrix call is told to leave that field alone; passing
        // true for startRow would release it again.
        p.set("KEY.0", 0x20, bit(s.p1, 9));
        standardMahjongMatrix(p, s.p1, false, kDotKeys, false);
        p.update({"SYSTEM", "KEY.0", "KEY.1", "KEY.2", "KEY.3"});
    } else if (in(name, {"gunbird", "gunbirdj", "gunbirdk", "s1945", "tengaij"})) {
        p.set("P1_P2", 0x00000001, bit(s.p1, 8));
        psikyoLayout(p, "P1_P2", s.p1, 24, true);
        p.update({"P1_P2"});
        p.set("P1_P2", 0x00000002, bit(s.p2, 8));
        psikyoLayout(p, "P1_P2", s.p2, 16, true);
        p.update({"COIN", "P1_P2"});
    } else if (name == "sngkace") {
        // This driver has its coins on COIN, at 0x10000 and 0x20000, whereas the group above has
        // them in the low bits of P1_P2.
        p.set("COIN", 0x00010000, bit(s.p1, 8));
        psikyoLayout(p, "P1_P2", s.p1, 24, true);
        p.set("COIN", 0x00020000, bit(s.p2, 8));
        psikyoLayout(p, "P1_P2", s.p2, 16, true);
        p.update({"COIN", "P1_P2"});
    } else {
        // The remaining drivers of this group keep coins and both players in one port, INPUTS.
        p.set("INPUTS", 0x00000001, bit(s.p1, 8));
        psikyoLayout(p, "INPUTS", s.p1, 24, true);
        p.set("INPUTS", 0x00000002, bit(s.p2, 8));
        psikyoLayout(p, "INPUTS", s.p2, 16, true);
        p.update({"INPUTS"});
    }
}

void applyTekken2(MAMERunningMachine& machine, const Snapshot& s) {
    Pass p{machine};
    for (auto [port, m] : {std::pair{"PLAYER1", s.p1}, {"PLAYER2", s.p2}}) {
        // The directions run in the opposite order to the Capcom layout: right has the lowest bit
        // and up the highest of the four.
        p.set(port, 0x01, bit(m, 7)); p.set(port, 0x02, bit(m, 6)); p.set(port, 0x04, bit(m, 5));
        p.set(port, 0x08, bit(m, 4)); p.set(port, 0x10, bit(m, 3)); p.set(port, 0x20, bit(m, 2));
        p.set(port, 0x80, bit(m, 9));
    }
    // The two sides are wired differently: the first player's bits 0 and 1 go to ADC1 and ADC2,
    // the second player's to PLAYER4.
    p.value("ADC2", 0xFF, bit(s.p1, 1));
    p.value("ADC1", 0xFF, bit(s.p1, 0));
    p.set("PLAYER4", 0x10, bit(s.p2, 1));
    p.set("PLAYER4", 0x20, bit(s.p2, 0));
    // The coin bits descend, with the first player on 0x20 and the second on 0x10.
    p.set("SWITCH", 0x20, bit(s.p1, 8));
    p.set("SWITCH", 0x10, bit(s.p2, 8));
    p.update({"PLAYER1", "ADC2", "ADC1", "PLAYER2", "PLAYER4", "SWITCH"});
}

void applyJVS(MAMERunningMachine& machine, const Snapshot& s, bool tag) {
    Pass p{machine};
    for (auto [port, m] : {std::pair{"JVS_PLAYER1", s.p1}, {"JVS_PLAYER2", s.p2}}) {
        p.set(port, 0x0004, bit(m, 7)); p.set(port, 0x0008, bit(m, 6)); p.set(port, 0x0010, bit(m, 5));
        p.set(port, 0x0020, bit(m, 4)); p.set(port, 0x0002, bit(m, 3)); p.set(port, 0x0001, bit(m, 2));
        // The fields for bits 10 and 11 are written only for the tag layout; without it 0x8000 and
        // 0x1000 keep whatever they held.
        if (tag) p.set(port, 0x8000, bit(m, 10));
        p.set(port, 0x4000, bit(m, 1)); p.set(port, 0x2000, bit(m, 0));
        if (tag) p.set(port, 0x1000, bit(m, 11));
        p.set(port, 0x0080, bit(m, 9));
        p.update({port});
    }
    // Each player's coin has its own port, so the same mask serves both.
    p.set("JVS_COIN1", 0x01, bit(s.p1, 8));
    p.set("JVS_COIN2", 0x01, bit(s.p2, 8));
    p.update({"JVS_COIN1", "JVS_COIN2"});
}

} // namespace

std::uint32_t vestari_mask_for_player(unsigned player) {
    // A player number of 4 or more reads as nothing pressed instead of indexing past the array.
    return player < 4 ? g_runtime_input_masks[player].load(relaxed) : 0;
}

bool vestari_button_pressed(MAMEInputType type, std::uint32_t mask) {
    switch (type) {
    // The left and right sticks of two-stick games share the same four direction bits, so both
    // move together.
    case T::joystickUp: case T::joystickRightUp: case T::joystickLeftUp: return bit(mask, 4);
    case T::joystickDown: case T::joystickRightDown: case T::joystickLeftDown: return bit(mask, 5);
    case T::joystickLeft: case T::joystickRightLeft: case T::joystickLeftLeft: return bit(mask, 6);
    case T::joystickRight: case T::joystickRightRight: case T::joystickLeftRight: return bit(mask, 7);
    case T::button1: return bit(mask, 0);
    case T::button2: return bit(mask, 1);
    case T::button3: return bit(mask, 2);
    case T::button4: return bit(mask, 3);
    case T::button5: return bit(mask, 10);
    case T::button6: return bit(mask, 11);
    default: return false;
    }
}

// Maps 0 to 255 linearly onto the field's range, clamping v first. With a range of 32 to 224, 128
// gives 32 + 192 * 128 / 255 = 128, and 255 gives exactly 224. The difference is unsigned, so
// maximum must not be below minimum.
std::int64_t vestari_scaled_analog_value(const MAMEInputField& field, std::int64_t v) {
    const std::uint64_t lo = std::uint64_t(field.minimum), hi = std::uint64_t(field.maximum);
    const std::uint64_t c = std::uint64_t(std::clamp<std::int64_t>(v, 0, 255));
    return std::int64_t(lo + (hi - lo) * c / 255u);
}

// An exact tag wins; failing that, the first tag ending in a colon and the name is taken.
MAMEInputPort* find_input_port(MAMERunningMachine& machine, const char* name) {
    if (!name) return nullptr;
    auto& ports = machine.ports();
    if (auto it = ports.find(name); it != ports.end()) return &it->second;
    // The colon makes the match stop at a tag boundary: IN0 finds :IN0 or :sub:IN0 but not :XIN0.
    const std::string suffix = std::string(":") + name;
    for (auto& [tag, port] : ports)
        if (tag.size() >= suffix.size() && tag.compare(tag.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &port;
    return nullptr;
}

void set_input_field(MAMERunningMachine& machine, const char* port, std::uint32_t mask, bool pressed) {
    set_input_field_value(machine, port, mask, pressed ? 1 : 0);
}

// A missing port or field is ignored without a report; the layouts depend on this when they write
// names that only some machines have.
void set_input_field_value(MAMERunningMachine& machine, const char* portName, std::uint32_t mask, std::int64_t value) {
    if (MAMEInputPort* port = find_input_port(machine, portName))
        if (MAMEInputField* field = port->field(mask)) field->setValue(value);
}

// The single entry for a pass. Exactly one layout runs, and a null or unlisted name ends in the
// generic one.
void apply_vestari_input_mask(MAMERunningMachine& machine, const char* driverShortName) {
    Snapshot s;
    s.p1 = g_runtime_input_masks[0].load(relaxed);
    s.p2 = g_runtime_input_masks[1].load(relaxed);
    s.triggerCount = g_runtime_lightgun_trigger_frames.load(relaxed);
    const bool sensor = g_runtime_lightgun_sensor_active.load(relaxed) != 0;
    // Clamped here so that the gun arithmetic in the layouts starts from a known range.
    s.x = clampAxis(g_runtime_lightgun_x.load(relaxed), 511);
    s.y = clampAxis(g_runtime_lightgun_y.load(relaxed), 511);
    s.trigger = s.triggerCount > 0;
    // A pending trigger makes the gun position count even when the sensor is off, so the shot
    // lands where it was aimed.
    s.gunActive = sensor || s.trigger;

    const std::string_view name = driverShortName ? driverShortName : "";
    if (driverShortName && is_model2_driver(name)) applyModel2(machine, name, s);
    else if (name == "blandia") applySeta(machine, s);
    else if (in(name, {"fromanc4", "fromancr"})) applyMahjong(machine, name, 'A', s.p1);
    else if (in(name, {"ejsakura", "ejsakura12"})) applyMahjong(machine, name, 'B', s.p1);
    else if (in(name, {"hypreact", "hypreac2", "srmp4", "srmp7"})) applyMahjong(machine, name, 'C', s.p1);
    else if (name == "mcnpshnt") applyMahjong(machine, name, 'D', s.p1);
    else if (in(name, {"kikaioh", "plsmaswd", "rvschool", "rvschoola", "rvschoolu", "sfex", "sfex2p", "sfex2pu",
                       "sfexj", "sfexp", "shiryu2", "starglad", "strider2", "strider2a", "strider2u", "techromn",
                       "techromna", "techromnu"}))
        applyCapcomZN(machine, s);
    else if (in(name, {"dragnblz", "gnbarich", "gunbird", "gunbirdj", "gunbirdk", "gunbird2", "gunbird2a", "hgkairak",
                       "hotgm4ev", "hotgmck", "hotgmck3", "hotgmcki", "mjgtaste", "s1945", "s1945ii", "s1945iii",
                       "sngkace", "soldivid", "tengaij", "tgm2", "tgm2p"}))
        applyPsikyo(machine, name, s);
    else if (startsWith(name, "tekken2")) applyTekken2(machine, s);
    else if (startsWith(name, "tekken3")) applyJVS(machine, s, false);
    else if (startsWith(name, "tektagt")) applyJVS(machine, s, true);
    else applyGeneric(machine, s.trigger);

    // Lowers the count only if it is still the value read at the start. If 3 was read and the host
    // stored 6 meanwhile, the exchange fails and 6 stands; otherwise 2 is stored. A plain store
    // would lose the new trigger pull.
    if (s.triggerCount >= 1) {
        int expected = s.triggerCount;
        g_runtime_lightgun_trigger_frames.compare_exchange_strong(expected, s.triggerCount - 1, relaxed, relaxed);
    }
}

} // namespace vestari::mame
