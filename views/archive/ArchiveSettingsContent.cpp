/*
 * Builds the settings pane as three sections in one column and keeps its widgets in step with the
 * stored settings. The constructor creates the widgets through the three group functions, and
 * refresh() then fills them from pane_, which supplies the texts, button states and picker
 * choices. User input goes the other way: a click or a choice calls an action or setter from
 * pane_, which changes the shared model or its settings. The group functions must run before the
 * first refresh(), because it uses the label pointers without testing them.
 */
#include "views/archive/ArchiveSettingsContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "views/archive/ArchivePaneWidgets.h"
#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QLabel* secondary_label(QWidget* parent, ArchiveTextStyle style = ArchiveTextStyle::body) {
    return archive_label({}, style, QFont::Normal, ArchiveColor::secondary, parent);
}

// Rows that pair a title with a value.
class LabeledRows {
public:
    // The grid is made without a parent; the caller hands it over by adding layout() to the
    // group's column. The titles become children of content.
    explicit LabeledRows(QWidget* content) : grid_(new QGridLayout) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(10);
        // Column 2 stays empty and takes the spare width, which keeps each value close to its
        // title.
        grid_->setColumnStretch(2, 1);
        // The same title column in every group, so the values line up down the pane.
        grid_->setColumnMinimumWidth(0, 96);
        content_ = content;
    }
    QGridLayout* layout() const { return grid_; }
    void add(const char* title, QWidget* value) {
        grid_->addWidget(value, addTitle(title), 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    void add(const char* title, QLayout* value) {
        grid_->addLayout(value, addTitle(title), 1, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    // Returns the row the title went into and moves on to the next: the first call fills row 0,
    // returns 0 and leaves row_ at 1, so add() puts the value beside its title.
    int addTitle(const char* title) {
        grid_->addWidget(new QLabel(QString::fromUtf8(title), content_), row_, 0, Qt::AlignLeft | Qt::AlignVCenter);
        return row_++;
    }

    QGridLayout* grid_;
    QWidget* content_;
    int row_ = 0;
};

QVBoxLayout* group_column(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return layout;
}

// A row of buttons, each calling the action the pane's model gives it when clicked.
template <class Read>
QHBoxLayout* button_row(QWidget* parent, const std::vector<ArchiveSettingsButton>& buttons, Read read,
                        std::vector<QPushButton*>* kept = nullptr) {
    // Titles, icons and the number of buttons are fixed here from the list passed in. Later
    // changes in the model show only through the enabled state and the action looked up at click
    // time.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(QString::fromStdString(buttons[i].title), parent);
        archive_style::padButton(*button);
        if (!buttons[i].symbol.empty())
            button->setIcon(archive_style::symbolIcon(buttons[i].symbol,
                                                      archive_style::color(ArchiveColor::primary, parent)));
        button->setEnabled(buttons[i].isEnabled);
        // The list is read again at each click, so a button whose entry the model has disabled
        // since the last refresh() does nothing. The connection ends when parent is destroyed.
        QObject::connect(button, &QPushButton::clicked, parent, [read, i] {
            const auto current = read();
            if (i < current.size() && current[i].isEnabled && current[i].action) current[i].action();
        });
        row->addWidget(button);
        // Kept in list order, since refresh() matches these pointers to the model's buttons by
        // index.
        if (kept) kept->push_back(button);
    }
    row->addStretch(1);
    return row;
}

} // namespace

ArchiveSettingsContent::ArchiveSettingsContent(ArchiveViewContext context, QWidget* parent)
    : ArchivePane(context, parent), pane_(context.model) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setObjectName("SettingsColumn");
    // 760 points with the page's padding of 30 on each side. Aligned by its place at the leading edge, not by
    // an alignment flag: a flag would hold the column at its size hint instead of widening it into the pane.
    column->setMaximumWidth(700);
    // Stretch 1 against 0 gives the width to the column until it reaches its maximum: in a pane
    // 900 wide it stops at 700 and the empty stretch takes the rest.
    outer->addWidget(column, 1);
    outer->addStretch(0);
    auto* layout = archive_pane_layout(column, 26);
    layout->addWidget(new ArchiveSettingsSection("Bramblecast", "network", serverGroup(), column));
    layout->addWidget(new ArchiveSettingsSection("存储", "externaldrive", storageGroup(), column));
    layout->addWidget(new ArchiveSettingsSection("显示与输入", "display", displayGroup(), column));
    layout->addStretch(1);
    // Another view may write the same settings; the main window's own changes come through refresh().
    settingsChanged_ = context.model.settings().changed.connect([this](const std::string&) { refresh(); });
    // The value labels were created empty, so this call gives them their first text.
    refresh();
}

QWidget* ArchiveSettingsContent::serverGroup() {
    auto* content = new QWidget(this);
    auto* layout = group_column(content);
    LabeledRows rows(content);
    server_ = secondary_label(content);
    server_->setObjectName("ServerValue");
    server_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows.add("服务器", server_);
    connection_ = new ArchiveSymbolLabel(ArchiveTextStyle::body, QFont::Normal, content);
    connection_->setObjectName("ConnectionStatus");
    rows.add("状态", connection_);
    layout->addLayout(rows.layout());
    // These buttons are kept in serverButtons_ because the second one turns off while the catalog
    // loads, and refresh() has to show that.
    layout->addLayout(button_row(content, pane_.serverButtons(), [this] { return pane_.serverButtons(); },
                                 &serverButtons_));
    return content;
}

QWidget* ArchiveSettingsContent::storageGroup() {
    auto* content = new QWidget(this);
    auto* layout = group_column(content);
    LabeledRows rows(content);
    cache_ = secondary_label(content);
    cache_->setObjectName("LocalCacheValue");
    rows.add("本地缓存", cache_);
    space_ = secondary_label(content);
    space_->setObjectName("AvailableSpaceValue");
    rows.add("可用空间", space_);
    layout->addLayout(rows.layout());
    // Both storage buttons are enabled in every state of the model, so no pointers are kept for
    // refresh().
    layout->addLayout(button_row(content, pane_.storageButtons(), [this] { return pane_.storageButtons(); }));
    return content;
}

QWidget* ArchiveSettingsContent::displayGroup() {
    auto* content = new QWidget(this);
    auto* layout = group_column(content);

    // Two sets of rows are needed because the mapping button sits between the controller's row and
    // the pickers.
    LabeledRows top(content);
    controller_ = new ArchiveSymbolLabel(ArchiveTextStyle::body, QFont::Normal, content);
    controller_->setObjectName("ControllerStatus");
    top.add("控制器", controller_);
    layout->addLayout(top.layout());
    // button_row() works on lists, so the single button is wrapped in one, both for building and
    // for the lookup at index 0 on a click.
    layout->addLayout(button_row(content, {pane_.controllerMappingButton()},
                                 [this] { return std::vector{pane_.controllerMappingButton()}; }));

    LabeledRows rows(content);
    // The order of this list ties everything together: position i here is position i in pickers_
    // and the row number that pane_.choose() expects.
    const auto pickers = pane_.pickers();
    for (std::size_t i = 0; i < pickers.size(); ++i) {
        auto* picker = new QComboBox(content);
        picker->setObjectName("SettingsPicker");
        picker->setAccessibleName(QString::fromStdString(pickers[i].title));
        picker->setFixedWidth(ArchiveSettingsContentModel::pickerWidth);
        for (const std::string& choice : pickers[i].choices) picker->addItem(QString::fromStdString(choice));
        // activated reports choices made by the user, not index changes made by refresh(). The
        // test for a negative index comes before the cast, which would turn -1 into a huge number.
        // The refresh() afterwards shows the stored value and updates the tag.
        QObject::connect(picker, &QComboBox::activated, this, [this, i](int choice) {
            if (choice >= 0) pane_.choose(i, static_cast<std::size_t>(choice));
            refresh();
        });
        pickers_.push_back(picker);
        // tag_ holds one tag, so this relies on a single row having hasTag set. refresh() shows or
        // hides it as the choice changes.
        if (pickers[i].hasTag) {
            auto* value = new QHBoxLayout;
            value->setSpacing(8);
            value->addWidget(picker);
            tag_ = new ArchiveStatusTag(ArchiveSettingsContentModel::tagText,
                                           archive_style::color(ArchiveColor::red, this), content,
                                           ArchiveStatusTag::Look::text);
            tag_->setObjectName("TestTag");
            value->addWidget(tag_);
            rows.add(pickers[i].title.c_str(), value);
        } else {
            rows.add(pickers[i].title.c_str(), picker);
        }
    }
    fullscreen_ = new QCheckBox(ArchiveSettingsContentModel::dosBoxSwitchTitle, content);
    fullscreen_->setObjectName("DOSBoxFullscreen");
    // toggled also fires when code changes the box, which is why refresh() blocks its signals.
    QObject::connect(fullscreen_, &QCheckBox::toggled, this,
                     [this](bool on) { pane_.setDOSBoxLaunchesFullscreen(on); });
    rows.add(ArchiveSettingsContentModel::dosBoxRowTitle, fullscreen_);
    layout->addLayout(rows.layout());

    for (std::string_view note : ArchiveSettingsContentModel::notes()) {
        auto* label = secondary_label(content, ArchiveTextStyle::callout);
        label->setObjectName("SettingsNote");
        label->setWordWrap(true);
        label->setText(qs(note));
        layout->addWidget(label);
    }
    return content;
}

void ArchiveSettingsContent::showEvent(QShowEvent* event) {
    ArchivePane::showEvent(event);
    refresh();
}

// Reads every value afresh from pane_ and writes none back, so it can run at any time after
// construction, also in answer to a change this pane made itself.
void ArchiveSettingsContent::refresh() {
    server_->setText(QString::fromStdString(pane_.serverText()));
    const ArchiveSymbolText status = pane_.connectionStatus();
    connection_->setContent(status.symbol, status.text, status.color);
    const auto serverButtons = pane_.serverButtons();
    // Bounded by both lengths, so a model list shorter than the row of buttons built at the start
    // is not read past its end.
    for (std::size_t i = 0; i < serverButtons_.size() && i < serverButtons.size(); ++i)
        serverButtons_[i]->setEnabled(serverButtons[i].isEnabled);
    cache_->setText(QString::fromStdString(pane_.localCacheText()));
    space_->setText(QString::fromStdString(pane_.availableSpaceText()));
    const ArchiveSymbolText controller = pane_.controllerStatus();
    controller_->setContent(controller.symbol, controller.text, controller.color);
    const auto pickers = pane_.pickers();
    for (std::size_t i = 0; i < pickers_.size() && i < pickers.size(); ++i) {
        // Setting the index from code is not a choice by the user, so the picker sends no signals
        // while it happens.
        const QSignalBlocker quiet(pickers_[i]);
        pickers_[i]->setCurrentIndex(static_cast<int>(pickers[i].selected));
        if (pickers[i].hasTag && tag_) tag_->setVisible(pickers[i].showsTag);
    }
    // Without this, setChecked() would emit toggled and the handler would write the value just
    // read back into the settings.
    const QSignalBlocker quiet(fullscreen_);
    fullscreen_->setChecked(pane_.dosBoxLaunchesFullscreen());
}

} // namespace vestari
