/*
 * Builds the library menu and turns each chosen item into a notification, without knowing the
 * browser. The notification centre is held by reference and must outlive this object.
 */
#include "views/archive/CuratedArchiveCommands.h"

#include <QKeySequence>

#include <string>

#include "platform/NotificationCenter.h"

namespace vestari {

CuratedArchiveCommands::CuratedArchiveCommands(NotificationCenter& notifications, QObject* parent)
    : QObject(parent), notifications_(notifications) {}

// Each call builds a new menu, and the action accessors then point at the newest one; they become
// null once its actions are destroyed.
QMenu* CuratedArchiveCommands::makeMenu(QWidget* parent) {
    auto* menu = new QMenu(QString::fromUtf8(menuTitle), parent);
    menu->setObjectName("LibraryMenu");
    auto add = [&](const char* title, const QKeySequence& keys, std::string_view name, const char* objectName) {
        QAction* action = menu->addAction(QString::fromUtf8(title));
        action->setObjectName(objectName);
        action->setShortcut(keys);
        // The name is copied into the handler, which runs long after this call. With this object
        // as context, the connection ends when it is destroyed, even if the menu lives on.
        connect(action, &QAction::triggered, this,
                [this, posted = std::string(name)] { notifications_.post(posted, nullptr); });
        return action;
    };
    search_ = add(searchTitle, QKeySequence(Qt::CTRL | Qt::Key_F), application_notifications::focusLibrarySearch,
                  "FocusLibrarySearchAction");
    inspector_ = add(inspectorTitle, QKeySequence(Qt::CTRL | Qt::Key_I),
                     application_notifications::toggleLibraryInspector, "ToggleLibraryInspectorAction");
    menu->addSeparator();
    settings_ = add(settingsTitle, QKeySequence(Qt::CTRL | Qt::Key_Comma), application_notifications::showLibrarySettings,
                    "ShowLibrarySettingsAction");
    settings_->setMenuRole(QAction::PreferencesRole);
    return menu;
}

} // namespace vestari
