/*
 * Shows the candidates as rows with a checkmark and passes the chosen path to its owner. The model
 * holds the selection; the widgets are thrown away and built again from it whenever the candidates
 * are loaded, which happens on show. A click on a row writes the model and then only refreshes the
 * checkmarks and the start button. A path leaves through onSelect_, either from the start button
 * or straight from the file picker, while the ways of cancelling meet in reject(). None of these
 * closes the dialog.
 */
#include "views/launch-sheets/DOSStartupProgramSheet.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/store/ROMLibraryStore.h"
#include "views/archive/ArchiveStyle.h"

namespace vestari {

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a title or path that looks
// like markup would be rendered instead of shown.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// A style sheet, not the palette: a list's row widgets are drawn with the list's text colour whatever palette
// they were given.
void paint_text(QLabel& label, ArchiveColor color) {
    // HexArgb writes #AARRGGBB, so a partly transparent colour keeps its alpha in the style sheet.
    label.setStyleSheet(QStringLiteral("color: %1;").arg(archive_style::color(color, &label).name(QColor::HexArgb)));
}

// The symbol's name is also kept as a property, since it cannot be read back from the pixmap. The
// parent supplies both the colour context and the pixel ratio.
QLabel* symbol_label(std::string_view symbol, ArchiveColor color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
    label->setFixedSize(size, size);
    label->setPixmap(archive_style::symbolPixmap(symbol, archive_style::color(color, parent), size,
                                                 parent->devicePixelRatioF()));
    return label;
}

} // namespace

// onCancel may be empty, because it is tested before use. onSelect is called without a test and
// must hold a callable.
DOSStartupProgramSheet::DOSStartupProgramSheet(ROMLibraryStore& library, const ROMItem& item,
                                               std::function<void()> onCancel,
                                               std::function<void(const std::string&)> onSelect, QWidget* parent)
    : QDialog(parent), library_(library), model_(item), onCancel_(std::move(onCancel)), onSelect_(std::move(onSelect)) {
    setObjectName("DOSStartupProgramSheet");
    setWindowTitle("选择 DOS 启动程序");
    setWindowModality(Qt::WindowModal);
    // The default picker, which setFilePicker can replace. It blocks in exec() and returns nothing
    // when the dialog is cancelled.
    picker_ = [this](const std::filesystem::path& workspace) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(this, "选择 DOS 启动程序", q(workspace.string()));
        dialog.setObjectName("DOSStartupProgramPicker");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter("DOS programs (*.exe *.com *.bat *.EXE *.COM *.BAT)");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };
    rebuild();
}

// Reloads on each show event, not just the first. The merge drops duplicates, so a repeat does not
// lengthen the list.
void DOSStartupProgramSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    loadWorkspaceCandidates();
}

void DOSStartupProgramSheet::keyPressEvent(QKeyEvent* event) {
    // Return is 启动 wherever the focus is; the rows are rebuilt, so no default button is relied on.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Keypad Enter carries KeypadModifier, which is why that bit is masked out above; with
        // Ctrl, Shift or Alt the key goes on to QDialog. The event is consumed even while the
        // button is disabled, so a plain Return does not reach the dialog's own default-button
        // handling.
        event->accept();
        if (start_ && start_->isEnabled()) start_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog's Escape handling and its close event both call this virtual method. The base version is
// not called, so the dialog is not hidden and no result is set.
void DOSStartupProgramSheet::reject() {
    // Escape and the window's close button are "取消": the owner decides whether the sheet goes.
    if (onCancel_) onCancel_();
}

// A full rebuild is needed because the first candidates to arrive replace the empty state with a
// list and change the window's height.
void DOSStartupProgramSheet::loadWorkspaceCandidates() {
    model_.loadWorkspaceCandidates(library_.discoveredDOSStartupCandidates(model_.item().id));
    rebuild();
}

// The chosen file goes straight to the owner, without becoming the model's selection or waiting
// for the start button. A cancelled picker, a missing workspace or a file outside the workspace
// ends the call with nothing reported.
void DOSStartupProgramSheet::browseForStartupProgram() {
    const auto workspace = existingWorkspace();
    if (!workspace || !picker_) return;
    const auto chosen = picker_(*workspace);
    if (!chosen) return;
    if (auto relative = DOSStartupProgramModel::workspaceRelativePath(*workspace, *chosen)) onSelect_(*relative);
}

std::optional<std::filesystem::path> DOSStartupProgramSheet::existingWorkspace() const {
    // An open panel given a folder that is not there starts in the process's working folder instead.
    auto workspace = library_.dosWorkspaceURL(model_.item().id);
    // The error_code overload makes a missing or unreadable path count as no directory instead of
    // throwing.
    std::error_code error;
    if (!workspace || !std::filesystem::is_directory(*workspace, error)) return std::nullopt;
    return workspace;
}

// Destroys each child widget of the dialog, so it must not run from a signal of one of them: the
// sender would be deleted during its own call. The row and button handlers therefore use
// refreshSelection().
void DOSStartupProgramSheet::rebuild() {
    // A widget accepts a new layout only once the old one is gone. Deleting a layout leaves its
    // widgets alive, so they are deleted separately; direct children are enough, as each takes its
    // own children along.
    delete layout();
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    const auto& candidates = model_.availableCandidates();
    // The window cannot be resized by the user: 430 high with the empty state, 560 with a list.
    setFixedSize(620, candidates.empty() ? 430 : 560);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(18);
    column->setContentsMargins(22, 22, 22, 22);
    auto* headingRow = new QHBoxLayout();
    headingRow->setSpacing(8);
    auto* heading = plainLabel("选择 DOS 启动程序", this);
    heading->setObjectName("DOSHeading");
    heading->setFont(archive_style::font(ArchiveTextStyle::title3, QFont::DemiBold));
    auto* terminal = symbol_label("terminal", ArchiveColor::primary, 20, this);
    terminal->setObjectName("DOSHeadingSymbol");
    headingRow->addWidget(terminal);
    headingRow->addWidget(heading);
    headingRow->addStretch(1);
    column->addLayout(headingRow);
    auto* title = plainLabel(q(model_.item().title), this);
    title->setObjectName("DOSGameTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* notice = plainLabel("此游戏没有经过确认的启动入口。请选择游戏本体，不要选择安装、配置或卸载程序。", this);
    notice->setWordWrap(true);
    notice->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(notice);

    // Just one of these two is set again below. refreshSelection() uses list_ to tell whether
    // there are rows.
    list_ = nullptr;
    emptyState_ = nullptr;
    if (!candidates.empty()) {
        list_ = new QListWidget(this);
        list_->setObjectName("DOSCandidateList");
        list_->setMinimumHeight(240);
        const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        for (const auto& candidate : candidates) {
            auto* entry = new QListWidgetItem(list_);
            // The path stored here identifies the row; the click handler and refreshSelection()
            // both read it back. The item has no text of its own, because the row widget draws
            // everything.
            entry->setData(Qt::UserRole, q(candidate.path));
            auto* row = new QWidget(list_);
            auto* rowLayout = new QHBoxLayout(row);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(3);
            auto* path = plainLabel(q(candidate.path), row);
            path->setFont(mono);
            auto* kind = plainLabel(q(DOSStartupProgramModel::candidateKindLabel(candidate.kind)), row);
            kind->setObjectName("CandidateKind");
            kind->setFont(archive_style::font(ArchiveTextStyle::caption));
            // Orange is the row's only warning against an installer or utility.
            paint_text(*kind, DOSStartupProgramModel::isUtilityPath(candidate.path, candidate.kind)
                                  ? ArchiveColor::orange
                                  : ArchiveColor::secondary);
            texts->addWidget(path);
            texts->addWidget(kind);
            rowLayout->addLayout(texts, 1);
            // Each row gets a checkmark, and refreshSelection() decides which one is visible.
            auto* mark = symbol_label("checkmark.circle.fill", ArchiveColor::green, 18, row);
            mark->setObjectName("CandidateCheckmark");
            rowLayout->addWidget(mark);
            // An item does not take its size from the widget placed on it, so the hint is copied
            // over. This happens before the marks are hidden, and the rows keep their height when
            // the selection moves.
            entry->setSizeHint(row->sizeHint());
            list_->setItemWidget(entry, row);
        }
        // The choice is written to the model first, because refreshSelection() reads it from there
        // and not from the list's current row.
        connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* entry) {
            model_.select(entry->data(Qt::UserRole).toString().toStdString());
            refreshSelection();
        });
        column->addWidget(list_, 1);
    } else {
        emptyState_ = new QWidget(this);
        emptyState_->setObjectName("DOSEmptyState");
        emptyState_->setMinimumHeight(220);
        auto* empty = new QVBoxLayout(emptyState_);
        empty->addStretch(1);
        auto* emptyTitle = plainLabel("没有可用启动程序", emptyState_);
        emptyTitle->setAlignment(Qt::AlignCenter);
        emptyTitle->setFont(bold);
        auto* description = plainLabel("Bramblecast manifest 未返回存在于归档中的 BAT、COM 或 EXE 候选项。", emptyState_);
        description->setAlignment(Qt::AlignCenter);
        description->setWordWrap(true);
        description->setForegroundRole(QPalette::PlaceholderText);
        empty->addWidget(emptyTitle);
        empty->addWidget(description);
        empty->addStretch(1);
        column->addWidget(emptyState_, 1);
    }

    // Without hints the whole block is left out, so no empty heading remains.
    const auto hints = model_.keyHintLines();
    if (!hints.empty()) {
        auto* box = new QWidget(this);
        box->setObjectName("DOSKeyHints");
        auto* hintLayout = new QVBoxLayout(box);
        hintLayout->setContentsMargins(0, 0, 0, 0);
        hintLayout->setSpacing(4);
        auto* hintHeading = plainLabel("按键提示", box);
        QFont small = hintHeading->font();
        // Scaled from the label's own font, so it follows the system size: 10 points become 8.5.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        small.setWeight(QFont::DemiBold);
        hintHeading->setFont(small);
        hintLayout->addWidget(hintHeading);
        for (const auto& line : hints) {
            auto* hint = plainLabel(q(line), box);
            hint->setObjectName("DOSKeyHint");
            hint->setForegroundRole(QPalette::PlaceholderText);
            hintLayout->addWidget(hint);
        }
        column->addWidget(box);
    }

    auto* buttons = new QHBoxLayout();
    auto* browse = new QPushButton("浏览…", this);
    browse->setObjectName("DOSBrowseButton");
    // Push buttons in a dialog are auto-default and take over the default role when focused.
    // Turning this off here and on the cancel button leaves that role with the start button.
    browse->setAutoDefault(false);
    // Checked once per rebuild. browseForStartupProgram() checks again, because the folder can
    // disappear in between.
    browse->setEnabled(existingWorkspace().has_value());
    connect(browse, &QPushButton::clicked, this, [this] { browseForStartupProgram(); });
    buttons->addWidget(browse);
    buttons->addStretch(1);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("DOSCancelButton");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel);
    start_ = new QPushButton("启动", this);
    start_->setObjectName("DOSStartButton");
    start_->setDefault(true);
    connect(start_, &QPushButton::clicked, this, [this] {
        // The path may be one the list does not show, such as a profile's entry file.
        if (const auto& path = model_.selectedPath()) onSelect_(*path);
    });
    buttons->addWidget(start_);
    column->addLayout(buttons);
    // Must come last: it needs start_ and the finished rows.
    refreshSelection();
}

// Brings the button and the checkmarks in line with the model without rebuilding. start_ must
// exist. If the selected path equals no row's path, no mark is shown, yet the start button stays
// enabled.
void DOSStartupProgramSheet::refreshSelection() {
    start_->setEnabled(model_.selectedPath().has_value());
    if (!list_) return;
    for (int row = 0; row < list_->count(); ++row) {
        auto* entry = list_->item(row);
        const bool selected = model_.selectedPath() && entry->data(Qt::UserRole).toString().toStdString() == *model_.selectedPath();
        if (auto* widget = list_->itemWidget(entry))
            if (auto* mark = widget->findChild<QLabel*>("CandidateCheckmark")) mark->setVisible(selected);
        // Moves the highlight to the selected row. This does not emit itemClicked, so it cannot
        // call the click handler again.
        if (selected) list_->setCurrentItem(entry);
    }
}

} // namespace vestari
