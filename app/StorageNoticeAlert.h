#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/Signal.h"

namespace vestari {

class ROMLibraryStore;
class UserDefaults;

// Tells the user what the library store and the token store say about their own files (an index set aside
// or recovered, a token that lasts this run only): one plain alert over the window at a time, in order.
class StorageNoticeAlert final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* libraryTitle = "Game Library";
    static constexpr const char* tokenTitle = "Server Token";
    static constexpr const char* settingsTitle = "Settings";

    // Shows the store's last notice and the token store's notice now, later ones as they come.
    StorageNoticeAlert(ROMLibraryStore& library, QWidget* window);

    // Tells once that the settings file was set aside as undecodable, naming the copy kept.
    void checkSettingsNotice(const UserDefaults& settings);
    // Asks the token store again (each time the window becomes active): a save may have left a notice.
    void checkCredentialNotice();
    // The alert on screen, if any (tests).
    QMessageBox* currentAlert() const { return showing_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enqueue(const char* title, const std::string& text);
    void presentNext();

    QPointer<QWidget> window_;
    std::deque<std::pair<QString, QString>> pending_;
    QPointer<QMessageBox> showing_;
    std::optional<std::string> credentialNoticeShown_;
    Signal<std::string>::Connection libraryNotices_;
};

} // namespace vestari
