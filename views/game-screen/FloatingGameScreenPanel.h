#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>

#include "views/game-screen/PC98Controls.h"
#include "views/game-screen/PresentationGeometry.h"

class QToolButton;

namespace vestari {


// The dark panel the game screen floats in over the window. A drag anywhere on it moves it once the pointer went
// 10 points; presses are only watched (an event filter on the panel and everything in it), so the screen's touch
// and the mouse picker still get theirs. Nothing is animated.
class FloatingGameScreenPanel final : public QWidget {
public:
    static constexpr const char* dockHelp = "Dock game window";
    static constexpr int headerHeight = 42;
    static constexpr int inset = 12;

    FloatingGameScreenPanel(std::function<void()> onClose, std::function<void(bool)> onMouseCaptureChange,
                            std::function<void(FloatingPanelDrag::Offset)> onOffsetChange, QWidget* parent = nullptr);

    // The panel's resting offset, its laid-out centre in the parent and the screen's aspect ratio.
    void place(FloatingPanelDrag::Offset offset, double centreX, double centreY, GameScreenSize size, double screenRatio);
    void setShowsMousePicker(bool shows, bool isMouseCaptured);
    // The area the game screen goes into (the caller parents the screen to it).
    QWidget* screenSlot() const { return screenSlot_; }
    QToolButton* dockButton() const { return dock_; }
    PC98MouseModePicker* mousePicker() const { return mousePicker_; }
    const FloatingPanelDrag& drag() const { return drag_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watch(QObject* object);
    void applyPosition();

    std::function<void()> onClose_;
    std::function<void(FloatingPanelDrag::Offset)> onOffsetChange_;
    FloatingPanelDrag drag_;
    FloatingPanelDrag::Offset offset_;
    QPoint base_;
    QPointer<QWidget> screenSlot_;
    QPointer<QToolButton> dock_;
    QPointer<PC98MouseModePicker> mousePicker_;
};

// The empty place in the workspace while the screen floats: a faint 16:9 box with a pin, at most 720 wide.
class FloatingScreenPlaceholder final : public QWidget {
public:
    static constexpr double maximumWidth = 720;
    explicit FloatingScreenPlaceholder(QWidget* parent = nullptr);
    // The 16:9 box centred in the offered width × height.
    static QRect box(int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vestari
