#pragma once
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

#include "views/game-screen/GameErrorPanel.h"

namespace vestari {

// A dimmed backdrop over the whole window with a card holding the failure and a close button. A click on the
// backdrop, the button and Escape all call onDismiss (the owner clears the failed status).
class LibraryLoadFailureOverlay final : public QWidget {
public:
    LibraryLoadFailureOverlay(std::string message, std::function<void()> onDismiss, QWidget* parent = nullptr);

    void setMessage(std::string message);
    GameErrorPanel* panel() const { return panel_; }
    QPushButton* closeButton() const { return close_; }
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void dismiss();

    std::function<void()> onDismiss_;
    QWidget* card_;
    GameErrorPanel* panel_;
    QPushButton* close_;
};

} // namespace vestari
