/*
 * Builds the toolbar's widgets once, then keeps them in step with the model. Clicks, typing and
 * menu choices go straight from the widgets to the model through the connections made in the
 * constructor. State comes back the other way in refresh(), which takes one ArchiveToolbarModel
 * snapshot and writes it to the widgets. The refreshing_ flag marks that second path, so focus
 * changes made by the code are not reported as the user's. The page header at the end stands
 * apart: its text is set at construction from what the caller passes.
 */
#include "views/archive/ArchiveToolbar.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The parent serves twice: it owns the button, and its palette decides the colour the symbol is
// drawn in.
QToolButton* iconButton(std::string_view symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(archive_style::symbolIcon(symbol, archive_style::color(ArchiveColor::primary, parent), 16));
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

// Only the width is ours; the height stays with the style and font.
QSize ArchiveSearchField::sizeHint() const {
    return {ArchiveToolbarModel::searchIdealWidth, QLineEdit::sizeHint().height()};
}

// The base class runs first, so the field has finished its own focus handling before the callback
// reaches the model. The callback may be unset.
void ArchiveSearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (onFocusChanged) onFocusChanged(true);
}

void ArchiveSearchField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The sort menu opening over the field does not take the user out of it.
    if (event->reason() != Qt::PopupFocusReason && onFocusChanged) onFocusChanged(false);
}

// The lambdas capture the model by reference, so it must outlive the toolbar. Passing this as the
// context drops the connections when the toolbar is destroyed.
ArchiveToolbar::ArchiveToolbar(ArchiveViewContext context, QWidget* parent) : ArchivePane(context, parent) {
    setObjectName("ArchiveToolbar");
    CuratedArchiveModel& model = context_.model;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);

    inspector_ = iconButton(ArchiveToolbarModel::inspectorSymbol, "ArchiveInspectorToggle", this);
    connect(inspector_, &QToolButton::clicked, this, [&model] { model.toggleInspector(); });
    row->addWidget(inspector_);
    row->addStretch(1);

    search_ = new ArchiveSearchField(this);
    search_->setObjectName("ArchiveSearchField");
    search_->setPlaceholderText(ArchiveToolbarModel::searchPlaceholder);
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(ArchiveToolbarModel::searchMinimumWidth);
    search_->setMaximumWidth(ArchiveToolbarModel::searchMaximumWidth);
    search_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // textEdited fires for the user's edits but not for setText(), so the text written by
    // refresh() does not come back to the model as a new search.
    connect(search_, &QLineEdit::textEdited, this, [&model](const QString& text) { model.setSearchText(text.toStdString()); });
    // Return reloads, whatever the field holds (an empty one too).
    connect(search_, &QLineEdit::returnPressed, this, [&model] { model.refresh(); });
    search_->onFocusChanged = [this, &model](bool focused) {
        if (!refreshing_ && model.state().isSearchFocused != focused) model.setSearchFocused(focused);
    };
    // The stretches around and on the field are 1, 2 and 1, so of 400 free pixels it takes about
    // 200. Once it reaches its maximum width, the spacers share the rest.
    row->addWidget(search_, 2);
    row->addStretch(1);

    layoutPicker_ = new QWidget(this);
    layoutPicker_->setObjectName("ArchiveLayoutPicker");
    layoutPicker_->setAccessibleName(ArchiveToolbarModel::layoutPickerTitle);
    layoutPicker_->setFixedWidth(ArchiveToolbarModel::layoutPickerWidth);
    auto* segment = new QHBoxLayout(layoutPicker_);
    segment->setContentsMargins(0, 0, 0, 0);
    segment->setSpacing(0);
    // A button group is exclusive by default, so checking one layout unchecks the other.
    auto* group = new QButtonGroup(layoutPicker_);
    for (ArchiveLayout layout : archive_layout::allCases()) {
        // fromUtf8() gets a bare pointer here and reads up to the terminating zero, so the raw
        // values and titles must be zero-terminated, as string literals are.
        auto* button = iconButton(archive_layout::systemImage(layout),
                                  "ArchiveLayout-" + QString::fromUtf8(archive_layout::rawValue(layout).data()),
                                  layoutPicker_);
        button->setCheckable(true);
        button->setToolTip(QString::fromUtf8(archive_layout::title(layout).data()));
        button->setAccessibleName(button->toolTip());
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        segment->addWidget(button);
        // clicked, unlike toggled, is not emitted by setChecked(), so refresh() can check a button
        // without setting the layout again.
        connect(button, &QToolButton::clicked, this, [&model, layout] { model.setLayout(layout); });
        (layout == ArchiveLayout::grid ? grid_ : list_) = button;
    }
    row->addWidget(layoutPicker_);

    sort_ = new QToolButton(this);
    sort_->setObjectName("ArchiveSortMenuButton");
    sort_->setAutoRaise(true);
    sort_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sort_->setIcon(archive_style::symbolIcon(ArchiveToolbarModel::sortSymbol,
                                             archive_style::color(ArchiveColor::primary, this), 14));
    sort_->setPopupMode(QToolButton::InstantPopup);
    sortMenu_ = new QMenu(ArchiveToolbarModel::sortPickerTitle, sort_);
    sortMenu_->setObjectName("ArchiveSortMenu");
    auto* orders = new QActionGroup(sortMenu_);
    for (ArchiveSortOrder order : archive_sort_order::allCases()) {
        QAction* action = sortMenu_->addAction(QString::fromUtf8(archive_sort_order::title(order).data()));
        action->setCheckable(true);
        // The order travels with the action as an int, which refresh() compares to find the one to
        // check.
        action->setData(static_cast<int>(order));
        orders->addAction(action);
        connect(action, &QAction::triggered, this, [&model, order] { model.setSortOrder(order); });
    }
    sort_->setMenu(sortMenu_);
    row->addWidget(sort_);

    refresh_ = iconButton(ArchiveToolbarModel::refreshSymbol, "ArchiveRefreshButton", this);
    refresh_->setToolTip(ArchiveToolbarModel::refreshHelp);
    refresh_->setAccessibleName(ArchiveToolbarModel::refreshHelp);
    connect(refresh_, &QToolButton::clicked, this, [&model] { model.refresh(); });
    row->addWidget(refresh_);

    connection_ = new QToolButton(this);
    connection_->setObjectName("ArchiveConnectionButton");
    connection_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connection_->setIconSize(QSize(8, 8));
    connect(connection_, &QToolButton::clicked, this, [&model] { model.openConnection(); });
    row->addWidget(connection_);
    // Must stay last, since refresh() uses every widget created above.
    refresh();
}

// Whatever is not grid maps to list, the same split the constructor uses when it stores the
// buttons.
QToolButton* ArchiveToolbar::layoutButton(ArchiveLayout layout) const {
    return layout == ArchiveLayout::grid ? grid_ : list_;
}

void ArchiveToolbar::refresh() {
    const ArchiveToolbarModel bar = ArchiveToolbarModel::make(context_.model);
    // Set before any widget is touched: setFocus() below can call the focus handler at once, and
    // hiding a focused button can move focus into the field.
    refreshing_ = true;
    inspector_->setVisible(bar.showsInspectorToggle);
    inspector_->setToolTip(qt(bar.inspectorToggleHelp));
    inspector_->setAccessibleName(qt(bar.inspectorToggleHelp));
    layoutPicker_->setVisible(bar.showsLayoutPicker);
    layoutButton(bar.layout)->setChecked(true);
    sort_->setVisible(bar.showsSortMenu);
    sort_->setText(qt(bar.sortTitle));
    for (QAction* action : sortMenu_->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(bar.sortOrder));
    const QString text = qt(bar.searchText);
    // setText() moves the cursor to the end, so equal text is left alone. Someone typing b into
    // "ac" keeps the cursor after the b.
    if (search_->text() != text) search_->setText(text);
    // Works one way: the model can call focus into the field, but a false value does not take it
    // out. Selecting everything lets the next key replace the old search.
    if (bar.isSearchFocused && !search_->hasFocus()) {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    }
    refresh_->setEnabled(bar.isRefreshEnabled);
    if (bar.connectionSymbol != shown_.connectionSymbol)
        connection_->setIcon(archive_style::symbolIcon(bar.connectionSymbol, archive_style::color(bar.connectionColor, this), 8));
    connection_->setText(qt(bar.connectionTitle));
    connection_->setToolTip(qt(bar.connectionHelp));
    // Kept until here because the icon check above needs the previous snapshot.
    shown_ = bar;
    refreshing_ = false;
}

ArchivePageHeader::ArchivePageHeader(const ArchivePageHeaderText& text, QWidget* parent) : QWidget(parent) {
    setObjectName("ArchivePageHeader");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    title_ = new QLabel(qt(text.title), this);
    title_->setObjectName("ArchivePageTitle");
    // Plain text keeps a title that contains tags from being rendered as rich text.
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = archive_style::font(ArchiveTextStyle::body, QFont::DemiBold);
    // Replaces the point size of the body style, leaving its family and the weight asked for.
    titleFont.setPixelSize(30);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(qt(text.subtitle), this);
    subtitle_->setObjectName("ArchivePageSubtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(archive_style::font(ArchiveTextStyle::callout));
    QPalette palette = subtitle_->palette();
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::secondary, this));
    subtitle_->setPalette(palette);
    column->addWidget(title_);
    column->addWidget(subtitle_);
}

} // namespace vestari
