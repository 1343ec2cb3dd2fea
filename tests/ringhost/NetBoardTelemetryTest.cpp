#include <gtest/gtest.h>

#include <algorithm>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/NetBoardTelemetry.h"

using namespace vestari;

namespace {

TEST(NetBoardTelemetryTest, PercentileTakesTheCeilingRank) {
    TelemetryWindow window;
    window.samples[0] = 9;
    window.samples[1] = 1;
    window.samples[2] = 2;
    EXPECT_EQ(VestariNetBoardPercentile(window, 3, 0.5), 2);
    EXPECT_EQ(VestariNetBoardPercentile(window, 3, 0.95), 9);
    EXPECT_EQ(VestariTwoMachinePhasePercentile(window, 3, 1.0), 9);
    EXPECT_EQ(VestariNetBoardPercentile(window, 0, 0.5), 0);

    for (std::size_t i = 0; i < kTelemetryWindow; ++i) {
        window.samples[i] = static_cast<double>(kTelemetryWindow - i); // 600 .. 1
    }
    EXPECT_EQ(VestariNetBoardPercentile(window, 600, 0.95), 570);
    EXPECT_EQ(VestariNetBoardPercentile(window, 600, 0.5), 300);
}

TEST(NetBoardTelemetryTest, WindowsAndGettersOfAFreshBoard) {
    ConfigTree config;
    CSimNetBoard board(config); // construction clears the process's telemetry
    EXPECT_EQ(vestari_sim_netboard_state(), -1);
    EXPECT_EQ(vestari_sim_netboard_exchange_average_ms(), 0);
    EXPECT_EQ(vestari_sim_netboard_exchange_median_ms(), 0);
    EXPECT_EQ(vestari_sim_netboard_exchange_p95_ms(), 0);
    EXPECT_EQ(vestari_sim_netboard_send_average_ms(), 0);
    EXPECT_EQ(vestari_sim_netboard_receive_p95_ms(), 0);

    auto& t = netboard_telemetry();
    for (int i = 1; i <= 601; ++i) {
        t.record_exchange(i, 0.5, 0.25);
    }
    EXPECT_EQ(vestari_sim_netboard_exchange_count(), 601u);
    EXPECT_EQ(vestari_sim_netboard_exchange_window_samples(), 600u);
    EXPECT_EQ(t.exchangeWindow.samples[0], 601) << "the oldest sample was replaced";
    EXPECT_EQ(vestari_sim_netboard_exchange_last_ms(), 601);
    EXPECT_EQ(vestari_sim_netboard_exchange_max_ms(), 601);
    EXPECT_DOUBLE_EQ(vestari_sim_netboard_exchange_average_ms(), 301);
    EXPECT_EQ(vestari_sim_netboard_exchange_median_ms(), 301) << "samples 2..601, k = 300";
    EXPECT_DOUBLE_EQ(vestari_sim_netboard_send_average_ms(), 0.5);
    EXPECT_EQ(vestari_sim_netboard_receive_median_ms(), 0.25);
}

TEST(NetBoardTelemetryTest, SegmentPreviewHashAndPrefix) {
    const std::uint8_t segment[] = {0x00, 0x05, 0x00, 0x07};
    EXPECT_EQ(VestariNetBoardSegmentNonZeroPreview(segment, 4), "0001:05,0003:07");
    const std::uint8_t zeros[8] = {};
    EXPECT_EQ(VestariNetBoardSegmentNonZeroPreview(zeros, 8), "none");
    EXPECT_EQ(VestariNetBoardSegmentNonZeroPreview(zeros, 0), "none");
    std::uint8_t many[40];
    for (int i = 0; i < 40; ++i) {
        many[i] = static_cast<std::uint8_t>(i + 1);
    }
    const std::string preview = VestariNetBoardSegmentNonZeroPreview(many, 40);
    EXPECT_EQ(std::count(preview.begin(), preview.end(), ','), 15) << "16 entries at most";

    EXPECT_EQ(netboard_segment_hash(nullptr, 0), 0x811c9dc5u);
    const std::uint8_t a[] = {'a'};
    EXPECT_EQ(netboard_segment_hash(a, 1), 0xe40c292cu); // FNV-1a of "a"
    EXPECT_EQ(netboard_segment_nonzero(segment, 4), 2u);

    ConfigTree config;
    CSimNetBoard board(config);
    netboard_telemetry().prefix1.fill(0xEE);
    std::uint8_t destination[200] = {};
    EXPECT_EQ(vestari_sim_netboard_copy_segment_prefix(1, destination, 200), 64u);
    EXPECT_EQ(destination[63], 0xEE);
    EXPECT_EQ(destination[64], 0);
    EXPECT_EQ(vestari_sim_netboard_copy_segment_prefix(2, destination, 200), 0u);
    EXPECT_EQ(vestari_sim_netboard_copy_segment_prefix(0, nullptr, 200), 0u);
    EXPECT_EQ(vestari_sim_netboard_copy_segment_prefix(0, destination, 0), 0u);
    EXPECT_EQ(vestari_sim_netboard_segment_hash(4), 0u);
    EXPECT_EQ(vestari_sim_netboard_segment_nonzero(9), 0u);
}

} // namespace
