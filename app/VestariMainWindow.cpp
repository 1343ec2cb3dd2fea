#include "app/VestariMainWindow.h"

#include <QMenu>
#include <QMenuBar>

#include "app/EmulatorAppView.h"
#include "app/PC98DiskCommands.h"
#include "platform/NotificationCenter.h"

namespace vestari {

VestariMainWindow::VestariMainWindow(EmulatorAppView* content, PC98DiskCommands& diskCommands, QWidget* parent)
    : QMainWindow(parent), appView_(content) {
    setObjectName("VestariMainWindow");
    setCentralWidget(content);
    menuBar()->addMenu(diskCommands.makeMenu(this));
    // The library browser's commands come right after the disk menu; they only post notifications.
    archiveCommands_ = new CuratedArchiveCommands(NotificationCenter::defaultCenter(), this);
    menuBar()->addMenu(archiveCommands_->makeMenu(this));
    QMenu* server = menuBar()->addMenu("Server");
    server->setObjectName("ServerMenu");
    server->addAction(content->openServerCatalogueAction());
    server->addAction(content->reloadServerCatalogAction());
    QMenu* controllers = menuBar()->addMenu("Controllers");
    controllers->setObjectName("ControllersMenu");
    controllers->addAction(content->controllerMappingAction());
    resize(defaultWidth, defaultHeight);
}

void VestariMainWindow::bringToFront() {
    // show() and raise() leave a minimised window where it is; clearing the flag maps it again.
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace vestari
