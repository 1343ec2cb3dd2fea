/*
 * Checks the cabinet settings that depend on a game's name, on a stored word or on the machine's
 * network interfaces. Names are reduced to a link key before the control profile and link support
 * are looked up. Address selection runs on a hand-built interface chain, so its filters can be
 * tested without real hardware, and then once on the live machine.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "library/model/CabinetNetworkSupport.h"

using namespace vestari;

TEST(CabinetNetworkSupportTest, ControlProfilesAndLinkSupportByLinkKey) {
    using P = Model3CabinetControlProfile;
    struct Case {
        const char* name;
        P profile;
        bool linkable;
    };
    // Profile and link support are separate answers: scud and scuddx share a profile but differ in
    // support, and standard goes to spikeout, which links, as well as to vf3 and an empty name,
    // which do not.
    for (auto c : {Case{"/games/roms/SRally2DX.zip", P::fourSpeedWithViewAndHandbrake, false},
                   Case{"von2", P::virtualOn, true},
                   Case{"spikeout", P::standard, true},
                   Case{"scud.zip", P::fourSpeedWithFourViews, true},
                   Case{"scuddx", P::fourSpeedWithFourViews, false},
                   Case{"  Daytona2.zip\n", P::fourSpeedWithFourViews, true},
                   Case{"Model3/LeMans24.ZIP", P::sequentialWithFourViews, true},
                   Case{"dirtdvlsj", P::sequentialWithView, true},
                   Case{"harleya", P::harley, true},
                   Case{"skichamp", P::ski, true},
                   Case{"vf3", P::standard, false},
                   Case{"", P::standard, false}}) {
        EXPECT_EQ(Model3CabinetNetworkSupport::controlProfile(c.name), c.profile) << c.name;
        EXPECT_EQ(Model3CabinetNetworkSupport::isSupported(c.name), c.linkable) << c.name;
    }
    EXPECT_EQ(Model3CabinetNetworkSupport::linkKey("/x/Daytona2.zip"), "daytona2");
    EXPECT_EQ(Model3CabinetNetworkSupport::linkKey(" daytona2 "), "daytona2");
    EXPECT_EQ(Model3CabinetNetworkSupport::supportedShortNames().size(), 22u);
    EXPECT_EQ(model3_cabinet_control_profile::rawValue(P::fourSpeedWithViewAndHandbrake), "fourSpeedWithViewAndHandbrake");
}

// Stored settings are read leniently: a missing or unknown word, including one in the wrong case,
// gives solo or off. JSON reading of the Naomi mode throws instead.
TEST(CabinetNetworkSupportTest, NetworkModesReadStoredValuesWithTheirDefaults) {
    EXPECT_EQ(model3_cabinet_network_mode::fromStoredValue(std::string("cabinetB")), Model3CabinetNetworkMode::cabinetB);
    EXPECT_EQ(model3_cabinet_network_mode::fromStoredValue(std::string("CabinetB")), Model3CabinetNetworkMode::solo);
    EXPECT_EQ(model3_cabinet_network_mode::fromStoredValue(std::nullopt), Model3CabinetNetworkMode::solo);
    EXPECT_EQ(naomi_cabinet_network_mode::fromStoredValue(std::string("join")), NaomiCabinetNetworkMode::join);
    EXPECT_EQ(naomi_cabinet_network_mode::fromStoredValue(std::string("client")), NaomiCabinetNetworkMode::off);

    EXPECT_EQ(Json(NaomiCabinetNetworkMode::host), Json("host"));
    EXPECT_EQ(Json("join").get<NaomiCabinetNetworkMode>(), NaomiCabinetNetworkMode::join);
    EXPECT_THROW((void)Json("Host").get<NaomiCabinetNetworkMode>(), JsonDecodingError);
    EXPECT_THROW((void)Json(1).get<NaomiCabinetNetworkMode>(), JsonDecodingError);
}

namespace {

// The addresses live beside the entry that points at them, so they last as long as it does.
// Pointers that are not set stay null.
struct FakeInterface {
    sockaddr_in address{};
    sockaddr_in6 address6{};
    ifaddrs entry{};
};

// Builds a linked interface list like the one getifaddrs returns.
class InterfaceList {
public:
    // ipv4 must be valid dotted text, and name must outlive the list because just its pointer is
    // kept.
    void add(const char* name, const char* ipv4, unsigned flags) {
        auto& item = items_.emplace_back();
        item.address.sin_family = AF_INET;
        inet_pton(AF_INET, ipv4, &item.address.sin_addr);
        item.entry.ifa_name = const_cast<char*>(name);
        item.entry.ifa_flags = flags;
        item.entry.ifa_addr = reinterpret_cast<sockaddr*>(&item.address);
    }
    void addIPv6(const char* name, unsigned flags) {
        auto& item = items_.emplace_back();
        item.address6.sin6_family = AF_INET6;
        item.entry.ifa_name = const_cast<char*>(name);
        item.entry.ifa_flags = flags;
        item.entry.ifa_addr = reinterpret_cast<sockaddr*>(&item.address6);
    }
    // ifa_addr stays null, as getifaddrs may report it, so a reader has to test the pointer before
    // asking for the family.
    void addWithoutAddress(const char* name) {
        auto& item = items_.emplace_back();
        item.entry.ifa_name = const_cast<char*>(name);
        item.entry.ifa_flags = IFF_UP;
    }
    const ifaddrs* head() {
        // Linking waits until here, so call head() after the last add. Writing i + 1 < size()
        // keeps an empty list from wrapping below zero, and the last entry keeps its null
        // ifa_next. The chain still belongs to this object.
        for (std::size_t i = 0; i + 1 < items_.size(); ++i) items_[i].entry.ifa_next = &items_[i + 1].entry;
        return items_.empty() ? nullptr : &items_.front().entry;
    }

private:
    std::deque<FakeInterface> items_; // stable addresses: entries point into their neighbours
};

} // namespace

TEST(CabinetNetworkSupportTest, IPv4AddressesAreUpNonLoopbackUniqueAndSorted) {
    InterfaceList loopbackOnly;
    loopbackOnly.add("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    EXPECT_TRUE(Model3LANAddress::ipv4Addresses(loopbackOnly.head()).empty());

    InterfaceList list;
    list.add("eth1", "192.168.1.20", IFF_UP | IFF_RUNNING);
    list.add("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    list.add("eth0", "10.0.0.5", IFF_UP);
    list.add("br0", "192.168.1.20", IFF_UP);   // same address on a second interface
    list.add("eth2", "172.16.0.9", 0);         // down
    list.addIPv6("eth0", IFF_UP);
    list.addWithoutAddress("tun0");
    // eth1 and br0 give one address between them, and eth0 counts although it is not marked
    // running; lo, eth2, the IPv6 entry and tun0 drop out. The order is that of text, not of the
    // interfaces.
    EXPECT_EQ(Model3LANAddress::ipv4Addresses(list.head()), (std::vector<std::string>{"10.0.0.5", "192.168.1.20"}));
    EXPECT_TRUE(Model3LANAddress::ipv4Addresses(nullptr).empty());

    // The live query obeys the same rules.
    auto live = Model3LANAddress::currentIPv4Addresses();
    EXPECT_TRUE(std::is_sorted(live.begin(), live.end()));
    // Equal neighbours are enough to look for because the list is sorted.
    EXPECT_EQ(std::adjacent_find(live.begin(), live.end()), live.end());
    for (const auto& address : live) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}
