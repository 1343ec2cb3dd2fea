#include "app/VestariMainWindow.h"

#include <QMenu>
#include <QMenuBar>

#include "app/EmulatorAppView.h"
#include "app/PC98DiskCommands.h"

namespace vestari {

VestariMainWindow::VestariMainWindow(EmulatorAppView* content, PC98DiskCommands& diskCommands, QWidget* parent)
    : QMainWindow(parent), appView_(content) {
    setObjectName("VestariMainWindow");
    setCentralWidget(content);
    // The library browser's menu joins after this one once the browser is part of the window.
    menuBar()->addMenu(diskCommands.makeMenu(this));
    QMenu* server = menuBar()->addMenu("Server");
    server->setObjectName("ServerMenu");
    server->addAction(content->playServerGameAction());
    server->addAction(content->reloadServerCatalogAction());
    QMenu* controllers = menuBar()->addMenu("Controllers");
    controllers->setObjectName("ControllersMenu");
    controllers->addAction(content->controllerMappingAction());
    resize(defaultWidth, defaultHeight);
}

} // namespace vestari
