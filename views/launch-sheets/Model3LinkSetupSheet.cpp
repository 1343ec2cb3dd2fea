/*
 * Builds the link sheet's widgets once and then keeps them in step with its model. User input
 * flows one way: mode clicks and typing go into the model, and refresh() copies the mode, the
 * error and the button title back to the widgets. The start button asks the model to start and
 * refreshes afterwards, so a refusal appears in place. Cancelling is also passed to the model, and
 * the window stays open until its owner acts.
 */
#include "views/launch-sheets/Model3LinkSetupSheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vestari {

namespace {

// Word wrap lets the long explanations fit the limited width, and plain text keeps a game title
// from being read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// The parameter is moved from, so the body reads model_. The title, control hint and local
// addresses are read only here; a later change to them would not appear.
Model3LinkSetupSheet::Model3LinkSetupSheet(Model3LinkSetupModel model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName("Model3LinkSetupSheet");
    setWindowTitle("Model 3 Cabinet Link");
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(560);
    setMaximumWidth(680);
    // A starting size only. The final refresh() raises the minimum height when the sheet opens in
    // a match mode.
    resize(620, 360);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->setContentsMargins(28, 28, 28, 28);
    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    auto* heading = plainLabel("Model 3 Cabinet Link", this);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    header->addWidget(heading);
    auto* title = plainLabel(q(model_.gameTitle()), this);
    title->setObjectName("Model3GameTitle");
    header->addWidget(title);
    header->addWidget(plainLabel("Choose Create on one device and Join on the other. Both devices run the game locally; "
                                 "the LAN carries only cabinet-link data.",
                                 this, true));
    auto* hint = plainLabel(q(model_.controlHint()), this, true);
    hint->setObjectName("Model3ControlHint");
    header->addWidget(hint);
    column->addLayout(header);

    auto* picker = new QHBoxLayout();
    picker->addWidget(plainLabel("Play Mode", this));
    modes_ = new QButtonGroup(this);
    for (const auto mode : model3_cabinet_network_mode::allCases()) {
        auto* segment = new QPushButton(q(Model3LinkSetupModel::modeLabel(mode)), this);
        segment->setObjectName(QString("Mode_") + q(model3_cabinet_network_mode::rawValue(mode)));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        // The button's id is the mode's integer value, which the click handler casts back and
        // refresh() uses to find the button. A mode must not have the value -1, which makes the
        // group assign an id itself.
        modes_->addButton(segment, int(mode));
        picker->addWidget(segment);
    }
    modes_->setExclusive(true);
    // idClicked follows a user's click, not setChecked(), so refresh() can check a button without
    // coming back here.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.setMode(Model3CabinetNetworkMode(id));
        refresh();
    });
    column->addLayout(picker);

    soloPanel_ = plainLabel(Model3LinkSetupModel::soloHint, this, true);
    column->addWidget(soloPanel_);
    // The widgets that matter only in a match share one parent, so a single call shows or hides
    // them together.
    matchPanel_ = new QWidget(this);
    auto* match = new QVBoxLayout(matchPanel_);
    match->setContentsMargins(0, 0, 0, 0);
    match->setSpacing(8);
    address_ = new QLineEdit(q(model_.peerAddress()), matchPanel_);
    address_->setObjectName("Model3PeerAddress");
    address_->setPlaceholderText("Other device's LAN IPv4");
    // textEdited reports typing, not changes made by code. The text is stored as it stands at each
    // edit, and a half-typed address raises no error before start.
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setPeerAddress(text.toStdString()); });
    match->addWidget(address_);
    modeDescription_ = plainLabel("", matchPanel_, true);
    modeDescription_->setObjectName("Model3ModeDescription");
    match->addWidget(modeDescription_);
    auto* local = plainLabel(q(model_.localAddressDescription()), matchPanel_, true);
    local->setObjectName("Model3LocalAddresses");
    // Lets the user copy the address instead of retyping it for the other device.
    local->setTextInteractionFlags(Qt::TextSelectableByMouse);
    match->addWidget(local);
    match->addWidget(plainLabel("The App applies the correct cabinet identity automatically. No Service or Test Menu "
                                "setup is required.",
                                matchPanel_, true));
    column->addWidget(matchPanel_);

    error_ = plainLabel("", this);
    error_->setObjectName("Model3ValidationError");
    // Starts from the label's own palette, so only the text colour changes.
    QPalette orange = error_->palette();
    orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
    error_->setPalette(orange);
    column->addWidget(error_);
    column->addStretch(1);

    auto* row = new QHBoxLayout();
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Model3CancelButton");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancel(); });
    row->addWidget(cancel);
    row->addStretch(1);
    start_ = new QPushButton(this);
    start_->setObjectName("Model3StartButton");
    start_->setAutoDefault(false);
    // The sheet must still exist when start() returns, because refresh() runs right after the
    // owner's callback. An owner that wants to delete the sheet there has to defer it, for example
    // with deleteLater().
    connect(start_, &QPushButton::clicked, this, [this] {
        model_.start();
        refresh();
    });
    row->addWidget(start_);
    column->addLayout(row);
    // Gives the panels, the error label and the untitled start button their first state.
    refresh();
}

// QDialog::reject() is not called, so the sheet stays visible unless the owner's callback closes
// it.
void Model3LinkSetupSheet::reject() {
    // The window's close button: the same as "Cancel".
    model_.cancel();
}

void Model3LinkSetupSheet::keyPressEvent(QKeyEvent* event) {
    // No shortcut: Escape and Return do nothing here.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // QDialog would turn Escape into reject() and Return into a click on a default button.
        // Accepting the event ends it here, whatever modifiers are held.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Can be called repeatedly: it sets each value from the model and leaves the address field alone,
// so typed text and the cursor survive a mode change.
void Model3LinkSetupSheet::refresh() {
    const auto mode = model_.mode();
    // Needs a button for the current mode, so allCases() must include each mode the model can
    // hold. The exclusive group unchecks the previous one.
    modes_->button(int(mode))->setChecked(true);
    const bool solo = mode == Model3CabinetNetworkMode::solo;
    soloPanel_->setVisible(!solo ? false : true);
    matchPanel_->setVisible(!solo);
    modeDescription_->setText(q(Model3LinkSetupModel::modeDescription(mode)));
    // A window 360 high grows to 560 at once when a match is chosen. Going back to solo only
    // lowers the limit and does not shrink the window.
    setMinimumHeight(solo ? 360 : 560);
    // The label is hidden without an error, so it takes no room in the column.
    error_->setVisible(model_.validationError().has_value());
    error_->setText(model_.validationError() ? QString::fromStdString(*model_.validationError()) : QString());
    start_->setText(q(Model3LinkSetupModel::startTitle(mode)));
}

} // namespace vestari
