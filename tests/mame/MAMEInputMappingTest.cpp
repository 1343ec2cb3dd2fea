/*
 * Checks how the global control values end up in a machine's input ports. PortMachine holds ports
 * built by hand, Controls sets the globals to rest plus the bits under test, and one call of
 * apply_vestari_input_mask() makes a pass that writes the fields. Without a driver name, fields
 * are found by their type; with a known one, by that family's port names and bits. Passes add up
 * on the same machine, so a test either builds a new one or checks what the last pass left.
 */
#include <gtest/gtest.h>

#include "mame-host/MAMEInputMapping.h"

using namespace vestari::mame;
using T = MAMEInputType;

namespace {
// Only the ports matter here, so it has no screen, no render target and a run that ends at once.
class PortMachine final : public MAMERunningMachine {
public:
    MAMEInputPortMap map;
    int run(bool) override { return 0; }
    void scheduleExit() override {}
    MAMEScreen* firstScreen() override { return nullptr; }
    MAMERenderTarget* newHiddenRenderTarget(int, int) override { return nullptr; }
    MAMEInputPortMap& ports() override { return map; }

    // Digital fields on every bit of a port, tagged as MAME tags ports of the main board.
    void digital(const std::string& name, std::uint32_t bits = 0xFF) {
        // Looking up a name again returns the same port, so a second call appends to its fields
        // instead of replacing them.
        auto& port = map[":" + name];
        port.tag = ":" + name;
        // One field per set bit. Their type is "other", so the mapping by type passes them over
        // and only a write by name and mask can change them.
        for (int b = 0; b < 32; ++b)
            if (bits & (1u << b)) port.fields.push_back({1u << b, T::other, 0, 0, 0, false, {}, 0});
    }
    void analog(const std::string& name, std::uint32_t mask, std::int64_t lo = 0, std::int64_t hi = 255) {
        auto& port = map[":" + name];
        port.tag = ":" + name;
        port.fields.push_back({mask, T::paddle, 0, lo, hi, true, {}, 0});
    }
    // An absent field gives -1, which no expected value uses, while an absent port throws.
    std::int64_t value(const std::string& name, std::uint32_t mask) {
        auto* field = map.at(":" + name).field(mask);
        return field ? field->value : -1;
    }
};

// The constructor puts the controls at rest, with sticks and gun centred and pedals up. The
// destructor clears the masks and the trigger count, so the object must live as long as the passes
// that use it.
struct Controls {
    Controls(std::uint32_t p1 = 0, std::uint32_t p2 = 0) {
        g_runtime_input_masks[0] = p1;
        g_runtime_input_masks[1] = p2;
        g_runtime_input_masks[2] = 0;
        g_runtime_input_masks[3] = 0;
        g_runtime_lightgun_x = 256;
        g_runtime_lightgun_y = 256;
        g_runtime_lightgun_sensor_active = 0;
        g_runtime_lightgun_trigger_frames = 0;
        g_runtime_model2_steer = 128;
        g_runtime_model2_throttle = 0;
        g_runtime_model2_brake = 0;
        g_runtime_model2_right_x = 128;
        g_runtime_model2_right_y = 128;
    }
    ~Controls() { Controls::reset(); }
    static void reset() {
        for (auto& m : g_runtime_input_masks) m = 0;
        g_runtime_lightgun_trigger_frames = 0;
    }
};

std::uint32_t bit(int n) { return 1u << n; }
} // namespace

TEST(MAMEInputMapping, portsByExactTagThenByTheirShortName) {
    PortMachine m;
    m.digital("IN0");
    // The same name without the colon: the exact tag must win over the short-name match on ":IN0".
    m.map["IN0"] = {"IN0", {{0x01, T::other, 0, 0, 0, false, {}, 0}}, 0};
    m.digital("sub:IN0");
    EXPECT_EQ(find_input_port(m, "IN0")->tag, "IN0");
    EXPECT_EQ(find_input_port(m, "sub:IN0")->tag, ":sub:IN0");
    m.map.erase("IN0");
    EXPECT_EQ(find_input_port(m, "IN0")->tag, ":IN0"); // ":IN0" sorts before ":sub:IN0"
    EXPECT_EQ(find_input_port(m, "NOPE"), nullptr);
    EXPECT_EQ(find_input_port(m, nullptr), nullptr);
    // field(mask): the first field sharing a bit whose condition holds.
    auto& port = m.map[":P1_X"];
    port.fields = {{0x3FF, T::lightgunX, 0, 0, 1023, true, [] { return false; }, 0},
                   {0xFF, T::lightgunX, 0, 0, 255, true, {}, 0}};
    // Both fields share bits with the mask, but the first one's condition is false, so the value
    // lands in the second.
    set_input_field_value(m, "P1_X", 0x3FF, 77);
    EXPECT_EQ(port.fields[0].value, 0);
    EXPECT_EQ(port.fields[1].value, 77);
    set_input_field(m, "MISSING", 1, true); // skipped without error
}

TEST(MAMEInputMapping, genericFieldsTakeThePlayerFromTheirTypeOrField) {
    PortMachine m;
    auto& port = m.map[":IN0"];
    port.tag = ":IN0";
    port.fields = {
        {0x01, T::start2, 0, 0, 0, false, {}, 0},     {0x02, T::button1, 6, 0, 0, false, {}, 0},
        {0x04, T::coin1, 3, 0, 0, false, {}, 0},      {0x08, T::service, 2, 0, 0, false, {}, 0},
        {0x10, T::joystickLeftUp, 1, 0, 0, false, {}, 0}, {0x20, T::tilt, 0, 0, 0, false, {}, 55},
        {0x40, T::button1, 0, 0, 0, false, [] { return false; }, 9},
    };
    auto& analog = m.map[":AN"];
    analog.tag = ":AN";
    analog.fields = {{0xFF, T::paddle, 0, 0x20, 0xE0, true, {}, 0}, {0xFF00, T::lightgunY, 2, 0, 255, true, {}, 0},
                     {0xFF0000, T::pedal2, 1, 0, 100, true, {}, 0}};
    // Player 0 holds coin (bit 8) and service (bit 31), player 1 start (bit 9) and up (bit 4), and
    // player 3, below, the first button (bit 0). Player 2 holds nothing, so a field read for the
    // wrong player stays 0.
    Controls c(bit(8) | bit(31), bit(9) | bit(4));
    g_runtime_input_masks[3] = bit(0);
    g_runtime_lightgun_y = 100;
    // A full brake of 255 must reach the top of the pedal field's own range, 100.
    g_runtime_model2_brake = 255;
    // The wheel's 0 to 255 is spread over the field's range of 0x20 to 0xE0 in whole numbers: 128
    // gives 32 + 192 x 128 / 255 = 32 + 96 = 128.
    struct Case {
        int steer;
        std::int64_t paddle;
    } cases[] = {{255, 0xE0}, {0, 0x20}, {128, 0x20 + (0xC0 * 128) / 255}};
    for (const auto& k : cases) {
        g_runtime_model2_steer = k.steer;
        apply_vestari_input_mask(m, nullptr);
        EXPECT_EQ(analog.fields[0].value, k.paddle);
    }
    EXPECT_EQ(port.fields[0].value, 0x01); // START2: player 1's start
    EXPECT_EQ(port.fields[1].value, 0x02); // player 6 is player 3
    EXPECT_EQ(port.fields[2].value, 0x04); // COIN1: player 0's coin, whatever the field says
    EXPECT_EQ(port.fields[3].value, 0x08); // SERVICE: player 0's bit 31
    EXPECT_EQ(port.fields[4].value, 0x10);
    EXPECT_EQ(port.fields[5].value, 55);   // tilt is left alone
    EXPECT_EQ(port.fields[6].value, 9);    // a disabled field too
    EXPECT_EQ(analog.fields[1].value, 50);
    EXPECT_EQ(analog.fields[2].value, 100);
    // The port is updated once per pass, however many of its fields change, and the loop made
    // three passes.
    EXPECT_EQ(port.frameUpdates, 3);
}

TEST(MAMEInputMapping, aTriggerPressLastsFourPasses) {
    PortMachine m;
    auto& port = m.map[":IN0"];
    port.fields = {{0x01, T::button1, 0, 0, 0, false, {}, 0}, {0x02, T::button1, 1, 0, 0, false, {}, 0}};
    Controls c;
    // No mask bit is held, so only this count can press the button. Each pass uses up one, and
    // player 1's button stays untouched.
    g_runtime_lightgun_trigger_frames = 4;
    std::vector<std::int64_t> seen;
    for (int pass = 0; pass < 6; ++pass) {
        apply_vestari_input_mask(m, "");
        seen.push_back(port.fields[0].value);
        EXPECT_EQ(port.fields[1].value, 0);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 1, 1, 1, 0, 0}));
}

TEST(MAMEInputMapping, familyMappingsSetTheirPortsFields) {
    // Each row holds one or two masks and names one field to look at. Rows sharing a bit show
    // where families differ: bit 9 reaches IN0 0x10 for daytona but 0x40 for indy500, and bit 10
    // reaches JVS_PLAYER1 0x8000 for tektagtjc1 but not for tekken3ja. An expected 0 means the
    // field must stay untouched.
    struct Case {
        const char* driver;
        std::uint32_t p1, p2;
        const char* port;
        std::uint32_t mask;
        std::int64_t expected;
    } cases[] = {
        {"daytona", bit(9), 0, "IN0", 0x10, 1},
        {"indy500", bit(9), 0, "IN0", 0x40, 1},
        {"bel", bit(30), 0, "IN0", 0x04, 1},
        {"vf2", bit(30), 0, "IN0", 0x08, 1},
        {"vf2", 0, bit(8), "IN0", 0x02, 1},
        {"vf2", 0, bit(5), "IN2", 0x10, 1},
        {"vf2", bit(7), 0, "IN1", 0x40, 1},
        {"vstriker", bit(3), 0, "IN1", 0x02, 1},
        {"daytona", bit(2), 0, "GEARS", 0x08, 1},
        {"daytona", bit(11), 0, "IN0", 0x20, 1},
        {"desert", bit(2), 0, "IN1", 0x01, 1},
        {"skytargt", bit(2), 0, "IN0", 0x20, 1},
        {"blandia", bit(6), 0, "P1", 0x01, 1},
        {"blandia", 0, bit(10), "P2", 0x40, 1},
        {"blandia", 0, bit(8), "COINS", 0x02, 1},
        {"fromanc4", bit(8), 0, "SYSTEM", 0x02, 1},
        {"fromancr", bit(8), 0, "SYSTEM", 0x01, 1},
        {"ejsakura", bit(8), 0, "SPECIAL", 0x40, 1},
        {"ejsakura", bit(9), 0, "KEY0", 0x20, 1},
        {"srmp7", bit(9), 0, "P1", 0x01, 1},
        {"hypreact", bit(28), 0, "KEY2", 0x10, 1},
        {"mcnpshnt", bit(9), 0, "KEY4", 0x08, 1},
        {"mcnpshnt", bit(9), 0, "KEY0", 0x20, 0},
        {"mcnpshnt", bit(30), 0, "KEY3", 0x08, 1},
        {"sfex", bit(0), 0, "KICK1", 0x02, 1},
        {"rvschool", bit(0), 0, "P3", 0x20, 1},
        {"techromn", 0, bit(11), "KICK2", 0x04, 1},
        {"strider2", 0, bit(8), "SYSTEM", 0x20, 1},
        {"gunbird2", bit(3), 0, "INPUTS", 0x02000000, 1},
        {"s1945ii", 0, bit(4), "INPUTS", 0x00800000, 1},
        {"gunbird", bit(8), 0, "P1_P2", 0x00000001, 1},
        {"sngkace", 0, bit(8), "COIN", 0x00020000, 1},
        {"mjgtaste", bit(25), 0, "MAHJONG", 0x02000, 1},
        {"mjgtaste", bit(2), 0, "INPUTS", 0x02000000, 0},
        {"hotgmck", bit(9), 0, "KEY.0", 0x20, 1},
        {"hotgmck", bit(12), 0, "KEY.0", 0x01, 1},
        {"tekken2jc", bit(1), 0, "ADC2", 0xFF, 1},
        {"tekken2jc", 0, bit(0), "PLAYER4", 0x20, 1},
        {"tekken2jc", bit(8), 0, "SWITCH", 0x20, 1},
        {"tekken3ja", bit(10), 0, "JVS_PLAYER1", 0x8000, 0},
        {"tektagtjc1", bit(10), 0, "JVS_PLAYER1", 0x8000, 1},
        {"tektagtc1a", 0, bit(8), "JVS_COIN2", 0x01, 1},
        {"jgakuen", bit(9), 0, "SYSTEM", 0x01, 0}, // generic: ports are addressed by type only
    };
    for (const auto& c : cases) {
        // A new machine for each row, since values written for one driver would otherwise remain
        // for the next.
        PortMachine m;
        for (const char* name : {"IN0", "IN1", "IN2", "GEARS", "P1", "P2", "P3", "COINS", "SYSTEM", "SPECIAL", "KEY0",
                                 "KEY1", "KEY2", "KEY3", "KEY4", "KICK1", "KICK2", "KEY.0", "KEY.1", "KEY.2", "KEY.3",
                                 "PLAYER1", "PLAYER2", "PLAYER4", "SWITCH", "JVS_PLAYER1", "JVS_PLAYER2", "JVS_COIN1",
                                 "JVS_COIN2", "COIN"})
            m.digital(name, 0xFFFF);
        // These need all 32 bits, as the table uses masks such as 0x02000000 and 0x00020000.
        for (const char* name : {"INPUTS", "P1_P2", "MAHJONG", "COIN"}) m.digital(name, 0xFFFFFFFF);
        m.analog("ADC1", 0xFF);
        // An analog field, yet the tekken2jc row expects a plain 1 in it for a pressed button.
        m.analog("ADC2", 0xFF);
        Controls controls(c.p1, c.p2);
        apply_vestari_input_mask(m, c.driver);
        EXPECT_EQ(m.value(c.port, c.mask), c.expected) << c.driver << " " << c.port << " " << c.mask;
        // A written port must also have been updated at least once; for an expected 0 nothing is
        // asked.
        EXPECT_GE(m.map.at(std::string(":") + c.port).frameUpdates, c.expected ? 1 : 0) << c.driver;
    }
}

TEST(MAMEInputMapping, model2PointerAndSecondStick) {
    PortMachine m;
    for (const char* name : {"IN0", "IN1", "IN2"}) m.digital(name);
    auto& px = m.map[":P1_X"];
    // A single field of ten bits: writes with mask 0x3FF and with mask 0xFF both land in it, so
    // the later one decides the value.
    px.fields = {{0x3FF, T::lightgunX, 0, 0, 1023, true, {}, 0}};
    auto& py = m.map[":P1_Y"];
    py.fields = {{0x3FF, T::lightgunY, 0, 0, 1023, true, {}, 0}};
    Controls c;
    g_runtime_model2_steer = 40;
    g_runtime_model2_right_y = 200;
    apply_vestari_input_mask(m, "vcop");
    EXPECT_EQ(px.fields[0].value, 40 & 0xFF); // gun off screen: steer and right Y (the 0xFF write comes last)
    EXPECT_EQ(py.fields[0].value, 200);
    g_runtime_lightgun_sensor_active = 1;
    g_runtime_lightgun_x = 300;
    apply_vestari_input_mask(m, "vcop");
    // With the sensor on, the gun's 300 is doubled to 600, of which the last write keeps the low
    // byte, 88.
    EXPECT_EQ(px.fields[0].value, 600 & 0xFF);

    // The stick rests at 128 with a dead zone of 32 to each side, both ends included: 96 to 160
    // presses nothing, 95 is left and 161 is right.
    struct Case {
        int rightX;
        std::int64_t left, right;
    } cases[] = {{95, 1, 0}, {96, 0, 0}, {160, 0, 0}, {161, 0, 1}};
    for (const auto& k : cases) {
        g_runtime_model2_right_x = k.rightX;
        // The same machine is used throughout, so the row for 96 also shows that the left press of
        // 95 is released again.
        apply_vestari_input_mask(m, "von");
        EXPECT_EQ(m.value("IN2", 0x40), k.left) << k.rightX;
        EXPECT_EQ(m.value("IN2", 0x80), k.right) << k.rightX;
    }
}
