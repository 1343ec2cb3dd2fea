/*
 * Small controls built from checkable tool buttons, plus a label for short disk messages. The
 * mouse and drive pickers treat a click as a request: they undo the check mark Qt has just
 * changed, call the owner's callback and wait for setGameMode() or setValues() to show the
 * outcome. SegmentedPicker instead moves its selection at once and then reports it. The setters
 * change check marks without running the callbacks, because those hang on clicked, which
 * setChecked() does not emit.
 */
#include "views/game-screen/PC98Controls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>


#include "views/archive/ArchiveStyle.h"
#include "views/game-screen/RuntimeControlsModel.h"

namespace vestari {

QIcon symbol_icon(const std::string& symbol) {
    // Our own glyphs, not the desktop's icon theme: a bare X server has none, and a theme lacks most of the
    // names. The grey reads on the dark workspace and on light sheets alike.
    return archive_style::symbolIcon(symbol, archive_style::color(ArchiveColor::gray), 16);
}

namespace {
// Makes one segment of a picker. The symbol name is also kept as a property, since a QIcon cannot
// be asked for it later; an empty symbol leaves a button with text alone.
QToolButton* segmentButton(const QString& text, const std::string& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    // The pickers set the check marks of all their segments themselves, so Qt must not add its own
    // exclusive grouping among siblings.
    button->setAutoExclusive(false);
    button->setProperty("symbol", QString::fromStdString(symbol));
    if (!symbol.empty()) {
        button->setIcon(symbol_icon(symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}
} // namespace

// Starts in UI mode until the owner calls setGameMode(). The callback gets false for UI and true
// for Game, and a click on the segment already chosen calls it as well.
PC98MouseModePicker::PC98MouseModePicker(bool compact, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    setObjectName("PC98MouseModePicker");
    setAccessibleName("Mouse");
    setToolTip(helpText);
    setFixedWidth(compact ? 132 : 174);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    ui_ = segmentButton("UI", "cursorarrow", this);
    game_ = segmentButton("Game", "gamecontroller", this);
    row->addWidget(ui_);
    row->addWidget(game_);
    // The caller's value decides; a click only asks.
    QObject::connect(ui_, &QToolButton::clicked, this, [this] {
        // Qt has already toggled the clicked button, so the stored mode is applied again before
        // asking. With UI active, a click on Game checks Game, this puts UI back, and Game stays
        // checked only once the owner calls setGameMode(true).
        setGameMode(isGameMode_);
        if (onChange_) onChange_(false);
    });
    QObject::connect(game_, &QToolButton::clicked, this, [this] {
        setGameMode(isGameMode_);
        if (onChange_) onChange_(true);
    });
    setGameMode(false);
}

void PC98MouseModePicker::setGameMode(bool isGameMode) {
    isGameMode_ = isGameMode;
    ui_->setChecked(!isGameMode);
    game_->setChecked(isGameMode);
}

PC98DiskControls::PC98DiskControls(std::function<void(std::int64_t)> onSelect,
                                   std::function<void(RemovableMediaDrive)> onDriveChange, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), onDriveChange_(std::move(onDriveChange)) {
    setObjectName("PC98DiskControls");
    setToolTip(helpText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    disk_ = new QToolButton(this);
    disk_->setObjectName("PC98DiskMenu");
    disk_->setAutoRaise(true);
    disk_->setPopupMode(QToolButton::InstantPopup);
    disk_->setIcon(symbol_icon("opticaldiscdrive"));
    disk_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disk_->setFixedWidth(156 + 28);
    // The menu stays for the life of the button; setValues() refills it rather than replacing it.
    disk_->setMenu(new QMenu(disk_));
    row->addWidget(disk_);
    auto* drives = new QWidget(this);
    drives->setAccessibleName("Drive");
    drives->setFixedWidth(112);
    auto* driveRow = new QHBoxLayout(drives);
    driveRow->setContentsMargins(0, 0, 0, 0);
    driveRow->setSpacing(0);
    fdd1_ = segmentButton("FDD1", {}, drives);
    fdd2_ = segmentButton("FDD2", {}, drives);
    driveRow->addWidget(fdd1_);
    driveRow->addWidget(fdd2_);
    row->addWidget(drives);
    for (auto drive : removable_media_drive::allCases()) {
        QToolButton* button = driveButton(drive);
        QObject::connect(button, &QToolButton::clicked, this, [this, drive, button] {
            // Must come before the callback: if the owner answers at once through setValues(),
            // flipping afterwards would undo that answer. With FDD1 active, a click on FDD2 checks
            // it, this line clears it, and setValues() with fdd2 then checks it and clears FDD1.
            button->setChecked(!button->isChecked()); // the session's answer decides
            if (onDriveChange_) onDriveChange_(drive);
        });
    }
}

// Shows the owner's current state and has to be called again after each change, as nothing here
// remembers the list. A selectedIndex that matches no item, such as -1, leaves every entry without
// a check mark.
void PC98DiskControls::setValues(const std::vector<ROMMediaItem>& mediaFiles, std::int64_t selectedIndex,
                                 RemovableMediaDrive targetDrive) {
    disk_->setText(QString::fromStdString(pc98_disk_menu_label(mediaFiles, selectedIndex)));
    QMenu* menu = disk_->menu();
    // Deletes the old actions together with their connections, so no entry can report an index
    // from the previous list.
    menu->clear();
    for (std::size_t i = 0; i < mediaFiles.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        const bool chosen = index == selectedIndex;
        QAction* action = menu->addAction(symbol_icon(chosen ? "checkmark" : "opticaldisc"),
                                          QString::fromStdString(mediaFiles[i].displayName()));
        action->setData(QString::fromStdString(mediaFiles[i].id()));
        // Keeps the symbol's name readable, as segmentButton() does for its buttons.
        action->setProperty("symbol", chosen ? "checkmark" : "opticaldisc");
        // Choosing the disk already in asks again.
        QObject::connect(action, &QAction::triggered, this, [this, index] {
            if (onSelect_) onSelect_(index);
        });
    }
    fdd1_->setChecked(targetDrive == RemovableMediaDrive::fdd1);
    fdd2_->setChecked(targetDrive == RemovableMediaDrive::fdd2);
}

PC98DiskHUD::PC98DiskHUD(QWidget* parent) : QLabel(parent) {
    setObjectName("PC98DiskHUD");
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    // The message lies over other content, so clicks pass through to what is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMaximumWidth(520);
    setStyleSheet("color: white; background: rgba(30,30,36,0.86); border-radius: 8px; padding: 10px 16px;"
                  "font-weight: 600;");
}

void PC98DiskHUD::setMessage(const std::string& message) {
    setText(QString::fromStdString(message));
    // Two lines at most.
    const QFontMetrics metrics(font());
    // The 20 is the style sheet's padding of 10 pixels above and below the text: a line spacing of
    // 17 allows 2 * 17 + 20 = 54. The limit is set before adjustSize() so that the new size
    // respects it.
    setMaximumHeight(metrics.lineSpacing() * 2 + 20);
    adjustSize();
}

// Nothing is selected until setSelected() is called or a segment is clicked.
SegmentedPicker::SegmentedPicker(const QString& title, const std::vector<QString>& labels, std::function<void(int)> onPick,
                                 QWidget* parent)
    : QWidget(parent), onPick_(std::move(onPick)) {
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* button = segmentButton(labels[i], {}, this);
        segments_.push_back(button);
        row->addWidget(button);
        const int index = static_cast<int>(i);
        QObject::connect(button, &QToolButton::clicked, this, [this, index] {
            // Clicking the selected segment makes Qt uncheck it; this checks it again, so a click
            // never leaves the picker without a selection. The callback runs then too, even though
            // the choice is the same.
            setSelected(index);
            if (onPick_) onPick_(index);
        });
    }
}

// Checks the one matching segment and clears the others; an index outside the list, such as -1,
// clears them all.
void SegmentedPicker::setSelected(int index) {
    for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setChecked(static_cast<int>(i) == index);
}

} // namespace vestari
