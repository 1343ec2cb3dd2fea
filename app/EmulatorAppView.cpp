#include "app/EmulatorAppView.h"

#include <QResizeEvent>
#include <QShowEvent>

#include <exception>

#include "app/AutorunROM.h"
#include "app/BackgroundArtView.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "views/game-screen/FrameGeometry.h"
#include "views/game-screen/FrameView.h"

namespace vestari {

namespace {
template <class C> std::shared_ptr<void> keep(C connection) { return std::make_shared<C>(std::move(connection)); }
constexpr int workspaceMargin = 24;
} // namespace

EmulatorAppView::EmulatorAppView(ROMLibraryStore& library, SessionLibrary& sessionLibrary, EmulationSession& session,
                                 UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      library_(library),
      sessionLibrary_(sessionLibrary),
      session_(session),
      settings_(defaults),
      bramblecastToken_(BramblecastCredentialStore::loadBearerToken(defaults)) {
    setObjectName("EmulatorAppView");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(24, 26, 32));
    setPalette(palette);

    backgroundArt_ = new BackgroundArtView([this] { return settings_.backgroundArtMode(); }, this);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("SessionStatusLabel");
    statusLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_->setStyleSheet("color: #e8e8ee;");
    statusLabel_->setWordWrap(true);

    observers_.push_back(keep(session_.selectedROM().connect([this](const auto&) { refreshWorkspace(); })));
    observers_.push_back(keep(session_.status().connect([this](const auto&) { refreshWorkspace(); })));
    // The picture's shape decides the game view's rectangle.
    observers_.push_back(keep(session_.videoOutput().frameChanged.connect([this](const auto&) {
        QMetaObject::invokeMethod(this, [this] { layoutWorkspace(); }, Qt::AutoConnection);
    })));
    refreshWorkspace();
}

EmulatorAppView::~EmulatorAppView() = default;

void EmulatorAppView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!session_.selectedROM().get()) {
        state_.isFullScreenPlayerPresented = false;
        if (settings_.isPureEnjoyMode()) settings_.setPureEnjoyMode(false);
    }
    if (frameView_) frameView_->setFocus(Qt::OtherFocusReason);
    state_.gameInputFocused = frameView_ && frameView_->hasFocus();
    settings_.sanitizeThemeSelection();
    handleAutorunROMIfNeeded();
}

void EmulatorAppView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutWorkspace();
}

bool EmulatorAppView::ensureFrameView() {
    if (frameView_) return true;
    if (!FrameView::isOpenGLAvailable()) {
        static bool told = false;
        if (!told) log_line("Halcyra", "video", "OpenGL is not available on this display: the game picture is not shown.");
        told = true;
        return false;
    }
    frameView_ = new FrameView(this);
    frameView_->setObjectName("GameFrameView");
    frameView_->setFrameStore(session_.videoOutput().liveFrameStore());
    frameView_->setOnTouch([this](double x, double y, double w, double h, bool pressed) {
        (void)x, (void)y, (void)w, (void)h, (void)pressed; // touch input joins with the game screen's controls
    });
    frameView_->setOnMouseInput([this](std::int64_t dx, std::int64_t dy, bool left, bool right) {
        if (auto* core = session_.core()) core->setMouseInput(dx, dy, left, right);
    });
    frameView_->show();
    return true;
}

void EmulatorAppView::refreshWorkspace() {
    const auto& selected = session_.selectedROM().get();
    const bool hasGame = selected.has_value();
    std::optional<ConsoleKind> console;
    if (selected) console = selected->console;
    backgroundArt_->setVisible(hasGame);
    // The GL view is made with the first game, so a window without one needs no OpenGL.
    if (hasGame) ensureFrameView();
    if (frameView_) {
        frameView_->setVisible(hasGame);
        frameView_->setDisplayStyle(settings_.activeFrameDisplayStyle(console));
        frameView_->setUsesDisplaySynchronizedPresentation(hasGame);
    }
    const auto& status = session_.status().get();
    const bool showsText = status.kind() == EmulatorStatus::Kind::failed || status.kind() == EmulatorStatus::Kind::message;
    statusLabel_->setText(showsText ? QString::fromStdString(status.text()) : QString());
    statusLabel_->setVisible(showsText);
    layoutWorkspace();
}

void EmulatorAppView::layoutWorkspace() {
    backgroundArt_->setGeometry(rect());
    backgroundArt_->lower();
    const double areaX = BackgroundArtLayout::freeLeadingWidth;
    const double areaWidth = std::max(0, width() - static_cast<int>(areaX) - workspaceMargin);
    const double areaHeight = std::max(0, height() - 2 * workspaceMargin);
    const auto frame = session_.videoOutput().frame();
    const auto fitted = fitted_frame_rect(areaWidth, areaHeight, frame_display_aspect_ratio(frame));
    if (frameView_) frameView_->setGeometry(static_cast<int>(areaX + fitted.x), static_cast<int>(workspaceMargin + fitted.y),
                            static_cast<int>(fitted.width), static_cast<int>(fitted.height));
    statusLabel_->setGeometry(0, height() - 64, width(), 48);
    statusLabel_->raise();
}

ROMItem EmulatorAppView::importPlayableROM(const std::filesystem::path& url) {
    std::error_code error;
    if (std::filesystem::is_directory(url, error)) return library_.importDescriptorPackage(url);
    return library_.importROM(url);
}

void EmulatorAppView::handleAutorunROMIfNeeded() {
    if (state_.didHandleAutorunROM) return;
    state_.didHandleAutorunROM = true;
    auto path = AutorunROM::autorunROMPath();
    if (!path || path->empty()) return;
    ROMItem item;
    try {
        item = importPlayableROM(AutorunROM::autorunROMURL(*path));
    } catch (const Error& error) {
        session_.showMessage("Autorun failed: " + error.description());
        return;
    } catch (const std::exception& error) {
        session_.showMessage(std::string("Autorun failed: ") + error.what());
        return;
    }
    session_.load(item, sessionLibrary_);
}

} // namespace vestari
