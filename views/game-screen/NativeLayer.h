#pragma once
#include <QPointer>
#include <QWidget>

namespace vestari {

// Holds one widget drawn over the game picture. The picture is a native window of its own, which the X server
// shows above everything its top-level window paints, so only another native window is seen over it: the held
// widget gets one, stacked above the picture's. The widget is this holder's
// only child because Qt makes a native widget's siblings native too, and the picture's neighbours must stay
// painted by the window. Show, hide and place the holder; it takes the widget's size as its own hint.
class NativeLayer final : public QWidget {
public:
    NativeLayer(QWidget* content, QWidget* parent);
    QWidget* content() const { return content_; }
    QSize sizeHint() const override;
    // At the widget's own size, its top left corner there.
    void place(QPoint topLeft);
    // Over its siblings, and its widget's window over the other windows in the top level (the picture's).
    void raise();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Raising the holder restacks no window of the X server: the widget's own is raised.
    void raiseWindow();
    void watchTopLevel();

    QWidget* content_;
    QPointer<QWidget> topLevel_;
};

} // namespace vestari
