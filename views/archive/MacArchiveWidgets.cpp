/*
 * Implements small building blocks for the archive panes: a painted status tag, a titled section
 * and a centred empty state. The tag measures and paints itself, while the other two assemble
 * child widgets in a vertical layout once, in their constructors.
 */
#include "views/archive/MacArchiveWidgets.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/archive/ArchiveStyle.h"

namespace vestari {

MacArchiveStatusTag::MacArchiveStatusTag(std::string text, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color) {}

// Must measure with the same font that paintEvent() uses, or the text may not fit. The additions
// leave 7 points on each side and 3 above and below.
QSize MacArchiveStatusTag::sizeHint() const {
    const QFontMetrics metrics(archive_style::font(ArchiveTextStyle::caption, QFont::DemiBold));
    return {metrics.horizontalAdvance(QString::fromStdString(text_)) + 14, metrics.height() + 6};
}

void MacArchiveStatusTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    fill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A radius of half the height gives fully round ends at whatever height the layout assigns.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // The pen was switched off so the fill has no outline; it has to be set again for the text to
    // appear.
    painter.setPen(color_);
    painter.setFont(archive_style::font(ArchiveTextStyle::caption, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(text_));
}

MacArchiveSettingsSection::MacArchiveSettingsSection(std::string title, std::string, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(12);
    auto* label = new QLabel(QString::fromStdString(title_), this);
    label->setFont(archive_style::font(ArchiveTextStyle::headline));
    layout->addWidget(label);
    // Adding the content to the layout makes this section its parent, and so its owner. Null
    // content leaves a section with just its title.
    if (content) layout->addWidget(content);
}

MacArchiveEmptyState::MacArchiveEmptyState(std::string, std::string title, std::string detail,
                                           std::optional<std::string> actionTitle, std::function<void()> action,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel(QString::fromStdString(title), this);
    heading->setFont(archive_style::font(ArchiveTextStyle::title3, QFont::DemiBold));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* text = new QLabel(QString::fromStdString(detail), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(360);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    // Checking the action as well as the title matters because calling an empty std::function
    // throws, so the click handler can call its copy unconditionally.
    hasButton_ = actionTitle.has_value() && static_cast<bool>(action);
    if (hasButton_) {
        auto* button = new QPushButton(QString::fromStdString(*actionTitle), this);
        QObject::connect(button, &QPushButton::clicked, this, [action] { action(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
}

} // namespace vestari
