#pragma once
#include "app/FullScreenPlayer.h"

class QWidget;

namespace vestari {

// The player's target on Linux: the active window, else the first top-level one; full screen through
// showFullScreen() and showNormal().
class QtFullScreenWindow final : public FullScreenWindowPort {
public:
    static QWidget* target();
    bool hasWindow() const override { return target() != nullptr; }
    bool isFullScreen() const override;
    void toggleFullScreen() override;
};

} // namespace vestari
