/*
 * Shows the mapping editor as a window-modal sheet over a ControllerMappingEditorModel that holds
 * the state. User actions go into the model and are followed by refresh, which copies the model
 * back into the widgets; nothing is read from the widgets at save time. While the sheet is shown,
 * a repeating task on the main loop feeds the bridge's live input to the model and refreshes as
 * well. The bridge is told when the editor becomes active and when it stops, on closing or on
 * destruction. Because refresh runs so often, it blocks signals from controls whose change
 * handlers would write to the model.
 */
#include "views/mapping-editor/ControllerMappingEditorView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "input/GameControllerBridge.h"
#include "views/archive/ArchiveStyle.h"

namespace vestari {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A QLabel guesses the format of its text by default, so a game title or controller name
// containing something like markup would be rendered as rich text. Plain text shows it literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The colour comes from a palette role instead of a fixed value, so it follows the current theme.
// A footnote is set at 85 percent of the label's font size, for example 8.5 points from 10.
QLabel* secondary(const QString& text, QWidget* parent, bool footnote = false) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (footnote) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

// The integer sliders run in steps of 0.05.
constexpr int sliderScale = 20;

} // namespace

ControllerMappingEditorView::ControllerMappingEditorView(ControllerMappingStore& store, GameControllerBridge* bridge,
                                                         MainLoop& loop, std::optional<ROMItem> item,
                                                         std::function<void()> onSaved, QWidget* parent)
    : QDialog(parent), model_(store, std::move(item), std::move(onSaved)), bridge_(bridge), loop_(loop) {
    setObjectName("ControllerMappingEditor");
    setWindowTitle("手柄映射");
    setWindowModality(Qt::WindowModal);
    setMinimumSize(680, 680);
    resize(760, 820);
    // Must come before refresh, which uses the pickers, rows and labels without checking that they
    // exist.
    build();
    refresh();
    // However the sheet ends (取消, 应用, Escape, the window's close button), the bridge is let go.
    connect(this, &QDialog::finished, this, [this] {
        stopPolling();
        setBridgeActive(false);
    });
}

// Covers a sheet destroyed without having finished. The pending task is cancelled first; dropping
// alive_ then makes a tick that still runs return before it touches this object. After a normal
// close the calls here find nothing left to do.
ControllerMappingEditorView::~ControllerMappingEditorView() {
    stopPolling();
    alive_.reset();
    setBridgeActive(false);
}

// Uses the decimal sign of the default locale, so 0.35 may appear as 0,35.
QString ControllerMappingEditorView::formatted(float value) { return QLocale().toString(double(value), 'f', 2); }

void ControllerMappingEditorView::setBridgeActive(bool active) {
    // The bridge hears only real changes, so repeated show events or a close followed by
    // destruction do not send the same state twice.
    if (bridgeActive_ == active) return;
    bridgeActive_ = active;
    if (bridge_) bridge_->setMappingEditorActive(active);
}

// Both steps are guarded against repetition, and both work again after a close, so a sheet that is
// shown a second time resumes its live input.
void ControllerMappingEditorView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setBridgeActive(true);
    startPolling();
}

void ControllerMappingEditorView::startPolling() {
    // A pending task means a poll chain already runs; a second one would double the rate and
    // overwrite the handle needed to cancel the first.
    if (pollTask_) return;
    // Absolute deadlines: 1/30 s does not drift to whole milliseconds.
    nextDeadline_ = loop_.clock().now() + pollInterval;
    // The function reposts itself, so it lives on the heap and the queued task keeps it alive. It
    // captures itself only weakly, as a strong capture would form a cycle that is never freed.
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<int> alive = alive_;
    *tick = [this, alive, weak = std::weak_ptr<std::function<void()>>(tick)] {
        auto self = weak.lock();
        // Tested before any member is used, because this may already be destroyed when the task
        // runs.
        if (alive.expired() || !self) return;
        nextDeadline_ += pollInterval;
        // The wait is measured from the planned deadline, not from when this tick ran. With
        // deadlines at 33.3 and 66.7 ms, a tick that runs at 35 ms waits 31.7 ms. A deadline
        // already past gives a wait of zero instead of a negative one.
        const auto wait = std::max(Nanoseconds(0), nextDeadline_ - loop_.clock().now());
        pollTask_ = loop_.postAfter(wait, [self] { (*self)(); });
        // Polling comes after the next task is stored, so a stopPolling reached from here would
        // find that task and cancel it.
        pollController();
    };
    pollTask_ = loop_.postAfter(pollInterval, [tick] { (*tick)(); });
}

void ControllerMappingEditorView::stopPolling() {
    if (pollTask_) loop_.cancel(*pollTask_);
    // Clearing the handle is what lets startPolling begin a new chain later.
    pollTask_.reset();
}

// With no bridge the model is polled as if no controller were connected. The refresh follows
// whether or not the input changed.
void ControllerMappingEditorView::pollController() {
    model_.poll(bridge_ ? bridge_->currentMappingInput() : std::nullopt);
    refresh();
}

// Runs once, from the constructor, and creates the controls without their values, which the first
// refresh fills in. Widgets that refresh needs later are kept in members; the rest belong to their
// parents.
void ControllerMappingEditorView::build() {
    auto* outer = new QVBoxLayout(this);
    auto* heading = plainLabel("手柄映射", this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    heading->setFont(headingFont);
    outer->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    // 映射级别
    auto* scopeBox = new QGroupBox("映射级别", form);
    auto* scopeLayout = new QFormLayout(scopeBox);
    scopePicker_ = new QComboBox(scopeBox);
    scopePicker_->setObjectName("ScopePicker");
    // Each row carries its enum value as item data. Handlers and refresh go through that data, so
    // the rows can be reordered or left out, as the game row is when there is no item.
    scopePicker_->addItem("所有主机", int(ControllerMappingEditorScope::global));
    scopePicker_->addItem("当前主机", int(ControllerMappingEditorScope::console));
    if (model_.item()) scopePicker_->addItem("当前游戏", int(ControllerMappingEditorScope::game));
    scopeLayout->addRow("应用到", scopePicker_);
    // The activated signal comes from a user's choice, not from setCurrentIndex, so the selection
    // made by refresh does not come back as a change of level. Choosing the current row again is
    // ignored by the model.
    connect(scopePicker_, &QComboBox::activated, this, [this](int index) {
        model_.setScope(ControllerMappingEditorScope(scopePicker_->itemData(index).toInt()));
        refresh();
    });
    consoleRow_ = new QWidget(scopeBox);
    auto* consoleLayout = new QHBoxLayout(consoleRow_);
    consoleLayout->setContentsMargins(0, 0, 0, 0);
    consoleLayout->addWidget(plainLabel("主机", consoleRow_));
    consolePicker_ = new QComboBox(consoleRow_);
    consolePicker_->setObjectName("ConsolePicker");
    for (const auto kind : console_kind::allCases()) consolePicker_->addItem(q(console_kind::displayName(kind)), int(kind));
    consoleLayout->addWidget(consolePicker_, 1);
    scopeLayout->addRow(consoleRow_);
    connect(consolePicker_, &QComboBox::activated, this, [this](int index) {
        model_.setSelectedConsole(ConsoleKind(consolePicker_->itemData(index).toInt()));
        refresh();
    });
    gameRow_ = new QWidget(scopeBox);
    auto* gameLayout = new QHBoxLayout(gameRow_);
    gameLayout->setContentsMargins(0, 0, 0, 0);
    gameLayout->addWidget(plainLabel("游戏", gameRow_));
    gameLayout->addStretch(1);
    // Without an item the title is empty, and refresh keeps the row hidden.
    auto* gameTitle = plainLabel(model_.item() ? q(model_.item()->title) : QString(), gameRow_);
    gameTitle->setObjectName("GameTitleValue");
    gameLayout->addWidget(gameTitle);
    scopeLayout->addRow(gameRow_);
    scopeLayout->addRow(secondary("没有保存自定义配置时，Halcyra 会原样使用现有内置映射。游戏配置优先于主机配置，主机配置优先于全局配置。",
                                  scopeBox, true));
    column->addWidget(scopeBox);

    // 实时输入
    auto* liveBox = new QGroupBox("实时输入", form);
    auto* liveLayout = new QVBoxLayout(liveBox);
    controllerRow_ = new QWidget(liveBox);
    auto* controllerLayout = new QVBoxLayout(controllerRow_);
    controllerLayout->setContentsMargins(0, 0, 0, 0);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(plainLabel("手柄", controllerRow_));
    nameRow->addStretch(1);
    controllerValue_ = plainLabel("", controllerRow_);
    controllerValue_->setObjectName("ControllerLine");
    nameRow->addWidget(controllerValue_);
    controllerLayout->addLayout(nameRow);
    pressedLabel_ = plainLabel("", controllerRow_);
    pressedLabel_->setObjectName("PressedButtons");
    controllerLayout->addWidget(pressedLabel_);
    liveLayout->addWidget(controllerRow_);
    noControllerLabel_ = secondary("未检测到标准手柄", liveBox);
    noControllerLabel_->setObjectName("NoControllerLabel");
    liveLayout->addWidget(noControllerLabel_);
    captureLabel_ = plainLabel("", liveBox);
    captureLabel_->setObjectName("CaptureLabel");
    {
        QPalette palette = captureLabel_->palette();
        // The colour is set on this label's own palette, so the neighbouring labels keep theirs.
        palette.setColor(QPalette::WindowText, QColor(255, 149, 0));
        captureLabel_->setPalette(palette);
        QFont font = captureLabel_->font();
        font.setBold(true);
        captureLabel_->setFont(font);
    }
    liveLayout->addWidget(captureLabel_);
    liveLayout->addWidget(secondary("PS VR2、光枪、方向盘、麻将面板、触控和键盘继续使用各自专用输入路径。", liveBox, true));
    column->addWidget(liveBox);

    // 按键
    auto* buttonBox = new QGroupBox("按键", form);
    auto* buttonLayout = new QVBoxLayout(buttonBox);
    for (const auto logical : controller_logical_button::allCases()) {
        auto* row = new QHBoxLayout();
        row->addWidget(plainLabel(q(controller_logical_button::editorTitle(logical)), buttonBox));
        row->addStretch(1);
        auto* bind = new QPushButton(buttonBox);
        archive_style::padButton(*bind);
        bind->setObjectName(QString("Binding_") + q(controller_logical_button::rawValue(logical)));
        // The logical button is captured by value, since the loop variable is gone by the time of
        // a click. The click only arms the capture; the binding itself is made by a later poll.
        connect(bind, &QPushButton::clicked, this, [this, logical] {
            model_.armCapture(logical);
            refresh();
        });
        row->addWidget(bind);
        auto* clear = new QToolButton(buttonBox);
        clear->setObjectName(QString("Clear_") + q(controller_logical_button::rawValue(logical)));
        clear->setAutoRaise(true);
        clear->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
        clear->setToolTip("清除绑定");
        connect(clear, &QToolButton::clicked, this, [this, logical] {
            model_.clearBinding(logical);
            refresh();
        });
        row->addWidget(clear);
        buttonLayout->addLayout(row);
        // Kept so that refresh can rewrite the button's text when a capture, a clear or a change
        // of level alters the binding.
        bindingButtons_[logical] = bind;
    }
    column->addWidget(buttonBox);

    // 模拟摇杆
    auto* axisBox = new QGroupBox("模拟摇杆", form);
    auto* axisLayout = new QVBoxLayout(axisBox);
    for (const auto axis : controller_physical_axis::allCases()) {
        const QString raw = q(controller_physical_axis::rawValue(axis));
        auto* block = new QVBoxLayout();
        block->setSpacing(8);
        block->setContentsMargins(0, 4, 0, 4);
        auto* title = plainLabel(q(controller_axis_title(axis)), axisBox);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        block->addWidget(title);
        AxisControls controls;
        auto* sourceRow = new QHBoxLayout();
        sourceRow->addWidget(plainLabel("物理轴", axisBox));
        controls.source = new QComboBox(axisBox);
        controls.source->setObjectName("AxisSource_" + raw);
        for (const auto source : controller_physical_axis::allCases())
            controls.source->addItem(q(controller_axis_title(source)), int(source));
        sourceRow->addWidget(controls.source, 1);
        block->addLayout(sourceRow);
        connect(controls.source, &QComboBox::activated, this, [this, axis](int index) {
            // Takes the row number itself as the axis value, and refresh does the reverse when it
            // selects a row. The rows must therefore stand in the order of the enum's values,
            // counted from zero.
            model_.setAxisSource(axis, ControllerPhysicalAxis(index));
            refresh();
        });
        controls.invert = new QCheckBox("反转轴", axisBox);
        controls.invert->setObjectName("AxisInvert_" + raw);
        block->addWidget(controls.invert);
        // Unlike activated, toggled also fires when code changes the box, which is why refresh
        // blocks this control's signals.
        connect(controls.invert, &QCheckBox::toggled, this, [this, axis](bool on) {
            model_.setAxisInverted(axis, on);
            refresh();
        });
        // This helper and the next fill in a field of controls through the reference they are
        // given. They capture the locals of this pass by reference, which holds because they are
        // called at once and never stored.
        const auto valueRow = [&](const char* name, QPointer<QLabel>& value, const QString& objectName) {
            auto* line = new QHBoxLayout();
            line->addWidget(plainLabel(name, axisBox));
            line->addStretch(1);
            value = plainLabel("", axisBox);
            value->setObjectName(objectName);
            line->addWidget(value);
            block->addLayout(line);
        };
        const auto slider = [&](QPointer<QSlider>& target, int low, int high, const QString& objectName) {
            target = new QSlider(Qt::Horizontal, axisBox);
            target->setObjectName(objectName);
            target->setRange(low, high);
            target->setSingleStep(1);
            target->setPageStep(1);
            block->addWidget(target);
        };
        valueRow("死区", controls.deadZoneValue, "DeadZoneValue_" + raw);
        slider(controls.deadZone, 0, 16, "DeadZone_" + raw); // 0 … 0.8
        valueRow("灵敏度", controls.sensitivityValue, "SensitivityValue_" + raw);
        slider(controls.sensitivity, 5, 40, "Sensitivity_" + raw); // 0.25 … 2.0
        // The sliders are connected after their ranges are set. A new slider stands at 0, so the
        // range 5 to 40 moves the sensitivity slider to 5 and emits valueChanged; an earlier
        // connection would write a sensitivity of 0.25 into the profile while the window is still
        // being built.
        connect(controls.deadZone, &QSlider::valueChanged, this, [this, axis](int value) {
            // The cast keeps the division from dropping the fraction: position 7 gives 0.35, where
            // integer division would give 0.
            model_.setAxisDeadZone(axis, float(value) / sliderScale);
            refresh();
        });
        connect(controls.sensitivity, &QSlider::valueChanged, this, [this, axis](int value) {
            model_.setAxisSensitivity(axis, float(value) / sliderScale);
            refresh();
        });
        axisLayout->addLayout(block);
        // Stores a copy of the pointers; the widgets themselves belong to axisBox.
        axisControls_[axis] = controls;
    }
    column->addWidget(axisBox);

    // Reset
    auto* resetBox = new QGroupBox(form);
    auto* resetLayout = new QVBoxLayout(resetBox);
    auto* resetLevel = new QPushButton("恢复当前级别默认值", resetBox);
    resetLevel->setObjectName("ResetLevelButton");
    // A push button in a dialog is an auto-default by default and would take the Enter key while
    // focused. Turning that off here and on the other buttons leaves Enter to the apply button.
    resetLevel->setAutoDefault(false);
    connect(resetLevel, &QPushButton::clicked, this, [this] {
        model_.resetCurrentLevel();
        refresh();
    });
    auto* resetAll = new QPushButton("恢复全部默认值", resetBox);
    resetAll->setObjectName("ResetAllButton");
    resetAll->setAutoDefault(false);
    {
        QPalette palette = resetAll->palette();
        palette.setColor(QPalette::ButtonText, QColor(220, 40, 40));
        resetAll->setPalette(palette);
    }
    connect(resetAll, &QPushButton::clicked, this, [this] { confirmResetAll(); });
    resetLayout->addWidget(resetLevel);
    resetLayout->addWidget(resetAll);
    column->addWidget(resetBox);
    column->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton("取消", QDialogButtonBox::RejectRole);
    cancel->setObjectName("CancelButton");
    cancel->setAutoDefault(false);
    auto* apply = buttons->addButton("应用", QDialogButtonBox::AcceptRole);
    apply->setObjectName("ApplyButton");
    apply->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, [this] {
        // A mapping that could not be saved keeps the sheet open with the reason, so the edit is not lost unseen.
        if (auto error = model_.saveCurrentProfile()) {
            auto* box = new QMessageBox(QMessageBox::Warning, "手柄映射未保存", "手柄映射未保存", QMessageBox::Ok, this);
            box->setObjectName("MappingSaveFailure");
            box->setInformativeText(QString::fromStdString(*error));
            box->setWindowModality(Qt::WindowModal);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // Returns at once instead of running a nested event loop, so polling goes on behind
            // the message. The box deletes itself when closed.
            box->open();
            return;
        }
        // Reached only after a successful save; closing emits finished, which stops the polling
        // and releases the bridge.
        accept();
    });
    // Without this, Enter on a focused binding button would arm a capture instead of applying the
    // mapping.
    for (auto& [logical, button] : bindingButtons_) button->setAutoDefault(false);
    outer->addWidget(buttons);
}

// Asks without blocking, so the reset happens in the finished handler and not before this method
// returns.
void ControllerMappingEditorView::confirmResetAll() {
    auto* box = new QMessageBox(QMessageBox::Warning, "恢复所有手柄映射？", "恢复所有手柄映射？", QMessageBox::NoButton, this);
    box->setObjectName("ResetAllConfirmation");
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText("这会删除全局、主机和游戏专用映射。");
    auto* destroy = box->addButton("恢复全部默认值", QMessageBox::DestructiveRole);
    box->addButton("取消", QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, destroy](int) {
        // Compares the button and not the result code, which has no fixed meaning for custom
        // buttons. Cancelling or closing the box leaves the stored mappings untouched.
        if (box->clickedButton() != destroy) return;
        model_.resetEverything();
        refresh();
    });
    box->open();
}

// Copies the model into the widgets and never the other way. It runs after user actions and on
// each poll, so it must stay free of side effects on the profile.
void ControllerMappingEditorView::refresh() {
    const auto scope = model_.scope();
    {
        const QSignalBlocker block(scopePicker_);
        scopePicker_->setCurrentIndex(scopePicker_->findData(int(scope)));
    }
    consoleRow_->setVisible(scope == ControllerMappingEditorScope::console);
    {
        const QSignalBlocker block(consolePicker_);
        consolePicker_->setCurrentIndex(consolePicker_->findData(int(model_.selectedConsole())));
    }
    gameRow_->setVisible(scope == ControllerMappingEditorScope::game && model_.item());

    const auto line = model_.controllerLine();
    controllerRow_->setVisible(line.has_value());
    noControllerLabel_->setVisible(!line);
    // With no controller the old texts stay in the labels, but their row is hidden.
    if (line) {
        controllerValue_->setText(QString::fromStdString(*line));
        const std::string pressed = model_.pressedButtonsText();
        pressedLabel_->setText(pressed.empty() ? QString("按下按键可查看输入。") : QString::fromStdString(pressed));
        pressedLabel_->setForegroundRole(pressed.empty() ? QPalette::PlaceholderText : QPalette::WindowText);
    }
    const auto prompt = model_.capturePrompt();
    captureLabel_->setVisible(prompt.has_value());
    captureLabel_->setText(prompt ? QString::fromStdString(*prompt) : QString());

    for (auto& [logical, button] : bindingButtons_) button->setText(QString::fromStdString(model_.bindingLabel(logical)));
    for (auto& [axis, controls] : axisControls_) {
        const auto mapping = model_.axisMapping(axis);
        // Without the blockers, setting a slider would run its handler, which writes the rounded
        // position back and calls refresh again. A stored dead zone of 0.12 sits at position 2 and
        // would turn into 0.10 just by being shown.
        const QSignalBlocker a(controls.source), b(controls.invert), c(controls.deadZone), d(controls.sensitivity);
        controls.source->setCurrentIndex(int(mapping.source));
        controls.invert->setChecked(mapping.inverted);
        // Rounds because a product such as 0.35 times 20 can land just below 7 and would be
        // truncated to 6. A stored dead zone of 0.9 gives 18, which the slider limits to 16; the
        // label still shows 0.90 and the profile keeps its value until the slider is moved.
        controls.deadZone->setValue(int(std::lround(mapping.deadZone * sliderScale)));
        controls.sensitivity->setValue(int(std::lround(mapping.sensitivity * sliderScale)));
        controls.deadZoneValue->setText(formatted(mapping.deadZone));
        controls.sensitivityValue->setText(formatted(mapping.sensitivity));
    }
}

} // namespace vestari
