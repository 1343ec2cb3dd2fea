/*
 * Checks the network link setup and controller mapping dialogs at three levels: the bare link
 * model, the sheets a window presents, and a sidebar section that edits the same settings.
 * Callbacks append to lists, so each check reads both what was handed on and what was not. The
 * fixtures share one set of defaults, view state and recording session between the sheets and the
 * test body, and the second fixture adds a running controller bridge on top of the first. Sheets
 * appear and go through the Qt event loop, so the tests spin it before they touch a newly
 * presented one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>

#include "app/LaunchTestSupport.h"
#include "app/Model3CabinetSettings.h"
#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "app/WindowSheets.h"
#include "views/launch-sheets/CabinetNetworkSection.h"
#include "input/GameControllerBridge.h"
#include "input/SDLGameControllerFramework.h"
#include "library/store/ROMLibraryStore.h"
#include "model3/Model3CabinetNetworkProfile.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using Mode = Model3CabinetNetworkMode;

namespace {

// The callback holds a reference to starts, so the list must outlive the returned model. Every
// accepted start appends one pair of mode and address, and a refused one leaves the list as it
// was.
Model3LinkSetupModel linkModel(Mode mode, std::string peer, std::vector<std::pair<Mode, std::string>>& starts,
                               std::vector<std::string> addresses = {}) {
    return Model3LinkSetupModel("Daytona USA 2", "hint", std::move(addresses), mode, std::move(peer),
                                [&starts](Mode m, const std::string& a) { starts.emplace_back(m, a); }, {});
}

} // namespace

// Table of typed text against outcome, then the life of the error message over several calls on
// one model, then the text built from the local addresses.
TEST(Model3LinkSetupModel, startValidatesOnlyAMatchsAddress) {
    const std::string prefix = "Invalid Model 3 cabinet network configuration: ";
    const std::string empty = prefix + "enter the other device's LAN IPv4 address";
    const std::string direct = prefix + "the other device must be a direct IPv4 address on the same LAN";
    struct Case {
        Mode mode;
        std::string typed;
        std::optional<std::string> started; // the address handed on; none: refused
        std::optional<std::string> error;
    };
    // Blank text counts as no address and gets the first message, so "   \t" fails like "". A host
    // name, three numbers out of four and an IPv6 address all get the second. Solo skips the
    // check, and hands on an empty address instead of the typed text.
    const Case cases[] = {
        {Mode::cabinetA, "  192.168.1.20 \n", "192.168.1.20", std::nullopt},
        {Mode::cabinetB, "", std::nullopt, empty},
        {Mode::cabinetB, "   \t", std::nullopt, empty},
        {Mode::cabinetA, "mac.local", std::nullopt, direct},
        {Mode::cabinetA, "192.168.1", std::nullopt, direct},
        {Mode::cabinetB, "fe80::1", std::nullopt, direct},
        {Mode::solo, "not an address", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so a size of one means this case started exactly once.
        std::vector<std::pair<Mode, std::string>> starts;
        auto model = linkModel(c.mode, c.typed, starts);
        model.start();
        EXPECT_EQ(model.validationError(), c.error) << c.typed;
        if (c.started) {
            // Must stop the test on failure, because the next check reads starts[0].
            ASSERT_EQ(starts.size(), 1u) << c.typed;
            EXPECT_EQ(starts[0], std::make_pair(c.mode, *c.started));
        } else {
            EXPECT_TRUE(starts.empty()) << c.typed;
        }
        // No full stop at the end, unlike NAOMI's message.
        if (c.error) {
            EXPECT_NE(c.error->back(), '.');
        }
    }

    // Only a successful start clears the message; switching the mode keeps the typed address.
    std::vector<std::pair<Mode, std::string>> starts;
    auto model = linkModel(Mode::cabinetA, "bad", starts);
    model.start();
    ASSERT_TRUE(model.validationError());
    model.setMode(Mode::cabinetB);
    model.setPeerAddress("still bad");
    // Neither a new mode nor a new address clears the message by itself; it stays until a start
    // succeeds.
    EXPECT_TRUE(model.validationError());
    model.setMode(Mode::solo);
    EXPECT_EQ(model.peerAddress(), "still bad");
    model.start();
    EXPECT_FALSE(model.validationError());
    // The refused start with "bad" added nothing, so the one entry comes from the solo start.
    EXPECT_EQ(starts.size(), 1u);

    EXPECT_EQ(linkModel(Mode::solo, "", starts).localAddressDescription(),
              "This computer's address is unavailable. Check that Wi-Fi or Ethernet is connected.");
    // Addresses are joined with a comma and a space in the order given.
    EXPECT_EQ(linkModel(Mode::solo, "", starts, {"10.0.0.2", "192.168.1.4"}).localAddressDescription(),
              "This computer: 10.0.0.2, 192.168.1.4");
}

namespace {

// The window's sheets over a store, defaults and a recording session; the link start is the window's
// store-then-load.
struct SheetsFixture : ::testing::Test, vestari::testing::QtFirst {
    vestari::testing::ScopedHome home;
    // Needs home for its path, so it comes after it. It also comes before library, so the variable
    // is already set when the store is built.
    vestari::testing::ScopedEnv root{"VESTARI_APP_SUPPORT_DIRECTORY", (home.path() / "support").string()};
    UserDefaults defaults{home.path() / "defaults.json"};
    ROMLibraryStore library;
    EmulatorAppViewState state;
    vestari::testing::RecordingSessionControls session;
    ManualClock clock;
    ManualMainLoop loop{clock};
    QWidget window;
    // Stays null in the plain fixture. The sheets get a lambda that reads this pointer at each
    // call, so a derived fixture can set it after the sheets are built.
    GameControllerBridge* bridge = nullptr;
    std::vector<std::string> alerts;
    // Declared after the services and the window it is given, so it is destroyed before them.
    std::unique_ptr<WindowSheets> sheets;
    // The file name matters: the link key made from "DAYTONA2.ZIP" is "daytona2", the name that
    // stored() and the preset keys use.
    ROMItem daytona = ROMItem::make("Daytona USA 2", ConsoleKind::model3, "DAYTONA2.ZIP", 1);

    void SetUp() override {
        window.resize(900, 800);
        window.show();
        sheets = std::make_unique<WindowSheets>(
            WindowSheets::Services{state, library, session, defaults, loop, [this] { return bridge; },
                                   [this](const ROMItem& item, Mode mode, const std::string& peer) {
                                       const auto key = Model3CabinetNetworkSupport::linkKey(item.fileName);
                                       // A returned text means the settings were refused: it is
                                       // kept as an alert and the game is not loaded. With no text
                                       // the settings are already stored when load runs.
                                       if (auto refusal = Model3CabinetSettings::store(key, mode, peer, defaults))
                                           alerts.push_back(*refusal);
                                       else session.load(item);
                                   },
                                   {}},
            &window);
    }
    // Sets the pending item as well as showing the sheet, since the tests use that item to tell
    // whether the request is still open. The pointer is good only until the sheet is closed; call
    // this again for a new one.
    Model3LinkSetupSheet* presentLink() {
        state.pendingModel3LinkLaunchItem = daytona;
        sheets->presentModel3LinkSheet(daytona);
        auto* sheet = sheets->model3Sheet();
        EXPECT_TRUE(vestari::testing::spin_until([&] { return sheet && sheet->isVisible(); }));
        return sheet;
    }
    // Reads the defaults directly, not through the sheet, so it shows what was really written.
    std::optional<std::string> stored(const char* field) {
        return defaults.string(Model3CabinetNetworkPreferences::key("daytona2", field));
    }
};

} // namespace

TEST_F(SheetsFixture, linkSheetOpensWithTheStoredChoiceAndStoresOnlyAConfirmedStart) {
    // A mode that cannot be read falls back to solo, while the address beside it is still used.
    // The odd value also serves as a marker: if it is still there later, nothing has been stored.
    defaults.set("vestari.model3.cabinetNetwork.daytona2.mode", Json("bogus"));
    defaults.set("vestari.model3.cabinetNetwork.daytona2.peerAddress", Json("10.0.0.7"));
    auto* sheet = presentLink();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->model().mode(), Mode::solo);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("Model3PeerAddress")->text(), "10.0.0.7");
    EXPECT_EQ(sheet->findChild<QLabel*>("Model3ControlHint")->text().toStdString(), sheet->model().controlHint());
    EXPECT_FALSE(sheet->model().controlHint().empty());
    EXPECT_EQ(sheet->findChild<QPushButton*>("Model3StartButton")->text(), "Play Solo");
    // No shortcut: Escape and Return leave the sheet as it is.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(state.pendingModel3LinkLaunchItem);
    EXPECT_TRUE(session.calls.empty());

    // Join with a bad address: shown inline, nothing stored.
    sheet->findChild<QPushButton*>("Mode_cabinetB")->click();
    EXPECT_EQ(sheet->findChild<QPushButton*>("Model3StartButton")->text(), "Join Match");
    auto* address = sheet->findChild<QLineEdit*>("Model3PeerAddress");
    address->clear();
    QTest::keyClicks(address, "mac.local");
    sheet->findChild<QPushButton*>("Model3StartButton")->click();
    // Asks for visibility relative to the sheet, so the answer does not depend on the sheet itself
    // being on screen.
    EXPECT_TRUE(sheet->findChild<QLabel*>("Model3ValidationError")->isVisibleTo(sheet));
    EXPECT_EQ(stored("mode"), "bogus");
    EXPECT_TRUE(state.pendingModel3LinkLaunchItem);

    // Cancel (the window's close button) writes nothing; the sheet comes back with the stored values.
    sheet->close();
    // The item is cleared during close(), but the sheet goes away later, so the next check has to
    // spin the event loop.
    EXPECT_FALSE(state.pendingModel3LinkLaunchItem);
    EXPECT_TRUE(vestari::testing::spin_until([&] { return !sheets->model3Sheet(); }));
    EXPECT_EQ(stored("peerAddress"), "10.0.0.7");
    sheet = presentLink();
    EXPECT_EQ(sheet->model().peerAddress(), "10.0.0.7");
    // The new sheet has a new model, so the message from the refused start is gone.
    EXPECT_FALSE(sheet->model().validationError());

    // Create Match with blanks around the address: stored trimmed under the short name's keys, then loaded.
    sheet->findChild<QPushButton*>("Mode_cabinetA")->click();
    address = sheet->findChild<QLineEdit*>("Model3PeerAddress");
    address->clear();
    QTest::keyClicks(address, "  192.168.1.20  ");
    sheet->findChild<QPushButton*>("Model3StartButton")->click();
    EXPECT_FALSE(state.pendingModel3LinkLaunchItem);
    EXPECT_EQ(stored("mode"), "cabinetA");
    EXPECT_EQ(stored("peerAddress"), "192.168.1.20");
    EXPECT_EQ(session.calls, std::vector<std::string>{"load:Daytona USA 2"});
    EXPECT_TRUE(alerts.empty());

    // Play Solo with a bad (hidden) address starts and keeps the stored peer.
    sheet = presentLink();
    EXPECT_EQ(sheet->model().mode(), Mode::cabinetA);
    // Set on the model while the mode is still cabinetA; the switch to solo then leaves the bad
    // text in place, and the start must ignore it.
    sheet->model().setPeerAddress("nonsense");
    sheet->findChild<QPushButton*>("Mode_solo")->click();
    sheet->findChild<QPushButton*>("Model3StartButton")->click();
    EXPECT_EQ(stored("mode"), "solo");
    // The solo start hands on an empty address, and storing it must not wipe the peer saved by the
    // earlier match.
    EXPECT_EQ(stored("peerAddress"), "192.168.1.20");
    EXPECT_EQ(session.calls.size(), 2u);
}

namespace {

// The editor request over the real bridge on SDL (no pad needed).
struct RequestFixture : SheetsFixture {
    vestari::testing::TempDir dir;
    // Separate from the defaults of the base fixture, so mapping data and link settings never
    // share a file.
    UserDefaults mappingDefaults{dir / "defaults.json"};
    ControllerMappingStore store{mappingDefaults, "vestari.controllerMappings.v1"};
    NotificationCenter center;
    SDLGameControllerFramework framework{center, loop};
    GameControllerBridge realBridge{center, store, loop, framework};
    void SetUp() override {
        // The base builds the sheets first. Setting bridge afterwards is enough, as the sheets
        // look it up when they need it.
        SheetsFixture::SetUp();
        bridge = &realBridge;
        // The routing state is static and outlives a fixture, so it is reset here and again in
        // TearDown to keep tests apart.
        GameControllerEventRouting::resetForTesting();
        realBridge.start([](const ControllerState&) {}, [](const ExternalControllerStatus&) {}, [](const std::string&) {});
        // The notification is posted only if markReady() returns true, and after start().
        if (GameControllerEventRouting::markReady()) center.post(GameControllerEventRouting::didBecomeReady);
        loop.runPending();
        // Moves the manual loop forward, so timed work that is due runs without a real wait.
        loop.advance(std::chrono::milliseconds(600));
    }
    void TearDown() override { GameControllerEventRouting::resetForTesting(); }
};

} // namespace

TEST_F(RequestFixture, mappingEditorRequestsAreFreshEachTimeAndASaveReloadsTheBridge) {
    sheets->requestControllerMappingEditor(daytona);
    ASSERT_TRUE(state.controllerMappingEditorRequest);
    // Copied, because the second request replaces the one stored in state.
    const UUID first = state.controllerMappingEditorRequest->id;
    // A QPointer turns null when its widget is destroyed, which lets the test see that the second
    // request removed the first editor.
    QPointer<ControllerMappingEditorView> firstEditor = sheets->mappingEditor();
    ASSERT_TRUE(vestari::testing::spin_until([&] { return firstEditor && firstEditor->isVisible(); }));
    EXPECT_EQ(firstEditor->windowModality(), Qt::WindowModal);
    EXPECT_EQ(firstEditor->model().scope(), ControllerMappingEditorScope::game);
    sheets->requestControllerMappingEditor(daytona);
    EXPECT_NE(state.controllerMappingEditorRequest->id, first);
    // Checked without spinning the loop: the old editor must already be gone when the second
    // request returns.
    EXPECT_TRUE(firstEditor.isNull());
    auto* editor = sheets->mappingEditor();
    ASSERT_TRUE(vestari::testing::spin_until([&] { return editor->isVisible(); }));
    EXPECT_TRUE(realBridge.controllerInputGate().isMappingEditorActive);
    ASSERT_TRUE(realBridge.lastPublishedState()); // neutral, sent when the editor opened

    // Cancel: nothing stored, the request is gone, the bridge takes its input again.
    editor->findChild<QPushButton*>("CancelButton")->click();
    EXPECT_FALSE(state.controllerMappingEditorRequest);
    EXPECT_FALSE(realBridge.controllerInputGate().isMappingEditorActive);
    EXPECT_TRUE(store.document.gameProfiles.empty());
    EXPECT_FALSE(mappingDefaults.value("vestari.controllerMappings.v1"));

    // A save, the editor still open: the bridge's store holds what was written and nothing is sent yet.
    sheets->requestControllerMappingEditor(std::nullopt);
    editor = sheets->mappingEditor();
    ASSERT_TRUE(vestari::testing::spin_until([&] { return editor->isVisible(); }));
    EXPECT_EQ(editor->model().scope(), ControllerMappingEditorScope::global);
    editor->model().clearBinding(ControllerLogicalButton::a);
    editor->model().saveCurrentProfile();
    EXPECT_TRUE(editor->isVisible());
    // The state published at opening is forgotten by the save. It stays empty while the editor is
    // open, and closing publishes anew.
    EXPECT_FALSE(realBridge.lastPublishedState());
    EXPECT_TRUE(realBridge.controllerInputGate().isMappingEditorActive);
    // A second store over the same defaults and key sees only what was persisted, so equality
    // shows that memory and disk agree.
    ControllerMappingStore reread(mappingDefaults, "vestari.controllerMappings.v1");
    EXPECT_EQ(store.document, reread.document);
    ASSERT_TRUE(store.document.globalProfile);
    // The cleared button keeps an entry with an empty list; at() would throw if the entry had been
    // removed.
    EXPECT_TRUE(store.document.globalProfile->buttonBindings.at(ControllerLogicalButton::a).empty());
    // Closing sends the state again through the new mapping.
    editor->reject();
    EXPECT_TRUE(realBridge.lastPublishedState());
    EXPECT_FALSE(state.controllerMappingEditorRequest);
}

TEST(CabinetNetworkSection, showsOnlyTheSelectedGamesKindAndHandsEditsOn) {
    // There is no fixture here, so the application object must be made before the first widget.
    vestari::testing::qt_application();
    std::vector<std::string> calls;
    CabinetNetworkSection section(
        CabinetNetworkSection::Actions{
            [&](Mode mode) { calls.push_back("model3Mode:" + std::string(model3_cabinet_network_mode::rawValue(mode))); },
            [&](const std::string& address) { calls.push_back("model3Address:" + address); },
            [&] { calls.push_back("applyModel3"); },
            [&](NaomiCabinetNetworkMode mode) {
                calls.push_back("naomiMode:" + std::string(naomi_cabinet_network_mode::rawValue(mode)));
            },
            [&](std::int64_t local, const std::string& address, std::int64_t server) {
                calls.push_back("naomi:" + std::to_string(local) + "/" + address + "/" + std::to_string(server));
            },
            [&] { calls.push_back("applyNaomi"); }},
        nullptr);
    CabinetNetworkSection::Values values;
    values.showsModel3 = true;
    values.model3Mode = Mode::cabinetB;
    values.model3Address = "10.0.0.7";
    section.present(values);
    section.show();
    auto* model3Mode = section.findChild<QComboBox*>("SidebarModel3Mode");
    EXPECT_EQ(model3Mode->currentText(), "Join Match");
    EXPECT_EQ(section.findChild<QLineEdit*>("SidebarModel3Address")->text(), "10.0.0.7");
    EXPECT_FALSE(section.findChild<QComboBox*>("SidebarNaomiMode")->isVisibleTo(&section));
    // Presenting again does not call back.
    EXPECT_TRUE(calls.empty());
    // Qt emits activated only for a user's choice, not when code changes the index, so the signal
    // is raised by hand. Index 1 is reported as cabinetA.
    Q_EMIT model3Mode->activated(1);
    QTest::keyClicks(section.findChild<QLineEdit*>("SidebarModel3Address"), "1");
    section.findChild<QPushButton*>("SidebarModel3Apply")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"model3Mode:cabinetA", "model3Address:10.0.0.71", "applyModel3"}));

    calls.clear();
    // Resetting every value drops the first kind too, so its controls must hide when the section
    // is presented again.
    values = {};
    values.showsNaomi = true;
    values.naomiMode = NaomiCabinetNetworkMode::host;
    values.naomiServerAddress = "127.0.0.1";
    section.present(values);
    EXPECT_FALSE(model3Mode->isVisibleTo(&section));
    auto* local = section.findChild<QSpinBox*>("SidebarNaomiLocalPort");
    local->setValue(1023);
    Q_EMIT section.findChild<QComboBox*>("SidebarNaomiMode")->activated(0);
    section.findChild<QPushButton*>("SidebarNaomiApply")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"naomi:1023/127.0.0.1/37391", "naomiMode:off", "applyNaomi"}));
}
