/*
 * Swaps the column between a padded empty page and the game panel, both held in one
 * QStackedLayout. Each refresh() asks the model for its inspector content and picks the page by
 * whether that content carries a game. The game panel is built on first need and then kept, so
 * later refreshes only hand it new inputs. Moving to the empty page or closing the column folds
 * the panel's extra options again.
 */
#include "views/archive/ArchiveInspector.h"

#include <QHideEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/GameInspectorView.h"

namespace vestari {

ArchiveInspector::ArchiveInspector(ArchiveViewContext context, QWidget* parent)
    : ArchivePane(context, parent) {
    setObjectName("ArchiveInspector");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    emptyPage_ = new QWidget(this);
    auto* padding = new QVBoxLayout(emptyPage_);
    padding->setContentsMargins(24, 24, 24, 24);
    // A stacked layout makes the first widget added its current one, so showsEmptyState() is
    // already true before the first refresh().
    stack_->addWidget(emptyPage_);
}

bool ArchiveInspector::showsEmptyState() const { return stack_->currentWidget() == emptyPage_; }

void ArchiveInspector::refresh() {
    CuratedArchiveModel& model = context_.model;
    ArchiveInspectorContent content = model.inspector();
    if (!content.game) {
        showEmptyState(content.emptyState);
        return;
    }
    if (!gameView_) {
        gameView_ = new GameInspectorView(context_.covers, this);
        stack_->addWidget(gameView_);
    }
    // Shown afresh (after the empty state, or with the column closed): the disclosure starts closed.
    if (showsEmptyState() || !model.inspectorPresentation()) gameView_->setShowsMoreOptions(false);
    const CuratedArchiveInputs& inputs = model.inputs();
    // The callbacks are moved out of content, a local that is not read again after this call.
    gameView_->setInputs({*content.game, inputs.serverURL, inputs.accessToken, inputs.controllerStatus,
                          content.isBusy, std::move(content.onLaunch), std::move(content.onToggleFavorite),
                          std::move(content.onDeleteLocal), std::move(content.onChangeDOSStartupProgram),
                          std::move(content.onControllerMapping), model.now()});
    // Switched last, because showsEmptyState() above must still see the page shown before this
    // refresh.
    stack_->setCurrentWidget(gameView_);
}

void ArchiveInspector::showEmptyState(const ArchiveEmptyStateContent& empty) {
    if (!emptyState_) {
        emptyState_ = new ArchiveEmptyState(empty.systemImage, empty.title, empty.detail, empty.actionTitle,
                                               empty.action, emptyPage_);
        emptyPage_->layout()->addWidget(emptyState_);
    }
    if (gameView_) gameView_->setShowsMoreOptions(false);
    stack_->setCurrentWidget(emptyPage_);
}

void ArchiveInspector::hideEvent(QHideEvent* event) {
    // A closed column; a minimised window hides spontaneously and keeps the state.
    if (!event->spontaneous() && gameView_) gameView_->setShowsMoreOptions(false);
    ArchivePane::hideEvent(event);
}

} // namespace vestari
