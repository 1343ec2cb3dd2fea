/*
 * Presents a check before a game starts: rows for runtime, content and controller, and a main
 * button that either launches or opens help. LaunchCheckModel works out the rows, the button's
 * title and its action from the game and the controller status. The constructor asks the model
 * once and builds every widget from the answers, so an open sheet does not follow later changes
 * and new state needs a new sheet. A press on the main button runs one of the two callbacks handed
 * in, while "取消" rejects the dialog.
 */
#include "views/archive/LaunchCheckSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchivePaneWidgets.h"

namespace vestari {

// The switch has no default branch, so compilers that check enum switches can point out a state
// added without a mark.
ArchiveMark LaunchCheckRow::mark(State state) {
    switch (state) {
    case State::ready: return {"checkmark.circle.fill", ArchiveColor::green};
    case State::preparation: return {"arrow.down.circle.fill", ArchiveColor::blue};
    case State::warning: return {"exclamationmark.triangle.fill", ArchiveColor::orange};
    case State::blocked: return {"xmark.octagon.fill", ArchiveColor::red};
    }
    // Reached only by a value outside the four states; it gives an empty symbol in the secondary
    // colour.
    return {};
}

LaunchCheckModel::LaunchCheckModel(ArchiveGame game, ExternalControllerStatus controllerStatus)
    : game_(std::move(game)), controllerStatus_(std::move(controllerStatus)) {}

// Each of the three tests adds one row whichever way it goes, so the sheet has three rows in a
// fixed order. Only the runtime can block. An uncached game that has its runtime and no controller
// gives ready, preparation and warning, and can still be launched.
std::vector<LaunchCheckRow> LaunchCheckModel::rows() const {
    using State = LaunchCheckRow::State;
    std::vector<LaunchCheckRow> rows;
    // The second test is reached only when the runtime is not available, so there a known console
    // means its runtime is absent, and no console means nothing fits the game.
    if (isRuntimeAvailable()) rows.push_back({"运行环境", std::string(runtimeName(console())), State::ready});
    else if (console()) rows.push_back({"运行环境", "运行环境不可用", State::blocked});
    else rows.push_back({"运行环境", "没有兼容的运行环境", State::blocked});
    if (game_.isCached()) rows.push_back({"游戏内容", "本地内容完整", State::ready});
    else rows.push_back({"游戏内容", "需要下载并校验", State::preparation});
    if (controllerStatus_.isConnected) rows.push_back({"控制器", controllerStatus_.name, State::ready});
    else rows.push_back({"控制器", "键盘可用，未连接控制器", State::warning});
    return rows;
}

// Content and controller have no say here: a game still to be downloaded gets the launch action
// too.
LaunchCheckModel::PrimaryAction LaunchCheckModel::primaryAction() const {
    return isRuntimeAvailable() ? PrimaryAction::launch : PrimaryAction::showRuntimeHelp;
}

// Derived from primaryAction(), so the label cannot promise something other than what the click
// does. For a launch it is the same text as on the inspector's play button.
std::string LaunchCheckModel::primaryTitle() const {
    return primaryAction() == PrimaryAction::launch ? game_.primaryActionTitle() : "查看运行环境帮助";
}

namespace {

// The rows' outline: 1 pt, radius 8, the secondary colour at 22 %; no fill.
class RowsFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The pen is centred on its path, so the outline is moved in by half its width. For a frame
    // 400 wide it runs from 0.5 to 399.5 and fills the first and last pixel columns; on the bare
    // edge half of the line would be cut off.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor stroke = archive_style::color(ArchiveColor::secondary, this);
        stroke.setAlphaF(0.22f);
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// The size is in logical pixels, for the drawing and the label's box alike; the parent's pixel
// ratio is passed on so the symbol can be drawn sharply on a dense screen.
QLabel* symbolLabel(std::string_view symbol, ArchiveColor color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(archive_style::symbolPixmap(symbol, archive_style::color(color, parent), size,
                                                 parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// The 13 above and below is the row's own margin because the frame's layout has no spacing, which
// lets the dividers sit directly between rows. The side margins are 0 since the frame already
// insets by 14.
QWidget* rowWidget(const LaunchCheckRow& row, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName("checkRow");
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 13, 0, 13);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QLabel(QString::fromStdString(row.title), widget);
    title->setObjectName("title");
    title->setFont(archive_style::font(ArchiveTextStyle::callout, QFont::Medium));
    auto* detail = new QLabel(QString::fromStdString(row.detail), widget);
    detail->setObjectName("detail");
    // The detail can be a controller's name, so it is shown as plain text; otherwise the label
    // might read angle brackets in it as markup.
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(archive_style::font(ArchiveTextStyle::caption));
    QPalette palette = detail->palette();
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::secondary, parent));
    detail->setPalette(palette);
    texts->addWidget(title);
    texts->addWidget(detail);
    line->addLayout(texts);
    // Pushes the mark to the right edge, so the marks line up however long the texts are.
    line->addStretch(1);
    const ArchiveMark mark = LaunchCheckRow::mark(row.state);
    QLabel* markLabel = symbolLabel(mark.symbol, mark.color, 18, widget);
    markLabel->setObjectName("mark");
    markLabel->setProperty("symbol", QString::fromUtf8(mark.symbol.data(), qsizetype(mark.symbol.size())));
    line->addWidget(markLabel, 0, Qt::AlignVCenter);
    return widget;
}

} // namespace

LaunchCheckSheet::LaunchCheckSheet(ArchiveGame game, ExternalControllerStatus controllerStatus,
                                         std::function<void()> onShowRuntimeHelp, std::function<void()> onLaunch,
                                         QWidget* parent)
    : QDialog(parent), game_(std::move(game)), controllerStatus_(std::move(controllerStatus)),
      onShowRuntimeHelp_(std::move(onShowRuntimeHelp)), onLaunch_(std::move(onLaunch)) {
    setObjectName("LaunchCheckSheet");
    // Blocks the parent window while the sheet is open, but not the application's unrelated
    // windows.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    // Built from the members because the parameters have already been moved from.
    const LaunchCheckModel model(game_, controllerStatus_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(20);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(symbolLabel("checkmark.shield", ArchiveColor::primary, 18, this));
    auto* headingText = new QLabel(QStringLiteral("启动检查"), this);
    headingText->setFont(archive_style::font(ArchiveTextStyle::title3, QFont::DemiBold));
    heading->addWidget(headingText);
    heading->addStretch(1);
    column->addLayout(heading);

    auto* frame = new RowsFrame(this);
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(14, 0, 14, 0);
    rows->setSpacing(0);
    bool first = true;
    for (const LaunchCheckRow& row : model.rows()) {
        // A divider goes before every row but the first, so three rows get two dividers and none
        // touches the outline.
        if (!first) rows->addWidget(archive_divider(frame));
        first = false;
        rows->addWidget(rowWidget(row, frame));
    }
    column->addWidget(frame);

    auto* note = new QHBoxLayout;
    note->setSpacing(6);
    note->addWidget(symbolLabel("info.circle", ArchiveColor::secondary, 12, this), 0, Qt::AlignTop);
    auto* noteText = new QLabel(QStringLiteral("现有启动流程会校验 BIOS、固件和游戏专用依赖。"), this);
    noteText->setWordWrap(true);
    noteText->setFont(archive_style::font(ArchiveTextStyle::caption));
    QPalette palette = noteText->palette();
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::secondary, this));
    noteText->setPalette(palette);
    note->addWidget(noteText, 1);
    column->addLayout(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName("cancel");
    // Return stays with the primary button even while "取消" has the focus.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    primary_ = new QPushButton(QString::fromStdString(model.primaryTitle()), this);
    primary_->setObjectName("primary");
    primary_->setDefault(true);
    archive_make_prominent(*primary_);
    // Settled now and captured by value, since the model is a local that no longer exists when the
    // click arrives.
    const bool launches = model.primaryAction() == LaunchCheckModel::PrimaryAction::launch;
    // The chosen callback is copied into a local before it runs, so it stays alive even if the
    // action destroys the sheet and its members. An empty one is skipped.
    connect(primary_, &QPushButton::clicked, this, [this, launches] {
        // The presenter closes the sheet from the action; the sheet itself stays open.
        if (auto action = launches ? onLaunch_ : onShowRuntimeHelp_) action();
    });
    buttons->addWidget(primary_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);
}

} // namespace vestari
