/*
 * Holds back the window's close until the battery save is settled. The event filter tries the
 * write first; on success the close goes on, on failure it is ignored and an alert asks what to
 * do. The answer sets choice_ and closes the window again, and this time the filter lets the close
 * through.
 */
#include "app/QuitBatterySave.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "session/EmulationSession.h"

namespace vestari {

QuitBatterySave::QuitBatterySave(EmulationSession& session, QWidget* window)
    : QObject(window), session_(session), window_(window) {
    if (window_) window_->installEventFilter(this);
}

bool QuitBatterySave::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::Close || choice_ != Choice::undecided || sessionEnding_)
        return QObject::eventFilter(watched, event);
    // Refused until a write succeeds; the accept further down takes this back.
    event->ignore();
    if (alert_) {
        // Still asking: the answer decides.
        alert_->raise();
        return true;
    }
    if (const auto failure = session_.pauseAndWriteBatterySave()) {
        ask(*failure);
        return true;
    }
    choice_ = Choice::written;
    event->accept();
    // Not filtered out, so the window still handles its own close event.
    return false;
}

void QuitBatterySave::ask(const std::string& failure) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString::fromStdString("Battery save failed: " + failure),
                                QMessageBox::NoButton, window_);
    box->setObjectName("BatterySaveFailedAlert");
    box->setInformativeText("The game's last save could not be written. Try again, or quit and keep the save it "
                            "had before.");
    QPushButton* again = box->addButton(tryAgainTitle, QMessageBox::AcceptRole);
    QPushButton* without = box->addButton(quitWithoutTitle, QMessageBox::DestructiveRole);
    again->setObjectName("BatterySaveTryAgain");
    without->setObjectName("BatterySaveQuitWithout");
    box->setDefaultButton(again);
    // No escape button: one of the two is the answer.
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, again, without](int) {
        QAbstractButton* clicked = box->clickedButton();
        // Cleared before anything else, so a later close does not raise a box that has finished.
        alert_.clear();
        if (clicked == without) {
            choice_ = Choice::withoutIt;
        } else if (clicked == again) {
            // A second failure queues a new alert and leaves the choice undecided, so the window
            // stays open.
            if (const auto failure = session_.pauseAndWriteBatterySave()) {
                // After this box has gone.
                QMetaObject::invokeMethod(this, [this, failure = *failure] { ask(failure); }, Qt::QueuedConnection);
                return;
            }
            choice_ = Choice::written;
        } else {
            // The box ended with neither button: nothing is decided, and the next close tries the
            // write again.
            return;
        }
        // Queued, so the close starts after this handler has returned; it passes the filter
        // because choice_ is now set.
        if (window_) QMetaObject::invokeMethod(window_.data(), "close", Qt::QueuedConnection);
    });
    box->open();
}

} // namespace vestari
