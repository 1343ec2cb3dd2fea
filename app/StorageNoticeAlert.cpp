
#include "app/StorageNoticeAlert.h"

#include <QEvent>

#include <set>

#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"

namespace vestari {

StorageNoticeAlert::StorageNoticeAlert(ROMLibraryStore& library, QWidget* window) : QObject(window), window_(window) {
    // The index is read when the store is made, before any window: its notice is waiting already.
    if (const auto& notice = library.lastNotice()) enqueue(libraryTitle, *notice);
    QPointer<StorageNoticeAlert> self(this);
    libraryNotices_ = library.noticePublished.connect([self](const std::string& text) {
        if (!self) return;
        // The store may publish from a worker thread; the alert is made on the window's.
        QMetaObject::invokeMethod(
            self.data(), [self, text] {
                if (self) self->enqueue(libraryTitle, text);
            },
            Qt::AutoConnection);
    });
    checkCredentialNotice();
    if (window_) window_->installEventFilter(this);
}

void StorageNoticeAlert::checkCredentialNotice() {
    const auto notice = BramblecastCredentialStore::storageNotice();
    if (notice == credentialNoticeShown_) return;
    credentialNoticeShown_ = notice; // cleared by a later successful save, so a new failure is told again
    if (notice) enqueue(tokenTitle, *notice);
}

void StorageNoticeAlert::checkSettingsNotice(const UserDefaults& settings) {
    // Once a run, though a window may be closed and opened again (each with an alert object of its own).
    static std::set<std::string> told;
    const auto aside = settings.movedAsidePath();
    if (!aside || !told.insert(aside->string()).second) return;
    enqueue(settingsTitle, "The settings file " + settings.filePath().string() +
                               " could not be read, so every setting, the server address too, starts from its "
                               "default. The damaged file is kept as " + aside->string() + ".");
}

bool StorageNoticeAlert::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowActivate) checkCredentialNotice();
    return QObject::eventFilter(watched, event);
}

void StorageNoticeAlert::enqueue(const char* title, const std::string& text) {
    pending_.emplace_back(QString::fromUtf8(title), QString::fromStdString(text));
    presentNext();
}

void StorageNoticeAlert::presentNext() {
    if (showing_ || pending_.empty() || !window_) return;
    auto [title, text] = std::move(pending_.front());
    pending_.pop_front();
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window_);
    box->setObjectName("StorageNoticeAlert");
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    showing_ = box;
    connect(box, &QMessageBox::finished, this, [this] {
        showing_.clear();
        QMetaObject::invokeMethod(this, [this] { presentNext(); }, Qt::QueuedConnection);
    });
    box->open();
}

} // namespace vestari
