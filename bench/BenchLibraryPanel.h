#pragma once
// The library panel as its benchmarks show it: its models over a bench ground, at the size the window gives it.
#include <QTest>

#include "bench/BenchServerPanel.h"
#include "views/sidebar/LibraryImportModel.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/LibraryPanelModel.h"
#include "views/sidebar/LibraryViewState.h"
#include "views/sidebar/LibraryViews.h"

namespace vestari::bench {

struct ShownLibraryPanel {
    explicit ShownLibraryPanel(PanelGround& ground)
        : list(view, ground.library, ground.session, [](const ROMItem&, bool) {}),
          importer(view, ground.library, ground.session, ground.loop),
          panelModel(view, cabinet, ground.library, ground.session, ground.defaults, {}),
          panel(panelModel, list, importer, view, nullptr) {
        panel.resize(520, 720);
        panel.show();
    }
    // Whether the panel reached the screen.
    bool exposed() { return QTest::qWaitForWindowExposed(&panel); }

    LibraryViewState view;
    CabinetLinkState cabinet;
    LibraryListModel list;
    LibraryImportModel importer;
    LibraryPanelModel panelModel;
    LibraryPanelView panel;
};

} // namespace vestari::bench
