/*
 * Derives toolbar state from a browser model and compares it with tables of expected values. A
 * helper builds the model from the fixture's inputs, makes it appear and runs the pending loop
 * work, and the toolbar is then computed from the result. The inputs must therefore be set before
 * the helper is called. The tables cover which controls a section shows and the minimum window
 * width, when refresh is enabled, and how the connection button looks.
 */
#include <gtest/gtest.h>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveToolbarModel.h"
#include "views/archive/CuratedArchiveModel.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The world is a base class, so it is built before the model and destroyed after it. The model can
// rely on the defaults, loop and centre for its whole life.
class ArchiveToolbarModelTest : public ::testing::Test, protected ArchiveModelWorld {
protected:
    CuratedArchiveInputs inputs;
    std::unique_ptr<CuratedArchiveModel> model;

    // Each call replaces the previous model, so a reference returned earlier is no longer valid.
    CuratedArchiveModel& shown() {
        model = std::make_unique<CuratedArchiveModel>(inputs, CuratedArchiveBindings{}, CuratedArchiveCallbacks{},
                                                         defaults, loop, center);
        model->appear();
        // The loop is manual: work queued by appear() waits until it is run here.
        loop.runPending();
        return *model;
    }
};

} // namespace

TEST_F(ArchiveToolbarModelTest, PerGameControlsAndTheLargeMinimumComeOnlyWithAnInspectorSection) {
    struct Case {
        ArchiveSection section;
        bool perGame;
        int widthWanted;   // the user wants the inspector
        int widthUnwanted; // the user closed it
    };
    // The width is 1100 only when the section has an inspector and the user wants it. The library
    // with the inspector closed needs 800, as does downloads either way.
    const Case cases[] = {
        {ArchiveSection::library, true, 1100, 800},     {ArchiveSection::continuePlaying, true, 1100, 800},
        {ArchiveSection::downloads, false, 800, 800},   {ArchiveSection::runtimes, false, 800, 800},
        {ArchiveSection::settings, false, 800, 800},
    };
    for (const auto& c : cases) {
        for (bool wanted : {true, false}) {
            SCOPED_TRACE(std::string(archive_section::rawValue(c.section)) + (wanted ? " wanted" : " closed"));
            CuratedArchiveModel& m = shown();
            // The defaults are shared by all passes, yet each new model is expected to start with
            // the inspector wanted, so one toggle closes it.
            if (!wanted) m.toggleInspector();
            m.selectSection(c.section);
            const auto bar = ArchiveToolbarModel::make(m);
            EXPECT_EQ(bar.showsInspectorToggle, c.perGame);
            EXPECT_EQ(bar.showsLayoutPicker, c.perGame);
            EXPECT_EQ(bar.showsSortMenu, c.perGame);
            EXPECT_EQ(ArchiveFrameMetrics::minimumWidth(m), wanted ? c.widthWanted : c.widthUnwanted);
            // Leaving a section keeps the wish: the help text still says what the toggle would do there.
            EXPECT_EQ(bar.inspectorToggleHelp, wanted ? "隐藏检查器" : "显示检查器");
        }
    }
}

TEST_F(ArchiveToolbarModelTest, RefreshIsOffWhileTheCatalogueLoadsOrTheServerSyncs) {
    struct Case {
        bool loading;
        bool syncing;
        bool enabled;
    };
    // All four combinations: either activity alone is enough to disable refresh.
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        inputs.isLoadingCatalog = c.loading;
        inputs.isSyncing = c.syncing;
        EXPECT_EQ(ArchiveToolbarModel::make(shown()).isRefreshEnabled, c.enabled)
            << "loading " << c.loading << " syncing " << c.syncing;
    }
}

TEST_F(ArchiveToolbarModelTest, TheConnectionButtonSaysWhetherItIsConnectedAndNamesTheServer) {
    struct Case {
        bool connected;
        std::string serverURL;
        const char* title;
        const char* symbol;
        ArchiveColor colour;
        const char* help;
    };
    // The connected flag alone picks the title, symbol and colour, and the URL alone picks the
    // help text. The help drops the scheme and a trailing slash but keeps the port, and it names
    // the server even while disconnected. An empty URL gives "未配置".
    const Case cases[] = {
        {true, "https://games.example:8443/", "已连接", "circle.fill", ArchiveColor::green, "games.example:8443"},
        {false, "http://10.0.0.5:3000", "连接", "exclamationmark.triangle.fill", ArchiveColor::orange, "10.0.0.5:3000"},
        {false, "", "连接", "exclamationmark.triangle.fill", ArchiveColor::orange, "未配置"},
    };
    for (const auto& c : cases) {
        inputs.isConnected = c.connected;
        inputs.serverURL = c.serverURL;
        const auto bar = ArchiveToolbarModel::make(shown());
        EXPECT_EQ(bar.connectionTitle, c.title) << c.serverURL;
        EXPECT_EQ(bar.connectionSymbol, c.symbol) << c.serverURL;
        EXPECT_EQ(bar.connectionColor, c.colour) << c.serverURL;
        EXPECT_EQ(bar.connectionHelp, c.help) << c.serverURL;
    }
}
