
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>

#include <filesystem>
#include <string>

#include "app/QtTestApplication.h"
#include "app/StorageNoticeAlert.h"
#include "app/VestariApp.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "app/WindowTestSupport.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// The alert the window shows once the X server has mapped it (null when none comes in time).
QMessageBox* shownAlert(VestariApp& app, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (auto* notices = app.storageNotices())
            if (auto* box = notices->currentAlert(); box && box->isVisible()) return box;
    }
    return nullptr;
}

} // namespace

TEST(StorageNoticeAlert, ADamagedIndexAndAnUnkeptTokenAreToldOverTheRealWindow) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run under xvfb-run)";
    ScopedHome home;
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", (home.path() / "root").string());
    // No Secret Service on this bus: the token moved out of the old settings lasts this run only.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    WithoutSecretService noKeyring;
    BramblecastCredentialStore::resetForTesting();
    write_file(home.path() / "root" / ROMLibraryStore::indexFileName, std::string("{ not an index"));
    UserDefaults defaults(home.path() / "defaults.json");
    defaults.set(std::string(BramblecastCredentialStore::legacyDefaultsKey), "legacy-secret-token");

    VestariApp app;
    auto* window = app.openMainWindow(defaults);
    ASSERT_NE(window, nullptr);
    const auto libraryNotice = app.library().lastNotice();
    const auto tokenNotice = BramblecastCredentialStore::storageNotice();
    ASSERT_TRUE(libraryNotice.has_value());
    ASSERT_TRUE(tokenNotice.has_value());

    // One alert at a time over the window: the library's first, then the token's once it is dismissed.
    for (const auto& [title, text] : {std::pair{StorageNoticeAlert::libraryTitle, *libraryNotice},
                                      std::pair{StorageNoticeAlert::tokenTitle, *tokenNotice}}) {
        QMessageBox* alert = shownAlert(app);
        ASSERT_NE(alert, nullptr) << "no alert for: " << text;
        EXPECT_EQ(alert->text().toStdString(), text);
        EXPECT_EQ(alert->windowTitle().toStdString(), title);
        EXPECT_EQ(alert->window()->parentWidget(), window);
        EXPECT_EQ(alert->text().toStdString().find("legacy-secret-token"), std::string::npos);
        alert->button(QMessageBox::Ok)->click();
    }
    QApplication::processEvents();
    EXPECT_EQ(shownAlert(app, 500), nullptr) << "a notice was told twice";

    BramblecastCredentialStore::resetForTesting();
    app.closeMainWindow();
}

// A damaged settings file was set aside at the start: the window tells it once, naming the copy kept, and a
// second window of the same run does not tell it again.
TEST(StorageNoticeAlert, ADamagedSettingsFileIsToldOnceNamingTheFileKeptAside) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run under xvfb-run)";
    ScopedHome home;
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", (home.path() / "root").string());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    BramblecastCredentialStore::resetForTesting();
    const fs::path file = home.path() / ".config" / "Vestari" / "defaults.json";
    write_file(file, std::string(R"({"vestari.bramblecast.baseURL": "http://127.0.0.1:9)"));
    UserDefaults defaults(file);
    const auto aside = defaults.movedAsidePath();
    ASSERT_TRUE(aside);

    VestariApp app;
    auto* window = app.openMainWindow(defaults);
    ASSERT_NE(window, nullptr);
    QMessageBox* alert = shownAlert(app);
    ASSERT_NE(alert, nullptr) << "the settings reset without a word";
    EXPECT_EQ(alert->windowTitle().toStdString(), StorageNoticeAlert::settingsTitle);
    EXPECT_NE(alert->text().toStdString().find("The damaged file is kept as " + aside->string() + "."), std::string::npos)
        << alert->text().toStdString();
    EXPECT_NE(alert->text().toStdString().find("the server address too"), std::string::npos);
    alert->button(QMessageBox::Ok)->click();

    // The window closed and opened again in the same run: nothing new to tell.
    app.closeMainWindow();
    app.openMainWindow(defaults);
    EXPECT_EQ(shownAlert(app, 1000), nullptr) << "told twice";
    app.closeMainWindow();
}
