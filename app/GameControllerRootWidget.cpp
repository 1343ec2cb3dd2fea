/*
 * Wraps a window's content in a focusable container that takes the keyboard focus whenever it is
 * shown. The content becomes its child and is tracked through a QPointer, so the accessor yields
 * null once the content is deleted.
 */
#include "app/GameControllerRootWidget.h"

#include <QVBoxLayout>

namespace vestari {

GameControllerRootWidget::GameControllerRootWidget(QWidget* contentController)
    : contentController_(contentController) {
    setObjectName("GameControllerRootWidget");
    setFocusPolicy(Qt::StrongFocus); // a plain container refuses focus
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (contentController) {
        contentController->setParent(this);
        layout->addWidget(contentController); // all four edges pinned: follows every resize
        contentController->show();
    }
}

void GameControllerRootWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Switched off again on every show, even if a caller had turned it on in between.
    controllerUserInteractionEnabled_ = false;
    if (window()) setFocus(Qt::OtherFocusReason);
}

} // namespace vestari
