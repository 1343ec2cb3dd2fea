/*
 * Exercises the library panel from its model up to real Qt widgets: which setting rows a game
 * brings, the pickers, the Model 3 and NAOMI cabinet sections, and batch management. A test
 * usually selects a game in the session, builds the view, clicks or types, and then checks the
 * shared view state, the stored defaults and the calls the session recorded. Changes made directly
 * to state, session or store reach the widgets through refresh(). Changes made by a click arrive
 * through a queued refresh, so events are processed and the widgets looked up again. Some tests
 * skip the view and ask the model alone.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include "model3/Model3CabinetNetworkProfile.h"
#include "flycast/NaomiCabinetNetworkPreferences.h"
#include "views/archive/ArchiveSettings.h"
#include "views/game-screen/PC98Controls.h"
#include "views/sidebar/LibraryPanelTestSupport.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Adds widget helpers to LibraryPanelFixture. The inherited panel member is the model; many tests
// also have a local panel, which is the view and hides the member, hence this->panel where the
// model is meant.
class LibraryPanelModelTest : public LibraryPanelFixture {
protected:
    std::unique_ptr<LibraryPanelView> view() {
        auto panel = std::make_unique<LibraryPanelView>(*this->panel, list, importer, state, nullptr);
        // The callback holds a plain pointer because it is stored in the view it refers to;
        // ownership stays with the unique_ptr that is returned.
        panel->setOnStateChanged([p = panel.get()] { p->refresh(); });
        panel->resize(520, 900);
        return panel;
    }
    // Returns the object names in layout order, so a comparison also catches rows that are
    // swapped.
    static std::vector<std::string> blockNames(const LibraryPanelView& view) {
        std::vector<std::string> names;
        for (auto* block : view.controlBlocks()) names.push_back(block->objectName().toStdString());
        return names;
    }
    // Clicks a segment of a picker inside the widget and lets the queued refresh run.
    static void pick(QWidget* within, const char* pickerName, int segment) {
        auto* picker = within->findChild<SegmentedPicker*>(pickerName);
        // A failed ASSERT returns from pick only, not from the calling test, which goes on with
        // its next line.
        ASSERT_NE(picker, nullptr) << pickerName;
        picker->segment(segment)->click();
        QCoreApplication::processEvents();
    }
    // Finds the row among the current blocks on each call, so the result is only good until the
    // next refresh. It is null when the selected game does not bring that row.
    QWidget* settingRow(const LibraryPanelView& view, const std::string& title) {
        for (auto* block : view.controlBlocks())
            if (block->objectName().toStdString() == "SettingRow-" + title) return block;
        return nullptr;
    }
    // Cabinet settings are stored per game: the key is made from the game's short name and a
    // suffix such as "mode".
    std::string model3Key(const std::string& suffix) { return Model3CabinetNetworkPreferences::key("scud", suffix); }
    std::string naomiKey(const std::string& suffix) { return NaomiCabinetNetworkPreferences::key("initdv3j", suffix); }
};

// Layout

TEST_F(LibraryPanelModelTest, ShowsTheRowsAndSectionsOfTheSessionsGameInOrder) {
    // These two rows appear in every case, even with no game selected. The Model 3 link section
    // goes between them, and so do the NAOMI network section and the NAOMI 2 renderer; rows of
    // other consoles follow after them. Sharing a console is not enough for a link section: scud
    // has one and vf3 does not, initdv3j has one and vf4 does not.
    const std::string m3 = "SettingRow-Model 3 resolution", fly = "SettingRow-Flycast quality";
    const struct {
        std::optional<std::string> fileName;
        std::vector<std::string> blocks;
    } cases[] = {
        {std::nullopt, {m3, fly}},
        {"scud.zip", {m3, "Model3CabinetLinkSection", fly}},
        {"vf3.zip", {m3, fly}},
        {"initdv3j.zip", {m3, "NaomiCabinetNetworkSection", "SettingRow-NAOMI 2 renderer", fly}},
        {"vf4.zip", {m3, "SettingRow-NAOMI 2 renderer", fly}},
        {"ridge.iso", {m3, fly, "SettingRow-PSP quality"}},
        {"metroid.iso", {m3, fly, "SettingRow-GameCube quality"}},
        {"battleheat.cue", {m3, fly, "SettingRow-PC-FX display"}},
        {"mario64.z64", {m3, fly, "SettingRow-N64 display"}},
        {"daytona.zip", {m3, fly, "SettingRow-Model 2 display", "SettingRow-Model 2 output"}},
    };
    auto panel = view();
    for (const auto& c : cases) {
        if (c.fileName) select(*c.fileName);
        else session.selected.reset();
        panel->refresh();
        EXPECT_EQ(blockNames(*panel), c.blocks) << c.fileName.value_or("none");
        for (auto* block : panel->controlBlocks()) EXPECT_TRUE(block->isEnabled()) << c.fileName.value_or("none");
    }
}

TEST_F(LibraryPanelModelTest, ShortNamesTrimAndIgnoreCaseAndTheLastExtension) {
    // The extension has to go before the blanks do. " SCUD .zip" becomes " SCUD ", then "SCUD",
    // then "scud"; trimming first would leave a blank behind the name.
    ROMItem spaced = libraryItem("Scud", ConsoleKind::model3, " SCUD .zip");
    EXPECT_EQ(LibraryPanelModel::shortName(spaced), "scud");
    EXPECT_EQ(LibraryPanelModel::controlBlocks(spaced),
              (std::vector{LibraryPanelBlock::model3Resolution, LibraryPanelBlock::model3CabinetLink,
                           LibraryPanelBlock::flycastQuality}));
    // Only the last extension is cut, so ".tar" stays in the short name, and the game still gets
    // its cabinet section.
    ROMItem initd = libraryItem("Initial D", ConsoleKind::naomi2, "InitDv2.tar.zip");
    EXPECT_EQ(LibraryPanelModel::shortName(initd), "initdv2.tar");
    EXPECT_EQ(LibraryPanelModel::controlBlocks(initd)[1], LibraryPanelBlock::naomiCabinetNetwork);
    // A NAOMI (not NAOMI 2) "initd" set has neither.
    ROMItem naomi = libraryItem("Initial D", ConsoleKind::naomi, "initd.zip");
    EXPECT_EQ(LibraryPanelModel::controlBlocks(naomi),
              (std::vector{LibraryPanelBlock::model3Resolution, LibraryPanelBlock::flycastQuality}));
}

// The three games bring different blocks, so link sections and plain rows are both covered.
// Loading is switched off again inside the loop, which also shows that the controls recover and
// lets the next game start from an enabled panel.
TEST_F(LibraryPanelModelTest, LoadingDisablesRowsSectionsAndImportButNotManage) {
    auto panel = view();
    for (const char* game : {"scud.zip", "initdv3j.zip", "daytona.zip"}) {
        select(game);
        session.loading = true;
        panel->refresh();
        ASSERT_FALSE(panel->controlBlocks().empty());
        for (auto* block : panel->controlBlocks()) EXPECT_FALSE(block->isEnabled()) << game << " " << block->objectName().toStdString();
        EXPECT_FALSE(panel->importButton()->isEnabled());
        EXPECT_TRUE(panel->manageButton()->isEnabled());
        session.loading = false;
        panel->refresh();
        for (auto* block : panel->controlBlocks()) EXPECT_TRUE(block->isEnabled()) << game;
        EXPECT_TRUE(panel->importButton()->isEnabled());
    }
}

TEST_F(LibraryPanelModelTest, ManageSwitchesFacesDisablesImportAndDoneEmptiesTheMarks) {
    auto panel = view();
    EXPECT_EQ(panel->manageButton()->text(), "Manage");
    EXPECT_EQ(panel->manageButton()->property("symbol").toString(), "checklist");
    EXPECT_EQ(panel->manageButton()->toolTip(), "Select multiple ROMs");
    // isHidden reads the widget's own hidden flag. isVisible would also depend on whether the
    // panel around it is on screen.
    EXPECT_TRUE(panel->managementToolbar()->isHidden());

    panel->manageButton()->click();
    EXPECT_TRUE(state.isManagingLibrary);
    EXPECT_EQ(panel->manageButton()->text(), "Done");
    EXPECT_EQ(panel->manageButton()->property("symbol").toString(), "checkmark");
    EXPECT_EQ(panel->manageButton()->toolTip(), "Done managing library");
    EXPECT_FALSE(panel->importButton()->isEnabled());
    EXPECT_FALSE(panel->managementToolbar()->isHidden());

    // In management a real mouse click on a row marks the game, and launched stays empty.
    QTest::mouseClick(panel->rowFor(item("smb.nes").id), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.selectedLibraryItemIDs, std::set<UUID>{item("smb.nes").id});
    EXPECT_TRUE(launched.empty());

    // Done leaves management and drops the marks. Entering again must not bring them back.
    panel->manageButton()->click();
    EXPECT_FALSE(state.isManagingLibrary);
    EXPECT_TRUE(state.selectedLibraryItemIDs.empty());
    panel->manageButton()->click();
    EXPECT_TRUE(state.selectedLibraryItemIDs.empty());

    // Management mode on an empty library: neither Import nor Done can be pressed, the title row stays.
    store.setItems({});
    // Management is still on at this point, from the last click, while the library has become
    // empty.
    panel->refresh();
    EXPECT_FALSE(panel->importButton()->isEnabled());
    EXPECT_FALSE(panel->manageButton()->isEnabled());
    EXPECT_TRUE(panel->findChild<QWidget*>("LibrarySearchRow")->isHidden());
    EXPECT_NE(panel->findChild<QLabel*>("EmptyLibraryTitle"), nullptr);
    EXPECT_FALSE(panel->findChild<QLabel*>("LibraryTitle")->isHidden());
}

// Pickers

TEST_F(LibraryPanelModelTest, AFreshOrBadDefaultsFileReadsAsTheDefaults) {
    const std::map<LibraryPanelBlock, std::string> expected{
        {LibraryPanelBlock::model3Resolution, "1080p"}, {LibraryPanelBlock::naomi2Renderer, "OpenGL"},
        {LibraryPanelBlock::flycastQuality, "2x"},      {LibraryPanelBlock::pspQuality, "2x"},
        {LibraryPanelBlock::gameCubeQuality, "2x"},     {LibraryPanelBlock::pcfxDisplay, "Sharp"},
        {LibraryPanelBlock::n64Display, "Smooth HD"},   {LibraryPanelBlock::model2Display, "Smooth HD"},
        {LibraryPanelBlock::model2Output, "1080p"}};
    // Equal sizes make sure the map above names each row, so a newly added setting cannot slip
    // through without an expected default.
    ASSERT_EQ(library_display_settings::rows().size(), expected.size());
    // Turns the model's index for a row into the text of that choice, which is what the user would
    // read.
    const auto shown = [&](LibraryPanelBlock block) {
        return library_display_settings::row(block)->choices[panel->settingIndex(block)];
    };
    for (const auto& [block, value] : expected) EXPECT_EQ(shown(block), value) << static_cast<int>(block);
    // Values a hand-edited or older file may hold: a raw value in the wrong case or padded, a number, a flag.
    for (const Json& bad : {Json("4k"), Json(" 2x"), Json("sharp"), Json(3), Json(true)}) {
        for (const auto& row : library_display_settings::rows()) defaults.set(row.key, bad);
        for (const auto& [block, value] : expected) EXPECT_EQ(shown(block), value) << bad.dump();
        for (const auto& row : library_display_settings::rows()) EXPECT_FALSE(panel->showsTestTag(row.block));
    }
}

TEST_F(LibraryPanelModelTest, UltraHDShowsTheTestTagOnExactlyThreeRowsAndPickersOnlyWrite) {
    select("daytona.zip");
    // Drops what selecting the game recorded, so the check for empty calls below speaks only about
    // the pickers.
    session.calls.clear();
    auto panel = view();
    // The 4K choice is not at the same index everywhere: it is segment 2 for Model 3 resolution
    // and Model 2 output, but segment 3 for Flycast quality. Segment 2 of Model 2 display is CRT,
    // which must not bring a tag.
    pick(settingRow(*panel, "Model 3 resolution"), "SettingPicker", 2);
    pick(settingRow(*panel, "Flycast quality"), "SettingPicker", 3);
    pick(settingRow(*panel, "Model 2 output"), "SettingPicker", 2);
    pick(settingRow(*panel, "Model 2 display"), "SettingPicker", 2);
    EXPECT_EQ(defaults.string("vestari.model3.nativeResolution"), "4K");
    EXPECT_EQ(defaults.string("vestari.flycast.renderScale"), "4K");
    EXPECT_EQ(defaults.string("vestari.model2.outputResolution"), "4K");
    EXPECT_EQ(defaults.string("vestari.model2.displayStyle"), "CRT");
    // The reactions (reset, run) are the window's, not the panel's.
    EXPECT_TRUE(session.calls.empty());
    // Collected in layout order, so the comparison fixes both which rows are tagged and their
    // sequence.
    std::vector<std::string> tagged;
    for (auto* block : panel->controlBlocks())
        if (auto* tag = block->findChild<QLabel*>("TestTag")) {
            EXPECT_EQ(tag->text(), QString::fromUtf8("测试"));
            tagged.push_back(block->objectName().toStdString());
        }
    EXPECT_EQ(tagged, (std::vector<std::string>{"SettingRow-Model 3 resolution", "SettingRow-Flycast quality",
                                                "SettingRow-Model 2 output"}));
    // Only 4K tags: "3x" of Flycast does not.
    pick(settingRow(*panel, "Flycast quality"), "SettingPicker", 2);
    // The tag belongs to its row: leaving 4K in one row removes that tag and keeps the one in the
    // other.
    EXPECT_EQ(settingRow(*panel, "Flycast quality")->findChild<QLabel*>("TestTag"), nullptr);
    EXPECT_NE(settingRow(*panel, "Model 3 resolution")->findChild<QLabel*>("TestTag"), nullptr);
}

TEST_F(LibraryPanelModelTest, TheBrowsersSettingsPaneAndThePanelShareSixKeys) {
    select("vf4.zip");
    auto panel = view();
    // Works on the same defaults as the panel, so a value written through one must be read by the
    // other.
    ArchiveSettings browser(defaults);
    browser.setFlycastRenderScale(FlycastRenderScale::ultraHD);
    browser.setFlycastNaomi2Renderer(FlycastRendererPreference::vulkanExperimental);
    // The write came from outside the panel, so nothing has told the view to redraw.
    panel->refresh();
    EXPECT_NE(settingRow(*panel, "Flycast quality")->findChild<QLabel*>("TestTag"), nullptr);
    EXPECT_EQ(settingRow(*panel, "NAOMI 2 renderer")->findChild<QComboBox*>("SettingPicker")->currentText(),
              "Vulkan (Experimental)");
    auto* renderer = settingRow(*panel, "NAOMI 2 renderer")->findChild<QComboBox*>("SettingPicker");
    // Emits the signal Qt sends when a user picks an entry. Setting the current index from code
    // would not send it, and the panel would store nothing.
    renderer->activated(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.flycastNaomi2Renderer(), FlycastRendererPreference::openGL);
    EXPECT_EQ(settingRow(*panel, "NAOMI 2 renderer")->findChild<QComboBox*>("SettingPicker")->currentText(), "OpenGL");
    // A subset check: the panel has more rows than these six keys, and the test only asks that
    // each shared key belongs to one of them.
    const std::set<std::string> shared{ArchiveSettings::flycastRenderScaleKey, ArchiveSettings::flycastNaomi2RendererKey,
                                       ArchiveSettings::ppssppDisplayScaleKey, ArchiveSettings::dolphinDisplayScaleKey,
                                       ArchiveSettings::model2DisplayStyleKey, ArchiveSettings::model2OutputResolutionKey};
    std::set<std::string> keys;
    for (const auto& row : library_display_settings::rows()) keys.insert(row.key);
    for (const auto& key : shared) EXPECT_TRUE(keys.contains(key)) << key;
}

// Model 3 section

TEST_F(LibraryPanelModelTest, Model3SectionLabelsFollowTheEditedModeWithoutStoring) {
    select("spikeout.zip");
    auto panel = view();
    // Looks the section up on each use, because fields come and go with the mode and a kept
    // pointer may not outlive a refresh.
    auto section = [&] { return panel->findChild<QWidget*>("Model3CabinetLinkSection"); };
    ASSERT_NE(section(), nullptr);
    EXPECT_EQ(section()->findChild<QLabel*>("ControlsText")->text(),
              "Left stick moves; A/B/X/Y provide the game's four action buttons.");
    const struct {
        int segment;
        const char* apply;
        bool field;
        const char* symbol;
    } modes[] = {{1, "Create Match", true, "plus.circle"}, {2, "Join Match", true, "arrow.right.circle"},
                 {0, "Play Solo", false, "person.fill"}};
    // Picking a mode edits the view state only. The snapshot taken here must still match after all
    // three modes have been shown, and the session must have been asked for nothing.
    const Json before = defaults.snapshot();
    for (const auto& m : modes) {
        pick(section(), "Model3ModePicker", m.segment);
        EXPECT_EQ(section()->findChild<QPushButton*>("Model3ApplyButton")->text(), m.apply);
        EXPECT_EQ(section()->findChild<QLineEdit*>("Model3AddressField") != nullptr, m.field) << m.apply;
        // The symbol is a sibling of the hint text, so the search goes up to their common parent
        // and down again. This keeps it from finding another "Symbol" elsewhere in the section.
        auto* hint = section()->findChild<QLabel*>("ModeHint")->parentWidget()->findChild<QLabel*>("Symbol");
        EXPECT_EQ(hint->property("symbol").toString().toStdString(), m.symbol);
        EXPECT_EQ(section()->findChild<QLabel*>("LocalAddress") != nullptr, m.field);
    }
    EXPECT_EQ(defaults.snapshot(), before);
    EXPECT_TRUE(session.calls.empty());
}

TEST_F(LibraryPanelModelTest, CreateMatchWithAnEmptyAddressAlertsAndRestoresTheStoredMode) {
    // Stored before the game is selected, so that the panel starts from a saved "cabinetB" with an
    // address and has something to return to.
    defaults.set(model3Key("mode"), Json("cabinetB"));
    defaults.set(model3Key("peerAddress"), Json("10.0.0.9"));
    select("scud.zip");
    auto panel = view();
    auto* section = panel->findChild<QWidget*>("Model3CabinetLinkSection");
    pick(section, "Model3ModePicker", 1);
    // The pick ran a refresh, so the section is fetched anew before its address field is used.
    section = panel->findChild<QWidget*>("Model3CabinetLinkSection");
    auto* field = section->findChild<QLineEdit*>("Model3AddressField");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // Typing goes into the view state at once. If the field were not empty here, the click below
    // would test a valid address instead of a missing one.
    ASSERT_EQ(state.model3CabinetDestinationAddress, "");
    // Taken after the edits and before Apply, so it isolates what the refused Apply writes, which
    // must be nothing.
    const Json before = defaults.snapshot();
    section->findChild<QPushButton*>("Model3ApplyButton")->click();
    EXPECT_TRUE(state.isShowingModel3CabinetAlert);
    EXPECT_FALSE(state.model3CabinetAlertMessage.empty());
    // A refused Apply throws the edit away: the mode goes from the picked cabinetA back to the
    // stored cabinetB, and the emptied address returns. In the picker that is a move from segment
    // 1 to segment 2.
    EXPECT_EQ(state.model3CabinetNetworkMode, Model3CabinetNetworkMode::cabinetB);
    EXPECT_EQ(state.model3CabinetDestinationAddress, "10.0.0.9");
    EXPECT_EQ(defaults.snapshot(), before);
    EXPECT_EQ(session.resets, 0);
    // The picker shows the stored mode again.
    section = panel->findChild<QWidget*>("Model3CabinetLinkSection");
    EXPECT_TRUE(section->findChild<SegmentedPicker*>("Model3ModePicker")->segment(2)->isChecked());
    EXPECT_EQ(section->findChild<QPushButton*>("Model3ApplyButton")->text(), "Join Match");
}

TEST_F(LibraryPanelModelTest, AnAddressIsStoredTrimmedWithOneReset) {
    select("scud.zip");
    auto panel = view();
    pick(panel->findChild<QWidget*>("Model3CabinetLinkSection"), "Model3ModePicker", 2);
    auto* section = panel->findChild<QWidget*>("Model3CabinetLinkSection");
    // The blanks on both sides are typed on purpose; they must be gone from the stored address.
    QTest::keyClicks(section->findChild<QLineEdit*>("Model3AddressField"), " 192.168.1.20 ");
    section->findChild<QPushButton*>("Model3ApplyButton")->click();
    EXPECT_EQ(defaults.string(model3Key("peerAddress")), "192.168.1.20");
    EXPECT_EQ(defaults.string(model3Key("mode")), "cabinetB");
    // Apply stores both address and mode but resets the game once, not once per value.
    EXPECT_EQ(session.resets, 1);
    EXPECT_FALSE(state.isShowingModel3CabinetAlert);
    // Solo keeps the stored address and resets again.
    pick(panel->findChild<QWidget*>("Model3CabinetLinkSection"), "Model3ModePicker", 0);
    panel->findChild<QWidget*>("Model3CabinetLinkSection")->findChild<QPushButton*>("Model3ApplyButton")->click();
    EXPECT_EQ(defaults.string(model3Key("mode")), "solo");
    EXPECT_EQ(defaults.string(model3Key("peerAddress")), "192.168.1.20");
    // The count is cumulative: one reset for joining and one for going back to solo.
    EXPECT_EQ(session.resets, 2);
}

TEST_F(LibraryPanelModelTest, TheLocalAddressLineNamesEveryAddress) {
    select("scud.zip");
    // The address line is only filled for a linked mode, so the mode is set directly; no view is
    // needed to read the model's section.
    state.model3CabinetNetworkMode = Model3CabinetNetworkMode::cabinetA;
    const struct {
        std::vector<std::string> addresses;
        const char* text;
    } cases[] = {
        {{}, "This computer's address is unavailable. Check that Wi-Fi or Ethernet is connected."},
        {{"192.168.1.4"}, "This computer: 192.168.1.4"},
        {{"10.0.0.2", "192.168.1.4"}, "This computer: 10.0.0.2, 192.168.1.4"},
    };
    for (const auto& c : cases) {
        // Replaces the list of local addresses the fixture supplies. An empty list gives the hint
        // about the connection, and several are joined with a comma and a blank.
        addresses = c.addresses;
        EXPECT_EQ(panel->model3Section().localAddressDescription, c.text);
    }
    // Solo names none, and asks for none.
    state.model3CabinetNetworkMode = Model3CabinetNetworkMode::solo;
    // Two addresses are still supplied from the last case, so the empty text comes from the mode
    // and not from a lack of addresses.
    EXPECT_EQ(panel->model3Section().localAddressDescription, "");
}

// NAOMI section

TEST_F(LibraryPanelModelTest, TheNaomiPickerStoresAtOnceAndOffResets) {
    select("initdv3j.zip");
    auto panel = view();
    auto section = [&] { return panel->findChild<QWidget*>("NaomiCabinetNetworkSection"); };
    // Unlike the Model 3 picker, this one writes the mode as soon as a segment is clicked, with no
    // Apply. Choosing host does not reset the game.
    pick(section(), "NaomiModePicker", 1);
    EXPECT_EQ(defaults.string(naomiKey("mode")), "host");
    EXPECT_EQ(session.resets, 0);
    EXPECT_NE(section()->findChild<QLineEdit*>("NaomiLocalPortField"), nullptr);
    // A host needs only its own port; the host's address and port are asked for when joining.
    EXPECT_EQ(section()->findChild<QLineEdit*>("NaomiHostIPField"), nullptr);
    pick(section(), "NaomiModePicker", 2);
    EXPECT_NE(section()->findChild<QLineEdit*>("NaomiHostIPField"), nullptr);
    EXPECT_NE(section()->findChild<QLineEdit*>("NaomiHostPortField"), nullptr);
    pick(section(), "NaomiModePicker", 0);
    EXPECT_EQ(defaults.string(naomiKey("mode")), "off");
    // Still 0 after host, the total is 1 once join and then off have been picked. Off also removes
    // the port field and the status line.
    EXPECT_EQ(session.resets, 1);
    EXPECT_EQ(section()->findChild<QLineEdit*>("NaomiLocalPortField"), nullptr);
    EXPECT_EQ(section()->findChild<QLabel*>("NaomiStatusText"), nullptr);

    // Another NAOMI 2 game has no link: the binding's setter does nothing.
    select("vf4.zip");
    // Taken after the selection, so only the effect of the setter is measured. Neither the
    // defaults nor the view state may change.
    const Json before = defaults.snapshot();
    this->panel->setNaomiMode(NaomiCabinetNetworkMode::host);
    EXPECT_EQ(defaults.snapshot(), before);
    EXPECT_EQ(state.naomiCabinetNetworkMode, NaomiCabinetNetworkMode::off);
}

TEST_F(LibraryPanelModelTest, TheNaomiStatusLineFollowsModeAndFields) {
    // The two ports differ in the host and join cases to show which one is used: host prints the
    // local port 37391 and ignores 40000, join prints the server port 40000 and ignores 37391.
    const struct {
        NaomiCabinetNetworkMode mode;
        std::int64_t local;
        const char* address;
        std::int64_t port;
        const char* text;
    } cases[] = {
        {NaomiCabinetNetworkMode::off, 37391, "127.0.0.1", 37391, "Cabinet link off"},
        {NaomiCabinetNetworkMode::host, 37391, "127.0.0.1", 40000, "Host UDP :37391"},
        {NaomiCabinetNetworkMode::join, 37391, "192.168.1.10", 40000, "Join 192.168.1.10:40000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryPanelModel::naomiCabinetStatusText(c.mode, c.local, c.address, c.port), c.text);

    // In the panel, typing follows at once, even before the checkmark stores anything.
    select("initdv3j.zip");
    auto panel = view();
    pick(panel->findChild<QWidget*>("NaomiCabinetNetworkSection"), "NaomiModePicker", 2);
    auto* section = panel->findChild<QWidget*>("NaomiCabinetNetworkSection");
    auto* address = section->findChild<QLineEdit*>("NaomiHostIPField");
    address->clear();
    QTest::keyClicks(address, "192.168.1.10");
    auto* port = section->findChild<QLineEdit*>("NaomiHostPortField");
    // The field already holds a port, so its text is selected first; otherwise the digits would be
    // added to it.
    port->selectAll();
    QTest::keyClicks(port, "40000");
    EXPECT_EQ(section->findChild<QLabel*>("NaomiStatusText")->text(), "Join 192.168.1.10:40000");
    // The status line has followed the typing, yet nothing is stored for the server port until
    // Apply is pressed.
    EXPECT_EQ(defaults.value(naomiKey("serverPort")), std::nullopt);
    // Text that is no number leaves the port as it was.
    port->selectAll();
    QTest::keyClicks(port, "x");
    // The "x" replaced the text in the field, but the view state keeps the last number it could
    // read.
    EXPECT_EQ(state.naomiCabinetServerPort, 40000);
}

TEST_F(LibraryPanelModelTest, ARefusedPortAlertsAndStaysStored) {
    select("initdv3j.zip");
    auto panel = view();
    pick(panel->findChild<QWidget*>("NaomiCabinetNetworkSection"), "NaomiModePicker", 1);
    auto* section = panel->findChild<QWidget*>("NaomiCabinetNetworkSection");
    auto* local = section->findChild<QLineEdit*>("NaomiLocalPortField");
    local->selectAll();
    QTest::keyClicks(local, "1023");
    // The status line shows the typed port without judging it; the refusal comes only with Apply.
    EXPECT_EQ(section->findChild<QLabel*>("NaomiStatusText")->text(), "Host UDP :1023");
    section->findChild<QPushButton*>("NaomiApplyButton")->click();
    EXPECT_TRUE(state.isShowingNaomiCabinetAlert);
    EXPECT_FALSE(state.naomiCabinetAlertMessage.empty());
    // Here a refused value stays stored, in contrast to the Model 3 section, where a refused Apply
    // writes nothing and brings the old values back. What the refusal prevents is the reset.
    EXPECT_EQ(defaults.integer(naomiKey("localPort")), 1023);
    EXPECT_EQ(defaults.string(naomiKey("mode")), "host");
    EXPECT_EQ(session.resets, 0);

    // A port it accepts resets the game.
    state.isShowingNaomiCabinetAlert = false;
    local = panel->findChild<QWidget*>("NaomiCabinetNetworkSection")->findChild<QLineEdit*>("NaomiLocalPortField");
    local->selectAll();
    QTest::keyClicks(local, "37392");
    panel->findChild<QWidget*>("NaomiCabinetNetworkSection")->findChild<QPushButton*>("NaomiApplyButton")->click();
    EXPECT_FALSE(state.isShowingNaomiCabinetAlert);
    EXPECT_EQ(defaults.integer(naomiKey("localPort")), 37392);
    EXPECT_EQ(session.resets, 1);
}

// Management

TEST_F(LibraryPanelModelTest, AllMarksEveryItemEvenThoseTheSearchHides) {
    auto panel = view();
    panel->manageButton()->click();
    panel->searchField()->setText("scud");
    // Confirms that the search really hides the other games; without that, marking all of them
    // would prove nothing.
    ASSERT_EQ(list.visibleLibraryItems().size(), 1u);
    auto* toolbar = panel->managementToolbar();
    EXPECT_EQ(toolbar->findChild<QLabel*>("SelectionCountLabel")->text(), "0 selected");
    EXPECT_FALSE(toolbar->findChild<QPushButton*>("ClearSelectionButton")->isEnabled());
    toolbar->findChild<QPushButton*>("SelectAllButton")->click();
    // Select All goes by the store's items and not by the visible rows, so hidden games are marked
    // too and the label counts them.
    EXPECT_EQ(state.selectedLibraryItemIDs.size(), store.items().size());
    EXPECT_EQ(toolbar->findChild<QLabel*>("SelectionCountLabel")->text().toStdString(),
              std::to_string(store.items().size()) + " selected");
    toolbar->findChild<QPushButton*>("ClearSelectionButton")->click();
    EXPECT_TRUE(state.selectedLibraryItemIDs.empty());
}

TEST_F(LibraryPanelModelTest, StarWritesTheIndexEvenWhenNothingChangesAndKeepsTheMarks) {
    auto items = store.items();
    // Both games are starred and saved beforehand, so starring them again changes no content. Only
    // a fresh write of the index can then be noticed.
    items[0].isFavorite = items[1].isFavorite = true;
    store.setItems(items);
    store.saveIndex();
    const auto index = store.indexFileURL();
    // A new inode shows that the index file was replaced by a newly written one, even when its
    // content is the same. EXPECT is used because ASSERT cannot return from a function that gives
    // back a value.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(index.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto before = inode();
    auto panel = view();
    panel->manageButton()->click();
    state.selectedLibraryItemIDs = {items[0].id, items[1].id};
    // The marks were set directly in the state, so the toolbar has to be refreshed before its
    // buttons can act on them.
    panel->refresh();
    panel->managementToolbar()->findChild<QPushButton*>("StarSelectedButton")->click();
    EXPECT_NE(inode(), before);
    EXPECT_TRUE(store.items()[0].isFavorite && store.items()[1].isFavorite);
    // Starring ends neither the selection nor management, so the same marks serve for the unstar
    // click below.
    EXPECT_EQ(state.selectedLibraryItemIDs, (std::set<UUID>{items[0].id, items[1].id}));
    EXPECT_TRUE(state.isManagingLibrary);

    panel->managementToolbar()->findChild<QPushButton*>("UnstarSelectedButton")->click();
    for (const auto& i : store.items()) EXPECT_FALSE(i.isFavorite) << i.title;
    EXPECT_EQ(state.selectedLibraryItemIDs.size(), 2u);
}

TEST_F(LibraryPanelModelTest, BatchActionsActOnlyWhenBuiltEnabled) {
    state.isManagingLibrary = true;
    state.selectedLibraryItemIDs = {item("smb.nes").id};
    // The argument says whether the button was enabled when built; it is not the new star value.
    // With false both actions do nothing, even though a game is marked; with true the marked game
    // is starred.
    panel->star(false);
    panel->deleteLocal(false);
    EXPECT_FALSE(item("smb.nes").isFavorite);
    EXPECT_FALSE(state.isConfirmingBatchDelete);
    panel->star(true);
    EXPECT_TRUE(item("smb.nes").isFavorite);
}

TEST_F(LibraryPanelModelTest, RedownloadFollowsTheServerPanelsRule) {
    // Two variants of games from a server, each with one source field changed and a fresh id so
    // that it can be marked apart from its original.
    ROMItem noGameID = item("served1.nes");
    noGameID.id = UUID::random();
    noGameID.sourceGameID.reset();
    ROMItem noServer = item("served2.gba");
    noServer.id = UUID::random();
    noServer.sourceServerURL = "";
    auto items = store.items();
    items.push_back(noGameID);
    items.push_back(noServer);
    store.setItems(items);
    const UUID one = item("served1.nes").id, two = item("served2.gba").id, local = item("smb.nes").id;
    // Redownload needs at least one mark, each marked game must qualify, and neither a sync nor a
    // load may be running. One local game among the marks is enough to disable it, as {one, local}
    // shows. The last two cases repeat the marks of the first, so only the sync or load flag can
    // cause the change.
    const struct {
        std::set<UUID> marked;
        bool syncing, loading, enabled;
    } cases[] = {
        {{one, two}, false, false, true},      {{one}, false, false, true},
        {{}, false, false, false},             {{one, local}, false, false, false},
        {{noGameID.id}, false, false, false},  {{noServer.id}, false, false, false},
        {{one, two}, true, false, false},      {{one, two}, false, true, false},
    };
    auto panel = view();
    state.isManagingLibrary = true;
    for (const auto& c : cases) {
        state.selectedLibraryItemIDs = c.marked;
        state.isSyncingBramblecast = c.syncing;
        session.loading = c.loading;
        panel->refresh();
        // The model's answer and the button are checked separately, so a view that misses the rule
        // fails even when the model is right.
        EXPECT_EQ(this->panel->toolbar().redownload, c.enabled) << c.marked.size() << c.syncing << c.loading;
        EXPECT_EQ(panel->redownloadButton()->isEnabled(), c.enabled);
    }
}

TEST_F(LibraryPanelModelTest, DeleteLocalOnlyOpensTheConfirmation) {
    auto panel = view();
    int asked = 0;
    // Counts the requests for a confirmation, which must come exactly once per click.
    panel->setOnRequestBatchDelete([&] { ++asked; });
    panel->manageButton()->click();
    state.selectedLibraryItemIDs = {item("smb.nes").id, item("vf3.zip").id};
    panel->refresh();
    const auto count = store.items().size();
    panel->managementToolbar()->findChild<QPushButton*>("DeleteSelectedButton")->click();
    EXPECT_TRUE(state.isConfirmingBatchDelete);
    EXPECT_EQ(asked, 1);
    // Nothing is deleted by the click itself: the library keeps its size and both games stay
    // marked while the confirmation is open.
    EXPECT_EQ(store.items().size(), count);
    EXPECT_EQ(state.selectedLibraryItemIDs.size(), 2u);
}

} // namespace
