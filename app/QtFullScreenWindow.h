#pragma once
#include <QPointer>
#include <QWidget>

#include "app/FullScreenPlayer.h"

namespace vestari {

// The player's target on Linux: the active window, else the first top-level one. Leaving full screen gives the
// window back as it was before, maximized or not.
class QtFullScreenWindow final : public FullScreenWindowPort {
public:
    static QWidget* target();
    bool hasWindow() const override { return target() != nullptr; }
    bool isFullScreen() const override;
    void toggleFullScreen() override;

private:
    // The window this put in full screen while it was maximized.
    QPointer<QWidget> wasMaximized_;
};

} // namespace vestari
