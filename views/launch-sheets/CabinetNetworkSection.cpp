/*
 * Builds the two network forms for cabinet games, Model 3 and NAOMI, and links them to the
 * caller's callbacks. Edits go out through the actions as they are made, and the Apply buttons
 * send only a request, without values. State comes back through present(), which fills the fields
 * without reporting the change as a new edit.
 */
#include "views/launch-sheets/CabinetNetworkSection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "views/launch-sheets/Model3LinkSetupModel.h"

namespace vestari {

namespace {
// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QSpinBox* portField(QWidget* parent, const char* name) {
    auto* field = new QSpinBox(parent);
    field->setObjectName(name);
    // Any number is kept as typed; the apply checks the range.
    field->setRange(0, 999999);
    return field;
}
} // namespace

// Every callback is tested before its call, as calling an empty std::function throws. The parent
// widgets own all the controls made here.
CabinetNetworkSection::CabinetNetworkSection(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("CabinetNetworkSection");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    model3Box_ = new QGroupBox("Model 3 Cabinet Link", this);
    auto* model3 = new QFormLayout(model3Box_);
    model3Mode_ = new QComboBox(model3Box_);
    model3Mode_->setObjectName("SidebarModel3Mode");
    for (const auto mode : model3_cabinet_network_mode::allCases()) model3Mode_->addItem(q(Model3LinkSetupModel::modeLabel(mode)));
    connect(model3Mode_, &QComboBox::activated, this, [this](int index) {
        // The row number is cast straight to the mode, and present() casts it back, so the rows
        // have to stand in the order of the enum's values.
        if (actions_.setModel3Mode) actions_.setModel3Mode(Model3CabinetNetworkMode(index));
    });
    model3->addRow("Play Mode", model3Mode_);
    model3Address_ = new QLineEdit(model3Box_);
    model3Address_->setObjectName("SidebarModel3Address");
    model3Address_->setPlaceholderText("Other device's LAN IPv4");
    connect(model3Address_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (actions_.setModel3Address) actions_.setModel3Address(text.toStdString());
    });
    model3->addRow(model3Address_);
    auto* applyModel3 = new QPushButton("Apply", model3Box_);
    applyModel3->setObjectName("SidebarModel3Apply");
    connect(applyModel3, &QPushButton::clicked, this, [this] {
        if (actions_.applyModel3) actions_.applyModel3();
    });
    model3->addRow(applyModel3);
    column->addWidget(model3Box_);

    naomiBox_ = new QGroupBox("NAOMI Cabinet", this);
    auto* naomi = new QFormLayout(naomiBox_);
    naomiMode_ = new QComboBox(naomiBox_);
    naomiMode_->setObjectName("SidebarNaomiMode");
    // The same rule holds here: row 0 is sent as mode 0, so these labels must follow the order of
    // NaomiCabinetNetworkMode.
    for (const char* label : {"Off", "Host", "Join"}) naomiMode_->addItem(label);
    connect(naomiMode_, &QComboBox::activated, this, [this](int index) {
        if (actions_.setNaomiMode) actions_.setNaomiMode(NaomiCabinetNetworkMode(index));
    });
    naomi->addRow("Mode", naomiMode_);
    localPort_ = portField(naomiBox_, "SidebarNaomiLocalPort");
    naomi->addRow("Local port", localPort_);
    serverAddress_ = new QLineEdit(naomiBox_);
    serverAddress_->setObjectName("SidebarNaomiHostIP");
    naomi->addRow("Host IP", serverAddress_);
    serverPort_ = portField(naomiBox_, "SidebarNaomiHostPort");
    naomi->addRow("Host port", serverPort_);
    // Connected only after all three fields exist, since naomiFieldsEdited() reads every one of
    // them whichever was edited.
    connect(localPort_, &QSpinBox::valueChanged, this, [this] { naomiFieldsEdited(); });
    connect(serverPort_, &QSpinBox::valueChanged, this, [this] { naomiFieldsEdited(); });
    connect(serverAddress_, &QLineEdit::textEdited, this, [this] { naomiFieldsEdited(); });
    auto* applyNaomi = new QPushButton("Apply", naomiBox_);
    applyNaomi->setObjectName("SidebarNaomiApply");
    connect(applyNaomi, &QPushButton::clicked, this, [this] {
        if (actions_.applyNaomi) actions_.applyNaomi();
    });
    naomi->addRow(applyNaomi);
    column->addWidget(naomiBox_);
    column->addStretch(1);
    // Brings the visibility and the fields in line with the initial values before the first
    // outside call.
    present(values_);
}

// Sends the three fields together, so the receiver gets a complete set after a change to any one.
void CabinetNetworkSection::naomiFieldsEdited() {
    if (actions_.setNaomiFields)
        actions_.setNaomiFields(localPort_->value(), serverAddress_->text().toStdString(), serverPort_->value());
}

void CabinetNetworkSection::present(const Values& values) {
    values_ = values;
    model3Box_->setVisible(values.showsModel3);
    naomiBox_->setVisible(values.showsNaomi);
    // A spin box emits valueChanged for setValue() too. Without the blockers, setting the local
    // port would send the new port along with the old address and host port, before those are
    // filled in.
    const QSignalBlocker a(model3Mode_), b(naomiMode_), c(localPort_), d(serverPort_);
    model3Mode_->setCurrentIndex(int(values.model3Mode));
    // Set only when it differs, because setText() moves the cursor to the end, which would disturb
    // typing in the middle of an address. No blocker is needed, as textEdited is not emitted for
    // setText().
    if (model3Address_->text().toStdString() != values.model3Address) model3Address_->setText(q(values.model3Address));
    naomiMode_->setCurrentIndex(int(values.naomiMode));
    // The spin box holds the number to its range of 0 to 999999, so a larger value is shown as
    // 999999.
    localPort_->setValue(int(values.naomiLocalPort));
    serverPort_->setValue(int(values.naomiServerPort));
    if (serverAddress_->text().toStdString() != values.naomiServerAddress)
        serverAddress_->setText(q(values.naomiServerAddress));
}

} // namespace vestari
