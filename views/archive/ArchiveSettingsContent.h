#pragma once
#include <vector>

#include "platform/Signal.h"
#include "views/archive/ArchivePane.h"
#include "views/archive/ArchiveSettingsContentModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vestari {

class ArchiveStatusTag;
class ArchiveSymbolLabel;

// The settings pane: the server connection, the local storage, and the display and input settings, each
// control writing its stored setting at once.
class ArchiveSettingsContent final : public ArchivePane {
public:
    ArchiveSettingsContent(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    // The pickers in row order, and the tag beside "Model 2 输出".
    const std::vector<QComboBox*>& pickers() const { return pickers_; }
    ArchiveStatusTag* testTag() const { return tag_; }

protected:
    // Values the main window wrote while the pane was hidden: it binds the same keys.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* serverGroup();
    QWidget* storageGroup();
    QWidget* displayGroup();

    ArchiveSettingsContentModel pane_;
    QLabel* server_ = nullptr;
    ArchiveSymbolLabel* connection_ = nullptr;
    std::vector<QPushButton*> serverButtons_;
    QLabel* cache_ = nullptr;
    QLabel* space_ = nullptr;
    ArchiveSymbolLabel* controller_ = nullptr;
    std::vector<QComboBox*> pickers_;
    ArchiveStatusTag* tag_ = nullptr;
    QCheckBox* fullscreen_ = nullptr;
    Signal<std::string>::Connection settingsChanged_;
};

} // namespace vestari
