/*
 * Turns a game into an ordered list of places its picture may come from, tries them one after
 * another, and paints the picture, a spinner or a placeholder. The loader keeps unfinished loads
 * in a map by handle; a handle missing from it counts as ended, which is how late network results
 * are dropped. The board and the widget each hold a handle per cover, cancel it before starting
 * another, and store the states passed to their callback. The load key decides whether what they
 * already have still fits the cover. A callback can run before start() has returned, so both must
 * be ready for it by then.
 */
#include "views/archive/CuratedGameCover.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>

#include "library/store/ROMLibraryStore.h"
#include "platform/StoragePaths.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"
#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/GameCoverThumbnailModel.h"

namespace vestari {

// Candidates

namespace {

// True when everything before the first colon could be a scheme: a letter, then letters, digits,
// '+', '-' or '.'. "covers/a:b.png" fails at the slash and stays relative, while "cdn:8080/a.png"
// passes with "cdn" as its scheme.
bool hasScheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    // The character tests are undefined for negative values, so bytes above 127 are cast to
    // unsigned first.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

} // namespace

std::optional<std::string> CuratedGameCover::resolvedCoverURL(const std::optional<std::string>& address,
                                                                  const std::optional<std::string>& baseURLString) {
    if (!address) return std::nullopt;
    const std::string trimmed = text::trimmed(*address);
    if (trimmed.empty()) return std::nullopt;
    // A first segment with a colon names a scheme (RFC 3986): such an address is absolute whether or not our
    // parser knows the scheme, and never lands on the server as a path.
    if (hasScheme(trimmed)) {
        if (auto url = ServerURL::parse(trimmed)) return url->absoluteString();
        // Text the parser refuses is returned as it stands; coverSources() parses it again and
        // leaves it out.
        return trimmed;
    }
    // The library rows resolve their covers by the same rules.
    GameCoverThumbnailModel model;
    model.coverURLString = address;
    model.baseURLString = baseURLString;
    auto url = model.untokenisedCoverURL();
    if (!url) return std::nullopt;
    return url->absoluteString();
}

// The order is the order of trying: the cached file, the item's own address resolved against the
// server it came from, then the remote game's address resolved against this cover's server. The
// list is empty when none of them yields a source.
std::vector<CuratedGameCoverSource> CuratedGameCover::coverSources() const {
    std::vector<CuratedGameCoverSource> sources;
    auto add = [&](CuratedGameCoverSource source) {
        // The first occurrence keeps its place. If the item and the remote game resolve to the
        // same address, it is requested once.
        for (const auto& known : sources)
            if (known.url == source.url) return;
        sources.push_back(std::move(source));
    };
    // Addresses from a record or an item are fetched, never read from disk.
    auto addRemote = [&](const std::optional<std::string>& resolved) {
        if (!resolved) return;
        auto url = ServerURL::parse(*resolved);
        if (!url || !url->isHTTPOrHTTPS()) return;
        add({url->absoluteString(), std::nullopt, *url});
    };
    if (game.localItem) {
        const ROMItem& item = *game.localItem;
        if (auto file = ROMLibraryStore::cachedCoverURL(item, VestariStoragePaths::applicationSupportDirectory()))
            add({QUrl::fromLocalFile(QString::fromStdString(file->string())).toString(QUrl::FullyEncoded).toStdString(),
                 *file, std::nullopt});
        addRemote(resolvedCoverURL(item.remoteCoverURL, item.sourceServerURL));
    }
    if (game.remoteGame) addRemote(resolvedCoverURL(game.remoteGame->coverURL, serverURL));
    return sources;
}

std::vector<std::string> CuratedGameCover::coverCandidates() const {
    std::vector<std::string> urls;
    for (auto& source : coverSources()) urls.push_back(std::move(source.url));
    return urls;
}

std::string CuratedGameCover::coverLoadKey() const {
    std::string key;
    for (const auto& url : coverCandidates()) key += url + "|";
    return key + BramblecastClient::normalizedBearerToken(accessToken);
}

ArchiveColor CuratedGameCover::placeholderColor() const {
    const auto console = game.console();
    if (!console) return ArchiveColor::secondary;
    // There is no default label, so a compiler can warn when a console is added without a colour.
    // The return after the switch covers values outside the enumeration.
    switch (*console) {
    case ConsoleKind::nes:
    case ConsoleKind::snes:
    case ConsoleKind::virtualBoy: return ArchiveColor::red;
    case ConsoleKind::md:
    case ConsoleKind::sega32X:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000: return ArchiveColor::blue;
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba:
    case ConsoleKind::gameCube: return ArchiveColor::green;
    case ConsoleKind::nds:
    case ConsoleKind::threeDS: return ArchiveColor::purple;
    case ConsoleKind::ps1:
    case ConsoleKind::pcfx:
    case ConsoleKind::threeDO:
    case ConsoleKind::psp: return ArchiveColor::indigo;
    case ConsoleKind::saturn:
    case ConsoleKind::dreamcast:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return ArchiveColor::cyan;
    case ConsoleKind::pc98:
    case ConsoleKind::dos: return ArchiveColor::mint;
    case ConsoleKind::n64: return ArchiveColor::yellow;
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame: return ArchiveColor::orange;
    case ConsoleKind::model2:
    case ConsoleKind::model3: return ArchiveColor::pink;
    }
    return ArchiveColor::secondary;
}

// Loader

struct CuratedGameCoverLoader::Impl {
    struct Load {
        std::vector<CuratedGameCoverSource> sources;
        // Index of the source to try next; it is moved on before the attempt, so a failed one is
        // not repeated.
        std::size_t next = 0;
        std::string token;
        std::optional<URLOrigin> serverOrigin;
        Update update;
        // Stops the transfer in flight as soon as the load is cancelled.
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    Impl(MainLoop& loop, WorkerPool& workers, std::shared_ptr<URLSession> session)
        : fetcher(loop, workers, std::move(session)) {}
    ~Impl() {
        // Runs before the members are destroyed, so transfers see the cancellation before the
        // fetcher goes down.
        for (auto& [handle, load] : loads) load->cancelled->store(true);
    }

    void advance(Handle handle);
    void finish(Handle handle, QImage image);

    // Handles start at 1 and are not reused, which leaves 0 free to mean "no load" in the board
    // and the widget.
    Handle next = 1;
    std::map<Handle, std::shared_ptr<Load>> loads;
    // Last, so it goes first: once it is gone no fetch posts back into this object.
    CoverImageLoader fetcher;
};

// Tries sources until one gives an image or a request is under way. Files are read right here; a
// request returns at once and its callback calls this again. With an unreadable file and one
// address, next goes 0 to 1 for the file and 1 to 2 for the request; if that fails too, the next
// call finds nothing left and finishes with a null image.
void CuratedGameCoverLoader::Impl::advance(Handle handle) {
    auto found = loads.find(handle);
    if (found == loads.end()) return; // cancelled
    // A shared copy, because finish() erases the map's entry while this function is still using
    // the load.
    const std::shared_ptr<Load> load = found->second;
    while (load->next < load->sources.size()) {
        const CuratedGameCoverSource& source = load->sources[load->next++];
        if (source.file) {
            QImage image;
            if (image.load(QString::fromStdString(source.file->string())) && !image.isNull()) {
                finish(handle, std::move(image));
                return;
            }
            continue;
        }
        // A source without a file has a remote address: coverSources() sets exactly one of the
        // two.
        URLRequest request(*source.remote);
        request.timeout = requestTimeout;
        request.ignoresCaches = false;
        if (!load->token.empty()) request.setHeader("Authorization", "Bearer " + load->token);
        // Without a configured server the header goes nowhere.
        request.credentialOrigin = load->serverOrigin;
        request.cancellation = load->cancelled;
        fetcher.load(
            std::move(request),
            [this, handle](std::optional<Bytes> bytes) {
                // The callback holds the handle, not the load, so an ended load is recognised by
                // its absence from the map.
                if (!loads.count(handle)) return; // cancelled while the request ran: dropped
                if (bytes) {
                    QImage image = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()));
                    if (!image.isNull()) {
                        finish(handle, std::move(image));
                        return;
                    }
                }
                // A failed request and bytes that are no image are treated alike: on to the next
                // source.
                advance(handle);
            },
            false);
        return;
    }
    finish(handle, QImage());
}

void CuratedGameCoverLoader::Impl::finish(Handle handle, QImage image) {
    auto found = loads.find(handle);
    if (found == loads.end()) return;
    // The callback is moved out and the load erased before the call. The callback may then start
    // or cancel loads freely, and activeCount() no longer includes this one.
    Update update = std::move(found->second->update);
    loads.erase(found);
    if (update) update(CuratedGameCoverState{std::move(image), false});
}

namespace {

// Covers wait on the network for up to a minute each: they get workers of their own, so a screen of covers from a
// silent server never holds up the session's loads on the shared pool.
WorkerPool& coverWorkers() {
    static WorkerPool pool(4);
    return pool;
}

} // namespace

CuratedGameCoverLoader::CuratedGameCoverLoader(MainLoop& loop) : CuratedGameCoverLoader(loop, coverWorkers()) {}

CuratedGameCoverLoader::CuratedGameCoverLoader(MainLoop& loop, WorkerPool& workers,
                                                     std::shared_ptr<URLSession> session)
    : impl_(std::make_unique<Impl>(loop, workers, std::move(session))) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
CuratedGameCoverLoader::~CuratedGameCoverLoader() = default;

// Reports the cleared state first, then registers the load and begins. Without sources that first
// state already says "not loading", and the returned handle was never registered. A readable cache
// file also ends the load before this returns, so callers may receive a handle that is already
// over.
CuratedGameCoverLoader::Handle CuratedGameCoverLoader::start(const CuratedGameCover& cover, Update update) {
    const Handle handle = impl_->next++;
    auto load = std::make_shared<Impl::Load>();
    load->sources = cover.coverSources();
    if (update) update(CuratedGameCoverState{QImage(), !load->sources.empty()});
    if (load->sources.empty()) return handle;
    load->token = BramblecastClient::normalizedBearerToken(cover.accessToken);
    if (auto server = ServerURL::parse(BramblecastClient::normalizedBaseURLString(cover.serverURL)))
        load->serverOrigin = server->origin();
    load->update = std::move(update);
    // Must come before advance(), which takes a handle missing from the map for a cancelled one.
    impl_->loads.emplace(handle, std::move(load));
    impl_->advance(handle);
    return handle;
}

// Unknown, finished and already cancelled handles are ignored, so callers need not track whether a
// load has ended. The callback is not told; the caller's last state stays as it was.
void CuratedGameCoverLoader::cancel(Handle handle) {
    auto found = impl_->loads.find(handle);
    if (found == impl_->loads.end()) return;
    found->second->cancelled->store(true);
    impl_->loads.erase(found);
}

std::size_t CuratedGameCoverLoader::activeCount() const { return impl_->loads.size(); }

// Board

CuratedGameCoverBoard::CuratedGameCoverBoard(CuratedGameCoverLoader& loader,
                                                   std::function<void(const std::string& id)> changed)
    : loader_(loader), changed_(std::move(changed)) {}

// The load callbacks capture this board, so none may remain after it. The loader must still exist
// at this point.
CuratedGameCoverBoard::~CuratedGameCoverBoard() { clear(); }

// An entry with an unchanged key is returned as it is, even if its load ended without an image: it
// is not retried until the key changes or the entry is forgotten. Otherwise the entry is created
// or its old load cancelled, and a new load starts.
std::pair<CuratedGameCoverBoard::Entry*, bool> CuratedGameCoverBoard::entry(const std::string& id,
                                                                                  const CuratedGameCover& cover) {
    std::string key = cover.coverLoadKey();
    auto found = entries_.find(id);
    if (found != entries_.end() && found->second.key == key) return {&found->second, false};
    if (found == entries_.end()) found = entries_.emplace(id, Entry{}).first;
    Entry& entry = found->second;
    // Callbacks find their entry by id alone, so an old load left running could overwrite the new
    // cover's state.
    if (entry.handle) loader_.cancel(entry.handle);
    entry.key = std::move(key);
    // The loader may answer within start(); the entry is already in place for it.
    starting_ = true;
    // If the load ends within start(), the callback sets the handle to 0 and this assignment then
    // stores the finished handle. That is harmless, since cancelling a finished handle does
    // nothing.
    entry.handle = loader_.start(cover, [this, id](const CuratedGameCoverState& state) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        it->second.state = state;
        if (!state.isLoadingCover) it->second.handle = 0;
        if (changed_ && !starting_) changed_(id);
    });
    starting_ = false;
    return {&entry, true};
}

// The reference stays valid while the entry is on the board; forgetExcept() and clear() end it.
const CuratedGameCoverState& CuratedGameCoverBoard::state(const std::string& id,
                                                                const CuratedGameCover& cover) {
    return entry(id, cover).first->state;
}

void CuratedGameCoverBoard::load(const std::string& id, const CuratedGameCover& cover) {
    // entry() stands first because it must run even without a callback. The one call here makes up
    // for the notices held back while the load was starting.
    if (entry(id, cover).second && changed_) changed_(id);
}

const CuratedGameCoverState* CuratedGameCoverBoard::find(const std::string& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second.state;
}

std::vector<std::string> CuratedGameCoverBoard::ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

// An empty function keeps nothing, which is how clear() empties the board.
void CuratedGameCoverBoard::forgetExcept(const std::function<bool(const std::string& id)>& keeps) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (keeps && keeps(it->first)) {
            ++it;
            continue;
        }
        if (it->second.handle) loader_.cancel(it->second.handle);
        it = entries_.erase(it);
    }
}

void CuratedGameCoverBoard::clear() { forgetExcept({}); }

// Drawing

namespace {

void paintSpinner(QPainter& painter, const QPointF& centre, double radius, const QColor& color) {
    // Eight spokes, the brightest one turning with the clock, as the platform's small indicator does.
    const int lead = static_cast<int>((QDateTime::currentMSecsSinceEpoch() / 100) % 8);
    QPen pen(color, std::max(1.5, radius / 4));
    pen.setCapStyle(Qt::RoundCap);
    for (int spoke = 0; spoke < 8; ++spoke) {
        // Steps since the spoke was the brightest. With lead 2, spoke 1 has age 1 and 89% opacity,
        // while spoke 3 has age 7 and 23%.
        const int age = (lead - spoke + 8) % 8;
        QColor shade = color;
        shade.setAlphaF(color.alphaF() * (1.0 - age * 0.11));
        pen.setColor(shade);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top; y grows downwards, so later spokes follow
        // clockwise.
        const double angle = spoke * M_PI / 4 - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * radius * 0.45, centre + direction * radius);
    }
}

void paintPlaceholder(QPainter& painter, const QRectF& rect, const CuratedGameCover& cover, const QColor& color) {
    const QRectF inner = rect.adjusted(8, 8, -8, -8);
    if (inner.width() <= 0 || inner.height() <= 0) return;
    const QFont font = archive_style::font(ArchiveTextStyle::caption2, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();
    // The symbol gets the height left after an 8-point gap and the text line, at most 30. With
    // text 14 high, a 44 by 64 inner area gives 30. One of 24 by 28 leaves only 6, below the limit
    // of 8, so the text is dropped and the symbol grows to 24.
    double symbol = std::min({30.0, inner.width(), inner.height() - 8 - textHeight});
    const bool showsText = symbol >= 8;
    if (!showsText) symbol = std::min({30.0, inner.width(), inner.height()});
    if (symbol <= 0) return;
    const double total = showsText ? symbol + 8 + textHeight : symbol;
    const double top = inner.center().y() - total / 2;
    archive_style::paintSymbol(painter, QRectF(inner.center().x() - symbol / 2, top, symbol, symbol),
                               "gamecontroller.fill", color);
    if (!showsText) return;
    painter.setFont(font);
    painter.setPen(color);
    const QString title =
        metrics.elidedText(QString::fromStdString(cover.game.platformTitle()), Qt::ElideRight, inner.width());
    painter.drawText(QRectF(inner.left(), top + symbol + 8, inner.width(), textHeight),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, title);
}

} // namespace

void paint_game_cover(QPainter& painter, const QRectF& rect, const CuratedGameCover& cover,
                      const CuratedGameCoverState& state, const QWidget* style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(rect, 8, 8);
    QColor tint = archive_style::color(cover.placeholderColor(), style);
    tint.setAlphaF(tint.alphaF() * 0.24f);
    painter.fillPath(shape, tint);
    // Intersecting keeps a clip the caller has already set, such as a list's visible area.
    painter.setClipPath(shape, Qt::IntersectClip);
    if (!state.coverImage.isNull()) {
        // Scales the image to cover the tile and crops the overflow evenly. A 100 by 100 image in
        // a 90 by 120 tile becomes 120 by 120 and loses 15 on the left and right.
        const QSizeF scaled = QSizeF(state.coverImage.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(rect.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled),
                          state.coverImage);
    } else if (state.isLoadingCover) {
        paintSpinner(painter, rect.center(), std::min(8.0, std::min(rect.width(), rect.height()) / 4),
                     archive_style::color(ArchiveColor::secondary, style));
    } else {
        paintPlaceholder(painter, rect, cover, archive_style::color(ArchiveColor::secondary, style));
    }
    // The stroke is centred on the edge of the shape, so the clip would cut off its outer half.
    painter.setClipping(false);
    QColor stroke = archive_style::color(ArchiveColor::primary, style);
    stroke.setAlphaF(0.1f);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

// Cover view

CuratedGameCoverView::CuratedGameCoverView(CuratedGameCoverLoader& loader, QWidget* parent)
    : QWidget(parent), loader_(loader), spinner_(new QTimer(this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Matches the spinner's 100 ms step, so each tick shows the next position.
    spinner_->setInterval(100);
    QObject::connect(spinner_, &QTimer::timeout, this, [this] { update(); });
}

CuratedGameCoverView::~CuratedGameCoverView() {
    if (handle_) loader_.cancel(handle_);
}

// While hidden, only the cover and its key are stored; showEvent() starts the load. The cover is
// replaced even when the key is the same, since its title or tint may differ, and update()
// repaints those.
void CuratedGameCoverView::setCover(const CuratedGameCover& cover) {
    const std::string key = cover.coverLoadKey();
    const bool same = cover_ && key == key_;
    cover_ = cover;
    key_ = key;
    if (!same && isVisible()) restart();
    update();
}

void CuratedGameCoverView::paintEvent(QPaintEvent*) {
    if (!cover_) return;
    QPainter painter(this);
    // The half-pixel inset places the 1-wide outline on whole pixels and keeps it inside the
    // widget.
    paint_game_cover(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), *cover_, state_, this);
}

// Each showing starts a new load, which clears the previous image first, even if the key has not
// changed.
void CuratedGameCoverView::showEvent(QShowEvent*) { restart(); }
void CuratedGameCoverView::hideEvent(QHideEvent*) { stop(); }

// Ties the repaint timer to the loading state, so a finished or empty cover causes no periodic
// repaints.
void CuratedGameCoverView::apply(const CuratedGameCoverState& state) {
    state_ = state;
    if (state_.isLoadingCover) spinner_->start();
    else spinner_->stop();
    update();
}

void CuratedGameCoverView::restart() {
    // Ends the previous load first; two running at once would both write to the same state.
    stop();
    if (!cover_) return;
    handle_ = loader_.start(*cover_, [this](const CuratedGameCoverState& state) { apply(state); });
}

void CuratedGameCoverView::stop() {
    if (handle_) loader_.cancel(handle_);
    handle_ = 0;
    // A load cut short shows no spinner once the cover comes back.
    if (state_.isLoadingCover) apply(CuratedGameCoverState{state_.coverImage, false});
}

} // namespace vestari
