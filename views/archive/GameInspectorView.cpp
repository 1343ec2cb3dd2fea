/*
 * Shows one archive entry in a scrolling panel and hands its button presses back to the owner. The
 * model turns the entry, the controller status, the busy flag and the date into texts, colours and
 * enabled states and touches no widget of the panel. The view builds its widgets once, in the
 * constructor. After that setInputs stores a new set of inputs, and refreshContent makes a fresh
 * model from it and writes the answers into the same widgets. The fold-out with extra facts runs
 * apart from this path: its flag is flipped first, then applyMoreOptions brings the widgets in
 * line with it.
 */
#include "views/archive/GameInspectorView.h"
#include "views/archive/ArchiveGameGridModel.h"
#include "views/archive/ArchivePaneWidgets.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedGameCover.h"
#include "views/sidebar/LibraryBadgeModel.h"

namespace vestari {

// ---- Model --------------------------------------------------------------------------------------------------

GameInspectorModel::GameInspectorModel(ArchiveGame game, ExternalControllerStatus controllerStatus,
                                             bool isBusy, Date now, std::string locale)
    : game_(std::move(game)), controllerStatus_(std::move(controllerStatus)), isBusy_(isBusy), now_(now),
      locale_(std::move(locale)) {}

std::optional<ConsoleKind> GameInspectorModel::runtimeConsole(const ArchiveGame& game) { return game.console(); }

// Looks at the catalogue record alone, so an entry that exists only as a local item gives none
// here, whatever runtimeConsole() answers.
std::optional<ConsoleKind> GameInspectorModel::serverConsole() const {
    if (!game_.remoteGame) return std::nullopt;
    return game_.remoteGame->importConsole();
}

// Favourite state and size both come from ArchiveGameCellText, so a change to either rule belongs
// there and not in this model.
bool GameInspectorModel::isFavorite() const { return ArchiveGameCellText::isFavorite(game_); }

// One cover URL on either side is enough. Whether the image can be fetched is not tested, so the
// row may say "可用" while no picture is on screen.
bool GameInspectorModel::isCoverKnown() const {
    return (game_.localItem && game_.localItem->remoteCoverURL) || (game_.remoteGame && game_.remoteGame->coverURL);
}

// Play time is read from the local item, so an entry without one counts as not played.
bool GameInspectorModel::isPlayed() const { return game_.localItem && game_.localItem->lastPlayedAt; }

std::int64_t GameInspectorModel::size() const { return ArchiveGameCellText::rowSize(game_); }

std::string GameInspectorModel::sizeText() const { return library_badges::fileByteCount(size()); }

// A record wins even when its set name is empty: the file name is then not tried, and the view
// hides the row.
std::string GameInspectorModel::romSetText() const {
    if (game_.remoteGame) return game_.remoteGame->romSetName;
    if (game_.localItem) return game_.localItem->fileName;
    return {};
}

// The tests run left to right, so the region is read only once the record and the optional are
// known to hold something. A region "Japan" comes out as "· Japan".
std::optional<std::string> GameInspectorModel::regionText() const {
    if (!game_.remoteGame || !game_.remoteGame->region || game_.remoteGame->region->empty()) return std::nullopt;
    return "· " + *game_.remoteGame->region;
}

// Ready only when a launch would start: a known platform whose runtime is here.
bool GameInspectorModel::isReady() const { return isLaunchable() && isRuntimePresent(runtimeConsole()); }

// Tells apart the two cases that isReady() folds into one false: no console at all gives "不支持", a
// console without its runtime gives "运行环境不可用".
std::string GameInspectorModel::statusTagText() const {
    if (!isLaunchable()) return "不支持";
    return isReady() ? "就绪" : "运行环境不可用";
}

// Both failures share red, so only the tag's text separates an unknown platform from an absent
// runtime.
ArchiveColor GameInspectorModel::statusTagColor() const {
    return isReady() ? ArchiveColor::green : ArchiveColor::red;
}

std::string_view GameInspectorModel::favoriteSymbol() const { return isFavorite() ? "star.fill" : "star"; }

ArchiveColor GameInspectorModel::favoriteColor() const {
    return isFavorite() ? ArchiveColor::yellow : ArchiveColor::secondary;
}

// Names what a click will do, not the present state: a game that is already a favourite gets
// "取消收藏".
std::string GameInspectorModel::favoriteHelp() const { return isFavorite() ? "取消收藏" : "添加收藏"; }

// The view makes three row widgets and fills them by index, so the order here is the order on
// screen and a fourth row would not appear until the constructor makes a widget for it.
std::vector<InspectorStatusRow> GameInspectorModel::gameStateRows() const {
    return {
        {"封面", isCoverKnown() ? "可用" : "未提供", isCoverKnown()},
        {"本地内容", game_.isCached() ? "完整" : "需要下载", game_.isCached()},
        {"游玩统计", isPlayed() ? game_.relativeLastPlayedText(now_, locale_) : "未游玩", isPlayed()},
    };
}

// Uses the same two conditions as isReady(), in the same order as statusTagText(), so this row and
// the tag agree. The console must be tested first, because the later answer speaks of a runtime
// for a known platform.
InspectorStatusRow GameInspectorModel::runtimeRow() const {
    const auto console = runtimeConsole();
    if (!console) return {std::string(runtimeName(console)), "没有匹配的运行环境", false};
    // Only a runtime that a load would find counts as there.
    if (!isRuntimePresent(console)) return {std::string(runtimeName(console)), "运行环境不可用", false};
    return {std::string(runtimeName(console)), "已接入", true};
}

// Ready in both cases, since the keyboard serves when no controller is connected. The launch check
// judges the same situation as a warning instead.
InspectorStatusRow GameInspectorModel::controllerRow() const {
    if (controllerStatus_.isConnected) return {controllerStatus_.name, controllerStatus_.profile, true};
    return {"键盘", "控制器可选", true};
}

// An unready row gets a muted dashed circle and not a red one; a missing cover or an unplayed game
// is no error.
ArchiveMark GameInspectorModel::mark(const InspectorStatusRow& row) {
    if (row.isReady) return {"checkmark.circle", ArchiveColor::green};
    return {"circle.dashed", ArchiveColor::secondary};
}

// ---- Widgets ------------------------------------------------------------------------------------------------

void archive_make_prominent(QPushButton& button) {
    // The colours are resolved now and written into the style sheet as fixed values, so a later
    // change of palette needs another call.
    const QColor accent = archive_style::color(ArchiveColor::accent, &button);
    QColor disabled = archive_style::color(ArchiveColor::secondary, &button);
    // The faint fill keeps its transparency only because it is written as HexArgb, alpha first; a
    // plain name() would drop the alpha and give a solid colour. 0.18 is about 46 of 255.
    disabled.setAlphaF(0.18f);
    // The arguments are inserted in one pass: %1 to %4 are the colours, %5 the vertical and %6 the
    // horizontal padding. darker(120) divides the brightness by 1.2, so a value of 240 becomes 200
    // while the button is pressed.
    button.setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                        " padding: %5px %6px; }"
                                        "QPushButton:pressed { background: %2; }"
                                        "QPushButton:disabled { background: %3; color: %4; }")
                             .arg(accent.name(), accent.darker(120).name(), disabled.name(QColor::HexArgb),
                                  archive_style::color(ArchiveColor::secondary, &button).name(QColor::HexArgb),
                                  QString::number(archive_style::buttonPadding().top()),
                                  QString::number(archive_style::buttonPadding().left())));
}

namespace {

// Changes one role in a copy of the label's palette, which leaves its other colours as they were.
// The parent serves both as owner and as the widget the colour is looked up for.
QLabel* secondaryLabel(ArchiveTextStyle style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(archive_style::font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::secondary, parent));
    label->setPalette(palette);
    return label;
}

// A string_view need not end in a zero byte, so its length is passed along.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The title wraps onto as many lines as it needs, breaking inside a word too long for the column, so that
// it never widens the column past the star and the buttons.
class InspectorTitleLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // Tells the layout to ask heightForWidth() for each width it tries; otherwise a wrapped title
    // would be given a height that does not depend on its width.
    bool hasHeightForWidth() const override { return true; }
    // Measures without painting. The floor of 1 keeps a zero or negative width, which a layout may
    // try, out of the line breaking.
    int heightForWidth(int width) const override { return layOut(std::max(width, 1), nullptr); }
    // Asks for the width of the unwrapped text, at most 320, and for the height that width leads
    // to. A title 100 wide asks for 101, one 500 wide for 320 and its wrapped height. The extra
    // pixel leaves room where the measured width was rounded down.
    QSize sizeHint() const override {
        const int width = std::min(fontMetrics().horizontalAdvance(text()) + 1, 320);
        return {width, heightForWidth(width)};
    }
    // Lets the layout squeeze the title to about two characters, so the wrapping decides the shape
    // and not the longest word.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 2, fontMetrics().height()}; }

protected:
    // Replaces QLabel's own drawing, so that painting breaks the lines exactly where measuring
    // did. Label settings that layOut() does not read, such as alignment, therefore have no
    // effect.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        layOut(width(), &painter);
    }

private:
    // Serves measuring and painting alike and returns the total height. The sum is rounded up so
    // the last line is not cut: three lines of 30.4 make 91.2 and give 92.
    int layOut(int width, QPainter* painter) const {
        QTextLayout layout(text(), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text this line takes, so it must be set before the height
            // is read and before the next line is created.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter) layout.draw(painter, QPointF(0, 0));
        return static_cast<int>(std::ceil(y));
    }
};

// A plain-text headline and its content, 10 apart.
QVBoxLayout* addSection(QVBoxLayout* column, const char* title, QWidget* parent) {
    // The section belongs to the column once it is added there; the returned pointer is for the
    // caller to append the content below the heading.
    auto* section = new QVBoxLayout;
    section->setSpacing(10);
    auto* heading = new QLabel(QString::fromUtf8(title), parent);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(archive_style::font(ArchiveTextStyle::headline));
    section->addWidget(heading);
    column->addLayout(section);
    return section;
}

} // namespace

// One status line: the mark, then the title over the detail.
class InspectorStatusRowView final : public QWidget {
public:
    // Leaves the mark and both texts empty until set() is called. The fixed 16 by 16 box holds the
    // mark's place meanwhile and matches the size set() draws it in.
    explicit InspectorStatusRowView(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        mark_ = new QLabel(this);
        mark_->setFixedSize(16, 16);
        // Top alignment keeps the mark beside the title when the detail wraps onto more lines.
        row->addWidget(mark_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        title_ = new QLabel(this);
        title_->setObjectName("title");
        title_->setFont(archive_style::font(ArchiveTextStyle::callout));
        title_->setWordWrap(true);
        detail_ = secondaryLabel(ArchiveTextStyle::caption, this);
        detail_->setObjectName("detail");
        detail_->setWordWrap(true);
        texts->addWidget(title_);
        texts->addWidget(detail_);
        row->addLayout(texts, 1);
    }

    // An unchanged row is skipped to save drawing the symbol again. The pixmap test covers the
    // first call: row_ starts out equal to an empty row, so comparing alone would leave such a row
    // without its mark.
    void set(const InspectorStatusRow& row) {
        if (row == row_ && !mark_->pixmap().isNull()) return;
        row_ = row;
        const ArchiveMark mark = GameInspectorModel::mark(row);
        mark_->setPixmap(archive_style::symbolPixmap(mark.symbol, archive_style::color(mark.color, this), 16,
                                                     devicePixelRatioF()));
        title_->setText(QString::fromStdString(row.title));
        detail_->setText(QString::fromStdString(row.detail));
    }

private:
    InspectorStatusRow row_;
    QLabel* mark_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

// The widgets and the animation are children of the panel, so Qt deletes them and the member
// pointers own nothing.
GameInspectorView::GameInspectorView(CuratedGameCoverLoader& covers, QWidget* parent) : QWidget(parent) {
    setObjectName("GameInspectorView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. With the horizontal bar switched off, long
    // texts have to wrap, as nothing could be scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);
    // QScrollArea expects the content's layout to be installed before this call, so the column is
    // created above it.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);

    // 1. Cover, at most 220 wide (the column is always wider), centred.
    cover_ = new CuratedGameCoverView(covers, content);
    // Multiplying first matters in whole numbers: 220 * 4 / 3 is 293, while 4 / 3 taken first
    // would be 1 and give a square.
    cover_->setFixedSize(220, 220 * 4 / 3);
    column->addWidget(cover_, 0, Qt::AlignHCenter);

    // 2. Title and star.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    title_ = new InspectorTitleLabel(content);
    title_->setObjectName("title");
    title_->setWordWrap(true);
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = archive_style::font(ArchiveTextStyle::body, QFont::DemiBold);
    titleFont.setPixelSize(26);
    title_->setFont(titleFont);
    titleRow->addWidget(title_, 1, Qt::AlignTop);
    titleRow->addSpacing(4);
    favorite_ = new QToolButton(content);
    favorite_->setObjectName("favorite");
    favorite_->setAutoRaise(true);
    favorite_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    favorite_->setIconSize(QSize(20, 20));
    // The callback is looked up at the moment of the click, here and in the buttons below, so
    // setInputs can replace it without connecting again.
    connect(favorite_, &QToolButton::clicked, this, [this] { call(inputs_.onToggleFavorite); });
    titleRow->addWidget(favorite_, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    // 3. Platform, region, readiness tag.
    auto* platformRow = new QHBoxLayout;
    platformRow->setSpacing(8);
    platform_ = secondaryLabel(ArchiveTextStyle::callout, content);
    platform_->setObjectName("platform");
    region_ = secondaryLabel(ArchiveTextStyle::callout, content);
    region_->setObjectName("region");
    statusTag_ = new ArchiveStatusTag({}, {}, content);
    statusTag_->setObjectName("statusTag");
    // The three pointers have different types, so the list names the common base itself; it could
    // not be deduced.
    for (QWidget* part : std::initializer_list<QWidget*>{platform_, region_, statusTag_})
        platformRow->addWidget(part, 0, Qt::AlignVCenter);
    platformRow->addStretch(1);
    column->addLayout(platformRow);

    // 4. Play.
    play_ = new QPushButton(content);
    play_->setObjectName("play");
    play_->setMinimumHeight(32);
    play_->setIcon(archive_style::symbolIcon("play.fill", Qt::white, 16));
    archive_make_prominent(*play_);
    connect(play_, &QPushButton::clicked, this, [this] { call(inputs_.onLaunch); });
    column->addWidget(play_);

    // 5. Details.
    details_ = new QPushButton(QStringLiteral("游戏详情"), content);
    details_->setObjectName("details");
    // Works the same switch as the header of "更多选项", so either button can close what the other
    // opened.
    connect(details_, &QPushButton::clicked, this, [this] { toggleMoreOptions(); });
    column->addWidget(details_);

    // 6.–8. Status sections.
    QVBoxLayout* state = addSection(column, "游戏状态", content);
    for (int i = 0; i < 3; ++i) {
        gameStateRows_.push_back(new InspectorStatusRowView(content));
        state->addWidget(gameStateRows_.back());
    }
    QVBoxLayout* runtime = addSection(column, "运行环境", content);
    runtimeRow_ = new InspectorStatusRowView(content);
    runtimeRow_->setObjectName("runtimeRow");
    runtime->addWidget(runtimeRow_);
    QLabel* note = secondaryLabel(ArchiveTextStyle::caption, content);
    note->setText(QStringLiteral("启动时会检查游戏专用 BIOS 和依赖。"));
    note->setWordWrap(true);
    runtime->addWidget(note);
    QVBoxLayout* controller = addSection(column, "控制器", content);
    controllerRow_ = new InspectorStatusRowView(content);
    controllerRow_->setObjectName("controllerRow");
    controller->addWidget(controllerRow_);
    mapping_ = new QPushButton(QStringLiteral("为此游戏设置手柄映射"), content);
    mapping_->setObjectName("mapping");
    archive_style::padButton(*mapping_);
    connect(mapping_, &QPushButton::clicked, this, [this] { call(inputs_.onControllerMapping); });
    controller->addWidget(mapping_, 0, Qt::AlignLeft);

    // 9. "更多选项".
    auto* disclosure = new QVBoxLayout;
    disclosure->setSpacing(8);
    moreHeader_ = new QToolButton(content);
    moreHeader_->setObjectName("moreOptions");
    moreHeader_->setText(QStringLiteral("更多选项"));
    moreHeader_->setAutoRaise(true);
    moreHeader_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    moreHeader_->setArrowType(Qt::RightArrow);
    connect(moreHeader_, &QToolButton::clicked, this, [this] { toggleMoreOptions(); });
    disclosure->addWidget(moreHeader_, 0, Qt::AlignLeft);
    moreContent_ = new QWidget(content);
    moreContent_->setObjectName("moreOptionsContent");
    auto* facts = new QVBoxLayout(moreContent_);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(8);
    // Adds a row with a fixed name and an empty value, and stores the value label in the member
    // passed by reference. The whole row is returned so that name and value can be hidden
    // together, which only the ROM set needs.
    auto labelled = [&](const char* name, QLabel*& value) {
        auto* row = new QWidget(moreContent_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* label = secondaryLabel(ArchiveTextStyle::caption, row);
        label->setText(QString::fromUtf8(name));
        value = secondaryLabel(ArchiveTextStyle::caption, row);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        line->addWidget(label);
        line->addWidget(value, 1);
        facts->addWidget(row);
        return row;
    };
    labelled("格式", format_);
    labelled("大小", size_);
    romSetRow_ = labelled("ROM 集", romSet_);
    format_->setObjectName("format");
    size_->setObjectName("size");
    romSet_->setObjectName("romSet");
    dos_ = new QPushButton(QStringLiteral("更改 DOS 启动程序"), moreContent_);
    dos_->setObjectName("dosStartupProgram");
    connect(dos_, &QPushButton::clicked, this, [this] { call(inputs_.onChangeDOSStartupProgram); });
    facts->addWidget(dos_, 0, Qt::AlignLeft);
    disclosure->addWidget(moreContent_);
    column->addLayout(disclosure);
    // Animating the maximum height lets the layout move everything below along with the fold-out
    // on each step.
    moreAnimation_ = new QPropertyAnimation(moreContent_, "maximumHeight", this);
    moreAnimation_->setDuration(moreOptionsAnimationMilliseconds);
    moreAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // Without this last step an opened fold-out would stay capped at the animation's final height,
    // and a closed one would stay in the layout as a visible widget of height 0.
    connect(moreAnimation_, &QPropertyAnimation::finished, this, [this] { applyMoreOptions(false); });

    // 10. Delete.
    divider_ = archive_divider(content);
    column->addWidget(divider_);
    delete_ = new QPushButton(QStringLiteral("删除本地副本"), content);
    delete_->setObjectName("deleteLocal");
    const QColor red = archive_style::color(ArchiveColor::red, this);
    delete_->setIcon(archive_style::symbolIcon("trash", red, 16));
    // Limited to the enabled state, so that a disabled button falls back to its usual grey text
    // and does not stay red.
    delete_->setStyleSheet(QStringLiteral("QPushButton:enabled { color: %1; }").arg(red.name()));
    connect(delete_, &QPushButton::clicked, this, [this] { call(inputs_.onDeleteLocal); });
    column->addWidget(delete_);
    // Takes up spare height, so the sections stay together at the top of a tall panel.
    column->addStretch(1);

    // Brings the new widgets in line with the defaults: the fold-out is closed, and the mapping,
    // DOS and delete controls are hidden because the default inputs have no callbacks for them.
    applyMoreOptions(false);
    refreshContent();
}

GameInspectorView::~GameInspectorView() = default;

// Replaces the whole set, so a callback missing from the new inputs takes its optional control
// away even if the last set had one. The fold-out stays as it is.
void GameInspectorView::setInputs(GameInspectorInputs inputs) {
    inputs_ = std::move(inputs);
    refreshContent();
}

// An empty callback is skipped. This matters for play and the star, which stay visible without
// one.
void GameInspectorView::call(const std::function<void()>& action) const {
    // Copied: the action may rebuild the browser and with it these inputs.
    if (auto copy = action) copy();
}

// The model works on copies and lasts for this call alone, so a change to inputs_ shows only after
// another refresh. No locale is passed, which leaves the model's empty default.
void GameInspectorView::refreshContent() {
    const GameInspectorModel model(inputs_.game, inputs_.controllerStatus, inputs_.isBusy, inputs_.now);

    cover_->setCover({inputs_.game, inputs_.serverURL, inputs_.accessToken});
    title_->setText(QString::fromStdString(model.title()));
    favorite_->setIcon(archive_style::symbolIcon(model.favoriteSymbol(),
                                                 archive_style::color(model.favoriteColor(), this), 20));
    favorite_->setToolTip(QString::fromStdString(model.favoriteHelp()));
    favorite_->setEnabled(model.isFavoriteEnabled());
    // Keeps the symbol's name readable on the button, as the finished icon does not give it back.
    favorite_->setProperty("symbol", qs(model.favoriteSymbol()));

    platform_->setText(QString::fromStdString(model.platformTitle()));
    const auto region = model.regionText();
    region_->setText(region ? QString::fromStdString(*region) : QString());
    // Hidden and not just emptied, so the layout also drops the spacing around it.
    region_->setVisible(region.has_value());
    statusTag_->setContent(model.statusTagText(), archive_style::color(model.statusTagColor(), this));

    play_->setText(QString::fromStdString(model.playTitle()));
    play_->setEnabled(model.isPlayEnabled());

    const auto rows = model.gameStateRows();
    // Stops at the shorter of the two lists, so neither is read past its end if their lengths ever
    // differ.
    for (std::size_t i = 0; i < rows.size() && i < gameStateRows_.size(); ++i) gameStateRows_[i]->set(rows[i]);
    runtimeRow_->set(model.runtimeRow());
    controllerRow_->set(model.controllerRow());
    // The cast is needed because std::function converts to bool only explicitly.
    mapping_->setVisible(static_cast<bool>(inputs_.onControllerMapping));

    format_->setText(QString::fromStdString(model.format()));
    size_->setText(QString::fromStdString(model.sizeText()));
    const std::string romSet = model.romSetText();
    romSet_->setText(QString::fromStdString(romSet));
    romSetRow_->setVisible(!romSet.empty());
    dos_->setVisible(static_cast<bool>(inputs_.onChangeDOSStartupProgram));

    // The callback decides whether the button and its divider exist on screen, the busy flag only
    // whether the button can be pressed. While busy it stays visible but disabled.
    const bool deletes = static_cast<bool>(inputs_.onDeleteLocal);
    divider_->setVisible(deletes);
    delete_->setVisible(deletes);
    delete_->setEnabled(model.isDeleteEnabled());
}

// A running animation must stop first, or its next step would put a height limit back on the
// fold-out.
void GameInspectorView::setShowsMoreOptions(bool shows) {
    showsMoreOptions_ = shows;
    moreAnimation_->stop();
    applyMoreOptions(false);
}

// The flag changes before the call because applyMoreOptions reads its target from it.
void GameInspectorView::toggleMoreOptions() {
    showsMoreOptions_ = !showsMoreOptions_;
    applyMoreOptions(true);
}

// The arrow shows the target at once, even while the height is still moving. The branch without
// animation also ends every finished animation: it hides or shows the content and lifts the height
// limit.
void GameInspectorView::applyMoreOptions(bool animated) {
    moreHeader_->setArrowType(showsMoreOptions_ ? Qt::DownArrow : Qt::RightArrow);
    if (!animated) {
        moreContent_->setVisible(showsMoreOptions_);
        moreContent_->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    // Eases from the height it has now, so a second press mid-way turns back smoothly.
    const int from = moreContent_->isVisible() ? moreContent_->height() : 0;
    // The limit is set before the content is shown, so an opening fold-out does not flash at full
    // height first.
    moreContent_->setMaximumHeight(from);
    moreContent_->setVisible(true);
    // Stopping part-way does not emit finished(), so the final state is not applied before the new
    // run begins.
    moreAnimation_->stop();
    moreAnimation_->setStartValue(from);
    // sizeHint() comes from the content's layout and is not reduced by the limit set above. With a
    // natural height of 120, opening runs from 0 to 120, and a press when it has reached 50 runs
    // from 50 back to 0.
    moreAnimation_->setEndValue(showsMoreOptions_ ? moreContent_->sizeHint().height() : 0);
    moreAnimation_->start();
}

} // namespace vestari
