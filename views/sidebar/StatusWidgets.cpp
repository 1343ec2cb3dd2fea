/*
 * Small widgets that show a game's status: a compatibility drop-down, a console badge and two
 * labels with a painted symbol. The caller pushes values in through setters or the constructor,
 * and only the drop-down reports back, through its callback. Both symbol labels let QLabel draw
 * first and then paint the symbol on top, so their text needs left padding to stay clear of it.
 */
#include "views/sidebar/StatusWidgets.h"

#include <QPainter>

#include "views/archive/ArchiveStyle.h"
#include "views/sidebar/LibraryBadgeModel.h"
#include "views/sidebar/LibraryViews.h"

namespace vestari {


CompatibilityPicker::CompatibilityPicker(std::function<void(ROMCompatibilityStatus)> onChange, QWidget* parent)
    : QComboBox(parent), onChange_(std::move(onChange)) {
    setObjectName("CompatibilityPicker");
    setAccessibleName("Compatibility");
    setFixedWidth(150);
    for (auto status : rom_compatibility_status::allCases())
        addItem(QString::fromUtf8(library_badges::compatibilityTitle(status).data()));
    // activated fires on a user's choice, even of the entry already shown, so onChange_ can
    // receive an unchanged status. The index maps straight back into allCases(), the order the
    // entries were added in.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (updating_ || !onChange_) return;
        onChange_(rom_compatibility_status::allCases()[static_cast<std::size_t>(index)]);
    });
}

// Uses the enum's numeric value as the entry index, so the values must run from 0 in the order of
// allCases(). updating_ keeps this change from reaching onChange_.
void CompatibilityPicker::setStatus(ROMCompatibilityStatus status) {
    updating_ = true;
    setCurrentIndex(static_cast<int>(status));
    updating_ = false;
}

ConsoleBadge::ConsoleBadge(QWidget* parent) : QLabel(parent) {
    setObjectName("ConsoleBadge");
    setTextFormat(Qt::PlainText);
}

void ConsoleBadge::setConsole(ConsoleKind console) {
    setText(QString::fromUtf8(console_kind::displayName(console).data()));
    const QColor color = library_color(library_badges::consoleColor(console));
    // The text takes the full console colour and the background the same colour at 18% opacity.
    setStyleSheet(QString("color: %1; background: rgba(%2,%3,%4,0.18); border-radius: 6px; padding: 3px 8px;"
                          "font-weight: 600;")
                      .arg(color.name())
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue()));
}

ROMStatusPill::ROMStatusPill(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void ROMStatusPill::set(const std::string& label, const std::string& systemImage, bool isActive) {
    const QString text = QString::fromStdString(label);
    if (this->text() != text) setText(text);
    if (symbol_ != systemImage) {
        symbol_ = systemImage;
        setProperty("symbol", QString::fromStdString(systemImage));
        update();
    }
    // Style sheets are costly to apply: only a change of look sets one.
    if (styled_ && isActive_ == isActive) return;
    styled_ = true;
    isActive_ = isActive;
    setProperty("active", isActive);
    // The left padding leaves room for the symbol, drawn over the label in its text colour.
    setStyleSheet(isActive ? "color: #f2f2f7; background: rgba(52,199,89,0.18); border-radius: 6px; "
                             "padding: 5px 8px 5px 28px; font-weight: 600;"
                           : "color: #9a9aa6; background: rgba(142,142,147,0.10); border-radius: 6px; "
                             "padding: 5px 8px 5px 28px; font-weight: 600;");
}

void ROMStatusPill::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (symbol_.empty()) return;
    QPainter painter(this);
    const double side = 14;
    // The symbol spans x 9 to 23, inside the 28px left padding. side is a double, so a height of
    // 25 gives y 5.5 rather than a truncated 5.
    archive_style::paintSymbol(painter, QRectF(9, (height() - side) / 2, side, side), symbol_,
                               isActive_ ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x9a, 0x9a, 0xa6));
}

MiniStatusBadge::MiniStatusBadge(const QString& label, std::string systemImage, QWidget* parent)
    : QLabel(label, parent), symbol_(std::move(systemImage)) {
    setObjectName("SaveChip");
    setProperty("symbol", QString::fromStdString(symbol_));
}

void MiniStatusBadge::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    const double side = 11;
    archive_style::paintSymbol(painter, QRectF(7, (height() - side) / 2, side, side), symbol_, QColor(235, 235, 245, 153));
}

} // namespace vestari
