#pragma once
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

namespace vestari {

class NotificationCenter;

// The "游戏库" menu of the menu bar. Its items reach the library browser only through the notification
// centre: each posts its name with no object, whether or not a browser is shown. The settings item ends the
// menu (there is no application menu on Linux) and carries the preferences role.
class CuratedArchiveCommands final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* menuTitle = "游戏库";
    static constexpr const char* searchTitle = "搜索游戏库";
    static constexpr const char* inspectorTitle = "显示检查器";
    static constexpr const char* settingsTitle = "设置...";

    explicit CuratedArchiveCommands(NotificationCenter& notifications, QObject* parent = nullptr);

    // Owned by the caller (usually the menu bar).
    QMenu* makeMenu(QWidget* parent);
    QAction* searchAction() const { return search_; }
    QAction* inspectorAction() const { return inspector_; }
    QAction* settingsAction() const { return settings_; }

private:
    NotificationCenter& notifications_;
    QPointer<QAction> search_;
    QPointer<QAction> inspector_;
    QPointer<QAction> settings_;
};

} // namespace vestari
