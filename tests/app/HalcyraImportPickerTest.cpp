
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "views/game-screen/LoadingOverlay.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// The store's files as they are, except that the next copy first runs whatever the test puts there, and that
// a read of the held file waits until the test releases it.
class HeldCopy final : public FileOperations {
public:
    std::function<void()> beforeNextCopy;
    void copyItem(const fs::path& from, const fs::path& to) override {
        if (auto hold = std::exchange(beforeNextCopy, nullptr)) hold();
        FileOperations::copyItem(from, to);
    }

    void holdReadsOf(fs::path file) {
        std::lock_guard lock(mutex_);
        heldFile_ = std::move(file);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    bool readHeld() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    bool heldOnTheWindowsThread() const {
        std::lock_guard lock(mutex_);
        return heldOnWindowsThread_;
    }
    Bytes readRange(const fs::path& file, std::uint64_t offset, std::size_t count) const override {
        std::unique_lock lock(mutex_);
        if (heldFile_ == file && !released_) {
            held_ = true;
            heldOnWindowsThread_ = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Held there, nothing could release it: the window would only stall.
            if (!heldOnWindowsThread_) wake_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
        }
        lock.unlock();
        return FileOperations::readRange(file, offset, count);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::optional<fs::path> heldFile_;
    bool released_ = false;
    mutable bool held_ = false, heldOnWindowsThread_ = false;
};

// The real window with an empty library, its Import picker opened from the library browser.
class HalcyraImportPicker : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
        ASSERT_TRUE(isolated.open());
        view = isolated.view;
        ASSERT_TRUE(spin_until([&] { return view->archiveView()->isVisible(); }));
    }

    // The browser's import action ("导入 ROM") while it is shown, else the window's own.
    QFileDialog* openPicker() {
        if (view->archiveView()->isVisible()) view->archiveBrowser().importROM();
        else view->beginROMImport();
        QFileDialog* picker = nullptr;
        spin_until([&] { return (picker = view->findChild<QFileDialog*>("ImportROMFilePicker")) && picker->isVisible(); });
        return picker;
    }

    HeldCopy files;
    IsolatedWindow isolated{files};
    ScopedHome& home = isolated.home;
    TempDir& storage = isolated.storage;
    VestariApp& app = isolated.app;
    EmulatorAppView* view = nullptr;
};

} // namespace

// Disc sets are folders: "Open" on the folder imports the package inside it.
TEST_F(HalcyraImportPicker, AChosenFolderIsImportedAsADescriptorPackage) {
    const fs::path package = home.path() / "Discs" / "Tone Disc";
    write_file(package / "tone.bin", Bytes(2352 * 16, 0));
    write_file(package / "tone.cue", std::string("FILE \"tone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));

    QFileDialog* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    picker->setDirectory(QString::fromStdString(package.parent_path().string()));
    picker->selectFile(QString::fromStdString(package.string()));
    QMetaObject::invokeMethod(picker, "accept");

    ASSERT_TRUE(spin_until([&] { return !app.library().items().empty(); }));
    const ROMItem imported = app.library().items()[0];
    EXPECT_EQ(fs::path(imported.fileName).filename(), "tone.cue");
    EXPECT_TRUE(fs::exists(storage.path() / "ROMs" / fs::path(imported.fileName).parent_path() / "tone.bin"))
        << "the whole package is copied, not the cue sheet alone";
}

// Where the picker's file list is on the screen: the share of its area in the list's background colour.
double listBackgroundShare(QAbstractItemView* list) {
    const QColor base = list->palette().color(QPalette::Base);
    const QRect area(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull()) return 0;
    std::int64_t matching = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) matching += shot.pixelColor(x, y) == base;
    return double(matching) / (double(shot.width()) * shot.height());
}

// The picker's file list is on the screen (not a black window) within a second of opening: in an empty window,
// and while a game plays in the window's OpenGL view.
TEST_F(HalcyraImportPicker, TheFileListIsOnScreenWithinASecond) {
    for (const char* name : {"alpha.nes", "bravo.gba", "charlie.sfc"}) write_file(home.path() / name, std::string("x"));
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    for (const bool playing : {false, true}) {
        if (playing) {
            view->loadLibraryItem(view->importPlayableROM(rom), false);
            ASSERT_TRUE(spin_until([&] { return app.session().status()->isRunning(); }))
                << app.session().status()->displayText();
        }
        QElapsedTimer opened;
        opened.start();
        QFileDialog* picker = openPicker();
        ASSERT_NE(picker, nullptr) << "playing: " << playing;
        picker->setDirectory(QString::fromStdString(home.path().string()));
        // The list or the detail view, whichever the picker shows.
        QAbstractItemView* list = nullptr;
        double share = 0;
        while (opened.elapsed() < 1000 && share <= 0.5) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            list = picker->findChild<QAbstractItemView*>("treeView");
            if (!list->isVisible()) list = picker->findChild<QAbstractItemView*>("listView");
            if (list->isVisible() && list->model()->rowCount(list->rootIndex()) >= 3) share = listBackgroundShare(list);
        }
        const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" /
                               (std::string("halcyra-import-picker") + (playing ? "-playing" : "") + ".png");
        fs::create_directories(saved.parent_path());
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(saved.string()));
        EXPECT_GT(share, 0.5) << "playing: " << playing << "; screenshot: " << saved;
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->model()->rowCount(list->rootIndex()), 3);
        picker->reject();
        ASSERT_TRUE(spin_until([&] { return !view->findChild<QFileDialog*>("ImportROMFilePicker"); }));
    }
}

// The store's copy of the picked game runs on the window's thread and holds it (for a large game, for a while):
// the import's indicator is on the X server's screen before the copy starts. The copy is held until another thread's look at
// the screen finds "Importing ROM" there, or gives up.
TEST_F(HalcyraImportPicker, TheImportIndicatorIsOnScreenWhileTheGameIsCopied) {
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    const fs::path game = home.path() / "Large Game.nes";
    fs::copy_file(rom, game);

    bool held = false, shown = false;
    files.beforeNextCopy = [&] {
        held = true;
        QLabel* title = nullptr;
        for (QLabel* label : view->loadingOverlay()->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == "Importing ROM") title = label;
        ASSERT_NE(title, nullptr) << "no indicator to look for";
        // As the window draws it now; the screen is read from another thread while this one waits in the copy.
        const QRect area(title->mapToGlobal(QPoint(0, 0)), title->size());
        const QImage drawn = isolated.window->grab(QRect(title->mapTo(isolated.window, QPoint(0, 0)), title->size()))
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .scaled(area.size());
        ASSERT_GT(inkAgainst(drawn, drawn.pixel(0, 0)), 20) << "the title is drawn";
        QImage seen;
        std::thread look([&] {
            XServerScreen screen;
            for (int attempt = 0; attempt < 200 && !shown; ++attempt) {
                seen = x_screen_image(screen, area);
                shown = share_alike(seen, drawn) > 0.9;
                if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        look.join();
        const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / "halcyra-import-indicator.png";
        fs::create_directories(saved.parent_path());
        seen.save(QString::fromStdString(saved.string()));
    };

    QFileDialog* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    picker->setDirectory(QString::fromStdString(home.path().string()));
    picker->selectFile(QString::fromStdString(game.string()));
    QMetaObject::invokeMethod(picker, "accept");
    ASSERT_TRUE(spin_until([&] { return held && !app.library().items().empty(); }));
    EXPECT_TRUE(shown) << "the screen never showed the indicator while the copy was held";
}

// The picker speaks the window's language: its own buttons and labels come from Qt's Chinese translation, not
// Qt's English (tools/install-deps installs qt6-translations-l10n).
TEST_F(HalcyraImportPicker, ThePickersOwnButtonsSpeakTheWindowsLanguage) {
    QFileDialog* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    auto* buttons = picker->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QAbstractButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->text().contains(QString::fromUtf8("取消"))) << cancel->text().toStdString();
    QStringList texts;
    for (QAbstractButton* button : buttons->buttons()) texts << button->text();
    EXPECT_TRUE(texts.join(' ').contains(QString::fromUtf8("打开"))) << texts.join(' ').toStdString();
    picker->reject();
}

// A picked game on a slow disk: while its read is held the window still runs its posted tasks and timers and
// paints, with the import indicator shown; released, the game plays.
TEST_F(HalcyraImportPicker, TheWindowAnswersWhileThePickedFileIsRead) {
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    const fs::path game = home.path() / "Slow Disk.nes";
    fs::copy_file(rom, game);
    files.holdReadsOf(game);

    QFileDialog* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    picker->setDirectory(QString::fromStdString(home.path().string()));
    picker->selectFile(QString::fromStdString(game.string()));
    QMetaObject::invokeMethod(picker, "accept");
    ASSERT_TRUE(spin_until([&] { return files.readHeld(); })) << "the picked file was never read";

    bool posted = false, timed = false, painted = false;
    struct PaintSeen : QObject {
        bool& seen;
        explicit PaintSeen(bool& seen) : seen(seen) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) seen = true;
            return false;
        }
    } paints(painted);
    isolated.window->installEventFilter(&paints);
    QMetaObject::invokeMethod(isolated.window, [&] { posted = true; }, Qt::QueuedConnection);
    QTimer::singleShot(50, isolated.window, [&] { timed = true; });
    isolated.window->update();
    EXPECT_TRUE(spin_until([&] { return posted && timed && painted; }, 10000))
        << "posted " << posted << ", timer " << timed << ", paint " << painted;
    isolated.window->removeEventFilter(&paints);
    EXPECT_FALSE(files.heldOnTheWindowsThread()) << "the window's thread reads the picked file";
    bool indicatorShown = false;
    for (QLabel* label : view->loadingOverlay()->findChildren<QLabel*>())
        indicatorShown = indicatorShown || (label->isVisible() && label->text() == "Importing ROM");
    EXPECT_TRUE(indicatorShown) << "the indicator stays while the file is read";
    EXPECT_TRUE(app.library().items().empty());

    files.release();
    ASSERT_TRUE(spin_until([&] { return app.session().status()->isRunning(); })) << app.session().status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    EXPECT_EQ(read_file(storage.path() / "ROMs" / app.library().items()[0].fileName), read_file(rom));
}
