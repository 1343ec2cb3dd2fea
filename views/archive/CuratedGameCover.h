#pragma once
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/ServerURL.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveGame.h"

class QPainter;
class QTimer;

namespace vestari {

class MainLoop;
class URLSession;
class WorkerPool;

// One place a cover may come from: the cache file, or an http(s) address.
struct CuratedGameCoverSource {
    std::string url; // absolute text, the file's as a "file:" URL
    std::optional<std::filesystem::path> file;
    std::optional<ServerURL> remote;
};

// The cover of one game of the browser, without its place on screen: where its picture may come from.
struct CuratedGameCover {
    ArchiveGame game;
    std::string serverURL;
    std::string accessToken;

    // The absolute URLs to try, in order, without duplicates. Only the cache candidate is ever a file: an
    // address from a record or an item counts only when it resolves to http or https.
    std::vector<std::string> coverCandidates() const;
    std::vector<CuratedGameCoverSource> coverSources() const;
    static std::optional<std::string> resolvedCoverURL(const std::optional<std::string>& address,
                                                       const std::optional<std::string>& baseURLString);
    std::string coverLoadKey() const;
    // The platform's colour; the secondary colour without a platform.
    ArchiveColor placeholderColor() const;
};

// The view state of one cover on screen.
struct CuratedGameCoverState {
    QImage coverImage;
    bool isLoadingCover = false;
};

// Loads covers for the covers on screen: one load per cover, its candidates one after the other, network
// candidates on a worker, every result posted back to the main loop. Main thread only.
class CuratedGameCoverLoader {
public:
    using Handle = std::uint64_t;
    using Update = std::function<void(const CuratedGameCoverState&)>;

    static constexpr double requestTimeout = 60;

    // Network candidates go through a worker pool kept for covers and a session of the loader's own.
    explicit CuratedGameCoverLoader(MainLoop& loop);
    // The pool must outlive the loader.
    CuratedGameCoverLoader(MainLoop& loop, WorkerPool& workers, std::shared_ptr<URLSession> session = nullptr);
    ~CuratedGameCoverLoader();
    CuratedGameCoverLoader(const CuratedGameCoverLoader&) = delete;
    CuratedGameCoverLoader& operator=(const CuratedGameCoverLoader&) = delete;

    // Starts loading `cover`; `update` runs on the main loop with each new state (cleared first, already
    // within start()). The load ends with the image or with none; it is cancelled by cancel() or the loader's
    // end, after which `update` is never called again. The token goes only to the origin of the cover's
    // `serverURL`, also across redirects.
    Handle start(const CuratedGameCover& cover, Update update);
    void cancel(Handle handle);
    // Loads neither finished nor cancelled.
    std::size_t activeCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The covers a list view paints through a delegate: an entry's state lives while the entry is on screen. Its load
// starts when the entry is first painted (again when its key changes) and stops when the view lets it go.
class CuratedGameCoverBoard {
public:
    // `changed(id)` runs on the main loop whenever an entry's state changes (to repaint that entry).
    CuratedGameCoverBoard(CuratedGameCoverLoader& loader, std::function<void(const std::string& id)> changed);
    ~CuratedGameCoverBoard();
    CuratedGameCoverBoard(const CuratedGameCoverBoard&) = delete;
    CuratedGameCoverBoard& operator=(const CuratedGameCoverBoard&) = delete;

    // The state to paint for entry `id` (a game's id) showing `cover`.
    const CuratedGameCoverState& state(const std::string& id, const CuratedGameCover& cover);
    // As state(), for an entry that came into view but is not being painted now: a (re)start asks for its repaint.
    void load(const std::string& id, const CuratedGameCover& cover);
    // The state of entry `id` without starting anything; none while the entry is not on the board.
    const CuratedGameCoverState* find(const std::string& id) const;
    // The ids on the board, sorted.
    std::vector<std::string> ids() const;
    // Cancels and forgets every entry whose id `keeps` refuses (those that left the view).
    void forgetExcept(const std::function<bool(const std::string& id)>& keeps);
    void clear();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string key;
        CuratedGameCoverState state;
        CuratedGameCoverLoader::Handle handle = 0;
    };
    // The entry for `id` showing `cover`; true when its load (re)started.
    std::pair<Entry*, bool> entry(const std::string& id, const CuratedGameCover& cover);

    CuratedGameCoverLoader& loader_;
    std::function<void(const std::string&)> changed_;
    std::map<std::string, Entry, std::less<>> entries_;
    bool starting_ = false; // the caller paints what state() returns: no repaint asked meanwhile
};

// Draws a cover into `rect` (3:4 is the caller's business): the tinted tile, then the image, the spinner
// or the placeholder, clipped to radius 8 with the 1-point outline.
void paint_game_cover(QPainter& painter, const QRectF& rect, const CuratedGameCover& cover,
                      const CuratedGameCoverState& state, const QWidget* style);

// A cover as a widget (inspector, continue-playing strip): loads while it is shown, cancels when hidden.
class CuratedGameCoverView final : public QWidget {
public:
    CuratedGameCoverView(CuratedGameCoverLoader& loader, QWidget* parent = nullptr);
    ~CuratedGameCoverView() override;
    // A cover whose load key changes starts again; the same key keeps the loaded image.
    void setCover(const CuratedGameCover& cover);
    const CuratedGameCoverState& coverState() const { return state_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 4 / 3; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void restart();
    void stop();
    void apply(const CuratedGameCoverState& state);

    CuratedGameCoverLoader& loader_;
    std::optional<CuratedGameCover> cover_;
    std::string key_;
    CuratedGameCoverState state_;
    CuratedGameCoverLoader::Handle handle_ = 0;
    QTimer* spinner_ = nullptr;
};

} // namespace vestari
