#include "views/archive/ArchiveInspector.h"

#include <QHideEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/GameInspectorView.h"

namespace vestari {

MacArchiveInspector::MacArchiveInspector(MacArchiveViewContext context, QWidget* parent)
    : MacArchivePane(context, parent) {
    setObjectName("MacArchiveInspector");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    emptyPage_ = new QWidget(this);
    auto* padding = new QVBoxLayout(emptyPage_);
    padding->setContentsMargins(24, 24, 24, 24);
    stack_->addWidget(emptyPage_);
}

bool MacArchiveInspector::showsEmptyState() const { return stack_->currentWidget() == emptyPage_; }

void MacArchiveInspector::refresh() {
    MacCuratedArchiveModel& model = context_.model;
    MacArchiveInspectorContent content = model.inspector();
    if (!content.game) {
        showEmptyState(content.emptyState);
        return;
    }
    if (!gameView_) {
        gameView_ = new MacGameInspectorView(context_.covers, this);
        stack_->addWidget(gameView_);
    }
    // Shown afresh (after the empty state, or with the column closed): the disclosure starts closed.
    if (showsEmptyState() || !model.inspectorPresentation()) gameView_->setShowsMoreOptions(false);
    const MacCuratedArchiveInputs& inputs = model.inputs();
    gameView_->setInputs({*content.game, inputs.serverURL, inputs.accessToken, inputs.controllerStatus,
                          content.isBusy, std::move(content.onLaunch), std::move(content.onToggleFavorite),
                          std::move(content.onDeleteLocal), std::move(content.onChangeDOSStartupProgram),
                          std::move(content.onControllerMapping), model.now()});
    stack_->setCurrentWidget(gameView_);
}

void MacArchiveInspector::showEmptyState(const MacArchiveEmptyStateContent& empty) {
    if (!emptyState_) {
        emptyState_ = new MacArchiveEmptyState(empty.systemImage, empty.title, empty.detail, empty.actionTitle,
                                               empty.action, emptyPage_);
        emptyPage_->layout()->addWidget(emptyState_);
    }
    if (gameView_) gameView_->setShowsMoreOptions(false);
    stack_->setCurrentWidget(emptyPage_);
}

void MacArchiveInspector::hideEvent(QHideEvent* event) {
    // A closed column; a minimised window hides spontaneously and keeps the state.
    if (!event->spontaneous() && gameView_) gameView_->setShowsMoreOptions(false);
    MacArchivePane::hideEvent(event);
}

} // namespace vestari
