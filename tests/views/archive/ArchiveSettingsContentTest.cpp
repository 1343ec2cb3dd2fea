/*
 * Exercises the settings pane with real key presses and mouse clicks, then checks what it shows,
 * which actions it calls and what it leaves in the defaults file. Inputs are set before shown()
 * builds the model, and the pane is created after that; later changes to model or defaults appear
 * once the pane is refreshed or shown again. Stored values are read through a fresh reader of the
 * file, so a value held only in memory does not pass. Several tables run their cases on one pane,
 * where each case starts from the state the previous one left.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "views/archive/ArchivePaneTestSupport.h"
#include "views/archive/ArchivePaneWidgets.h"
#include "views/archive/ArchiveSettingsContent.h"
#include "views/archive/ArchiveWidgets.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Adds helpers that find controls the way a user names them, by visible or accessible text.
class SettingsPane : public ArchivePaneTest {
protected:
    // Returns null after recording the failure, because a fatal gtest assertion can't be used in a
    // function that returns a value. Callers have to check the result, as choose() does.
    QComboBox* picker(const ArchiveSettingsContent& pane, const std::string& title) {
        for (QComboBox* box : pane.pickers())
            if (box->accessibleName().toStdString() == title) return box;
        ADD_FAILURE() << "no picker " << title;
        return nullptr;
    }
    // As the user does it: the arrow keys step the focused picker to the choice.
    void choose(QComboBox* box, const std::string& label) {
        ASSERT_NE(box, nullptr);
        // findText gives -1 for an unknown label, which the next check stops before the key loops
        // could run towards an index that doesn't exist.
        const int target = box->findText(QString::fromStdString(label));
        ASSERT_GE(target, 0) << label;
        // Keyboard input goes to the focused widget in real use. From index 0 to index 3 the
        // picker takes three Down presses and passes through the choices between.
        box->setFocus();
        while (box->currentIndex() < target) QTest::keyClick(box, Qt::Key_Down);
        while (box->currentIndex() > target) QTest::keyClick(box, Qt::Key_Up);
        QApplication::processEvents();
    }
    // Reads the choices in the order the picker lists them, so a reordered list fails too.
    std::vector<std::string> choicesOf(QComboBox* box) {
        std::vector<std::string> texts;
        for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
        return texts;
    }
    std::string labelText(QWidget* root, const char* name) {
        auto* label = root->findChild<QLabel*>(name);
        return label ? label->text().toStdString() : "<none>";
    }
};

} // namespace

TEST_F(SettingsPane, EachPickerShowsItsLabelsAndStoresTheRawValueInTheDefaultsFile) {
    // Label and stored text are separate fields because they differ for some choices: "4K（测试）" is
    // stored as "4K", and "Vulkan（实验）" as "Vulkan (Experimental)".
    struct Case {
        std::string picker;
        std::vector<std::string> choices;
        std::string atStart;
        std::string label;
        const char* key;
        std::string stored;
    };
    // The order of the cases matters. The first one leaves the Flycast picker on "4K（测试）", which
    // is where the second expects to start; the two NAOMI 2 cases are chained in the same way. The
    // first case for each picker shows its default.
    const std::vector<Case> cases = {
        {"Flycast 画质", {"Native", "2x", "3x", "4K（测试）"}, "2x", "4K（测试）", "vestari.flycast.renderScale", "4K"},
        {"Flycast 画质", {"Native", "2x", "3x", "4K（测试）"}, "4K（测试）", "Native", "vestari.flycast.renderScale", "Native"},
        {"NAOMI 2 渲染器", {"OpenGL（默认）", "Vulkan（实验）"}, "OpenGL（默认）", "Vulkan（实验）",
         "vestari.flycast.naomi2.renderer", "Vulkan (Experimental)"},
        {"NAOMI 2 渲染器", {"OpenGL（默认）", "Vulkan（实验）"}, "Vulkan（实验）", "OpenGL（默认）",
         "vestari.flycast.naomi2.renderer", "OpenGL"},
        {"Model 2 滤镜", {"Sharp", "Smooth HD", "CRT"}, "Smooth HD", "CRT", "vestari.model2.displayStyle", "CRT"},
        {"Model 2 输出", {"1080p", "1440p", "4K"}, "1080p", "4K", "vestari.model2.outputResolution", "4K"},
        {"PSP 画质", {"Native", "2x", "3x"}, "2x", "Native", "vestari.ppsspp.displayScale", "Native"},
        {"NGC 画质", {"Native", "2x", "3x"}, "2x", "3x", "vestari.dolphin.displayScale", "3x"},
    };
    shown();
    auto pane = showPane<ArchiveSettingsContent>();
    std::vector<std::string> titles;
    // Pins the pickers and their order, so an added one fails here even if no case below covers
    // it.
    for (QComboBox* box : pane->pickers()) titles.push_back(box->accessibleName().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Flycast 画质", "NAOMI 2 渲染器", "Model 2 滤镜", "Model 2 输出",
                                                "PSP 画质", "NGC 画质"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picker + " → " + c.label);
        QComboBox* box = picker(*pane, c.picker);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->width(), 180);
        EXPECT_EQ(choicesOf(box), c.choices);
        EXPECT_EQ(box->currentText().toStdString(), c.atStart);
        choose(box, c.label);
        // The file is read right after the choice, with no save step between, so the pane has to
        // write at once.
        EXPECT_EQ(onDisk(c.key), Json(c.stored));
        // The refresh loads the picker from the stored raw value again, which checks the way back
        // from "4K" to "4K（测试）".
        pane->refresh();
        EXPECT_EQ(box->currentText().toStdString(), c.label) << "the pane reads back what it wrote";
    }
}

TEST_F(SettingsPane, TheRedTestTagShowsOnlyWhileModel2OutputIs4K) {
    struct Case {
        std::string picker;
        std::string label;
        bool tag;
    };
    // The cases run in sequence on one pane. Only the Model 2 output steps may change the tag: it
    // stays on through the Flycast and PSP changes in the first line, and stays off when Flycast
    // alone is at 4K.
    const std::vector<Case> cases = {
        {"Model 2 输出", "4K", true},       {"Flycast 画质", "4K（测试）", true}, {"PSP 画质", "3x", true},
        {"Model 2 输出", "1440p", false},   {"Flycast 画质", "Native", false},   {"Model 2 输出", "1080p", false},
        {"Flycast 画质", "4K（测试）", false}, {"Model 2 输出", "4K", true},
    };
    shown();
    auto pane = showPane<ArchiveSettingsContent>();
    ArchiveStatusTag* tag = pane->testTag();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->text(), "测试");
    // The colour is resolved for this pane, so the expected value is computed with the same
    // widget.
    EXPECT_EQ(tag->color(), archive_style::color(ArchiveColor::red, pane.get()));
    EXPECT_EQ(tag->look(), ArchiveStatusTag::Look::text) << "the red word beside the picker, not a capsule";
    // The output starts at 1080p, so the tag is hidden before the first case.
    EXPECT_FALSE(shows(tag, pane.get()));
    for (const auto& c : cases) {
        choose(picker(*pane, c.picker), c.label);
        EXPECT_EQ(shows(tag, pane.get()), c.tag) << c.picker << " → " << c.label;
    }
    // Another writer of the same key: the pane follows on its next refresh.
    defaults.set(ArchiveSettings::model2OutputResolutionKey, Json("1080p"));
    // The picker and the tag must both follow the value written from outside, not just the picker
    // the user last touched.
    pane->refresh();
    EXPECT_FALSE(shows(tag, pane.get()));
    EXPECT_EQ(picker(*pane, "Model 2 输出")->currentText(), "1080p");
    // ... and while it was hidden (another section showing), when it shows again.
    pane->hide();
    defaults.set(ArchiveSettings::model2OutputResolutionKey, Json("4K"));
    // There is no refresh call here: showing the pane has to read the defaults again by itself.
    pane->show();
    EXPECT_TRUE(shows(tag, pane.get()));
}

TEST_F(SettingsPane, TheDOSBoxSwitchWritesABooleanAtOnce) {
    shown();
    auto pane = showPane<ArchiveSettingsContent>();
    auto* toggle = pane->findChild<QCheckBox*>("DOSBoxFullscreen");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "默认全屏");
    // The switch is on although the file has no entry, so the default comes from the code and
    // building the pane writes nothing.
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(onDisk(ArchiveSettings::dosBoxLaunchesFullscreenKey));
    click(toggle);
    // The comparison is with a JSON boolean, so a stored number or the text "false" would fail.
    EXPECT_EQ(onDisk(ArchiveSettings::dosBoxLaunchesFullscreenKey), Json(false));
    click(toggle);
    EXPECT_EQ(onDisk(ArchiveSettings::dosBoxLaunchesFullscreenKey), Json(true));
}

TEST_F(SettingsPane, ButtonsCallTheirActionsAndRetryWaitsForTheCatalogue) {
    struct Case {
        std::string button;
        bool loading;
        std::vector<std::string> calls;
    };
    // Only the retry button depends on loading. The connection and controller buttons are tried in
    // both states to show that a running load doesn't block them.
    const std::vector<Case> cases = {
        {"连接设置", false, {"connection"}},    {"连接设置", true, {"connection"}},
        {"重试", false, {"refresh"}},           {"重试", true, {}},
        {"导入 ROM", false, {"import"}},        {"管理本地游戏库", false, {"localLibrary"}},
        {"手柄映射设置", false, {"mapping:global"}}, {"手柄映射设置", true, {"mapping:global"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button + (c.loading ? " while loading" : ""));
        inputs.isLoadingCatalog = c.loading;
        inputs.serverURL.clear(); // no start-up refresh
        // Each case needs a new model, because the inputs are handed over when it is built. The
        // pane made from it is destroyed at the end of the loop body, before the next model
        // replaces this one.
        shown();
        auto pane = showPane<ArchiveSettingsContent>();
        // Drops whatever was recorded while the model and pane were set up, so the comparison sees
        // the click alone.
        recorder.calls.clear();
        auto* button = button_named<QPushButton>(pane.get(), QString::fromStdString(c.button));
        ASSERT_NE(button, nullptr);
        // The expected calls double as the expected state: one call means enabled, an empty list
        // means disabled. A disabled Qt button ignores the click, so nothing is recorded.
        EXPECT_EQ(button->isEnabled(), c.calls.size() == 1);
        click(button);
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

TEST_F(SettingsPane, RetryComesBackWhenTheLoadEnds) {
    inputs.isLoadingCatalog = true;
    shown();
    auto pane = showPane<ArchiveSettingsContent>();
    // The same button pointer is used after the refresh, so the pane must update the button in
    // place rather than build a new one.
    auto* retry = button_named<QPushButton>(pane.get(), "重试");
    ASSERT_NE(retry, nullptr);
    EXPECT_FALSE(retry->isEnabled());
    CuratedArchiveInputs next = inputs;
    next.isLoadingCatalog = false;
    // The model has to get the new inputs before the pane refreshes, or the pane would read the
    // old loading state again.
    model->setInputs(next);
    pane->refresh();
    EXPECT_TRUE(retry->isEnabled());
}

TEST_F(SettingsPane, ServerControllerAndStorageRowsFollowTheInputs) {
    ExternalControllerStatus pad;
    pad.isConnected = true;
    pad.name = "Arcade Stick";
    struct Case {
        std::string serverURL;
        bool connected;
        ExternalControllerStatus controller;
        std::string server, status, statusSymbol;
        ArchiveColor statusColor;
        std::string controllerText, controllerSymbol;
        ArchiveColor controllerColor;
    };
    // The third case has an address but no connection and still reads "需要处理", so the status
    // follows the connection flag and not the address. A default controller status means no
    // controller, and the row then names the keyboard.
    const std::vector<Case> cases = {
        {"  https://games.example:8443/ \n", true, pad, "games.example:8443", "已连接", "checkmark.circle.fill",
         ArchiveColor::green, "Arcade Stick", "gamecontroller.fill", ArchiveColor::green},
        {"   ", false, {}, "未配置", "需要处理", "exclamationmark.triangle.fill", ArchiveColor::orange, "键盘可用",
         "keyboard", ArchiveColor::secondary},
        {"/host.lan:8080/", false, {}, "host.lan:8080", "需要处理", "exclamationmark.triangle.fill",
         ArchiveColor::orange, "键盘可用", "keyboard", ArchiveColor::secondary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverURL);
        inputs.serverURL = c.serverURL;
        inputs.isConnected = c.connected;
        // The controller row is checked with and without a controller; its symbol and colour
        // change along with its text.
        inputs.controllerStatus = c.controller;
        inputs.catalogGames = {catalog_game("1", "Any")}; // no start-up refresh
        shown();
        auto pane = showPane<ArchiveSettingsContent>();
        EXPECT_EQ(labelText(pane.get(), "ServerValue"), c.server);
        auto* status = pane->findChild<ArchiveSymbolLabel*>("ConnectionStatus");
        EXPECT_EQ(status->text().toStdString(), c.status);
        EXPECT_EQ(status->symbol(), c.statusSymbol);
        EXPECT_EQ(status->color(), c.statusColor);
        auto* controller = pane->findChild<ArchiveSymbolLabel*>("ControllerStatus");
        EXPECT_EQ(controller->text().toStdString(), c.controllerText);
        EXPECT_EQ(controller->symbol(), c.controllerSymbol);
        EXPECT_EQ(controller->color(), c.controllerColor);
    }
}

TEST_F(SettingsPane, FreeSpaceReadsUnknownWhenTheHomeFolderCannotBeRead) {
    // No value means the space could not be read, which is kept apart from a readable size of 0
    // bytes.
    EXPECT_EQ(ArchiveSettingsContentModel::availableSpaceText(std::nullopt), "未知");
    // Sizes use decimal units: 5,000,000,000 / 1,000,000,000 = 5 GB. With units of 1024 it would
    // be about 4.66.
    EXPECT_EQ(ArchiveSettingsContentModel::availableSpaceText(5'000'000'000), "5 GB");
    vestari::testing::ScopedEnv cLocale("LC_ALL", "C"); // the window's language
    // Zero is written as a word, "零 KB", not as a digit, even under the C locale.
    EXPECT_EQ(ArchiveSettingsContentModel::availableSpaceText(0), "零 KB");

    ROMItem big = library_item("Big");
    big.fileSize = 3'000'000'000;
    inputs.localItems = {big};
    {
        // HOME points to a missing folder only inside this block. The defaults file is located
        // through XDG_CONFIG_HOME, which the fixture sets separately, so the settings still load.
        ScopedEnv home("HOME", (config.path() / "no-such-home").string());
        shown();
        auto pane = showPane<ArchiveSettingsContent>();
        EXPECT_EQ(labelText(pane.get(), "AvailableSpaceValue"), "未知");
        // The cache size comes from the library items' file sizes, so it stays readable while the
        // free space is unknown.
        EXPECT_EQ(labelText(pane.get(), "LocalCacheValue"), "3 GB");
    }
    ScopedEnv home("HOME", config.path().string());
    shown();
    auto pane = showPane<ArchiveSettingsContent>();
    // The local name hides the fixture's shown() for the rest of the test, so the model has to be
    // built before this line.
    const std::string shown = labelText(pane.get(), "AvailableSpaceValue");
    EXPECT_NE(shown, "未知");
    // The amount depends on the machine's disk, so only the unit letter is checked.
    EXPECT_NE(shown.find("B"), std::string::npos) << shown;
}

TEST_F(SettingsPane, TheNotesNameThisBuildsMouseCaptureKeys) {
    shown();
    auto pane = showPane<ArchiveSettingsContent>();
    std::vector<std::string> notes;
    for (QLabel* label : pane->findChildren<QLabel*>("SettingsNote")) notes.push_back(label->text().toStdString());
    ASSERT_EQ(notes.size(), 4u);
    // The key names in this note are part of the expectation, so a change to the mouse capture
    // keys has to be made here too.
    EXPECT_EQ(notes[0], "DOSBox 显示设置会在下次启动 DOS 游戏时生效。按 Shift-Ctrl-M 可释放或重新捕获游戏鼠标。");
    EXPECT_EQ(notes[1], "Model 2 画质设置会在下次启动或重新进入游戏时生效；游戏运行后仍可在控制栏调整。");
    EXPECT_EQ(notes[2], "NAOMI 2 默认使用 OpenGL。Vulkan 是实验选项；游戏运行中切换会重启当前会话，启动或画面导出失败时会自动回退到 OpenGL。");
    EXPECT_EQ(notes[3], "其余平台的渲染、机台联机和街机输入选项会在加载游戏后继续提供。");
    // The three groups, in order (the section type has no meta-object of its own).
    std::vector<std::string> groups;
    // findChildren selects by meta-object and could not tell this type from its base, so each
    // widget is tested for its C++ type instead.
    for (QWidget* widget : pane->findChildren<QWidget*>())
        if (auto* section = dynamic_cast<ArchiveSettingsSection*>(widget)) groups.push_back(section->title());
    EXPECT_EQ(groups, (std::vector<std::string>{"Bramblecast", "存储", "显示与输入"}));
}
