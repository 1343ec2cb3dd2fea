#pragma once
#include <QMetaObject>
#include <QObject>

#include <optional>

class QWidget;
class QWindow;

namespace vestari {

class GameControllerRootWidget;
class NotificationCenter;

// Installs game-controller routing in the application's windows: when launching has finished it wraps the
// content of every open window, and of every window that becomes active later, once in a
// GameControllerRootWidget, keeps the wrapper focused, and announces that routing is ready.
class GameControllerWindowRouter final : public QObject {
    Q_OBJECT
public:
    explicit GameControllerWindowRouter(QObject* parent = nullptr);
    ~GameControllerWindowRouter() override;

    // Starts observing windows becoming active and schedules one pass over the open windows on the next turn of
    // the event loop. Also arranges applicationWillTerminate() for when the application is about to quit.
    void applicationDidFinishLaunching();
    // Stops observing windows.
    void applicationWillTerminate();
    bool isObservingWindows() const { return windowObserver_.has_value(); }

    // The window's content: a main window's central widget, else the one widget its layout holds; none otherwise.
    static QWidget* contentController(QWidget* window);
    static void setContentController(QWidget* window, QWidget* content);

    // Wraps the window's content once (or reuses the wrapper), switches controller interaction off, focuses the
    // wrapper now and on the next turn, and marks routing ready, posting the notification the first time only.
    static void installGameControllerRoot(QWidget* window);
    static void installGameControllerRoot(QWidget* window, NotificationCenter& center);
    static void focusGameControllerRoot(GameControllerRootWidget* root, QWidget* window);

private:
    void windowBecameKey(QWindow* window);

    std::optional<QMetaObject::Connection> windowObserver_;
    QMetaObject::Connection terminateObserver_;
};

} // namespace vestari
