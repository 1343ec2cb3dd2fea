#pragma once
#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>

#include "views/launch-sheets/DOSStartupProgramModel.h"

class QListWidget;
class QPushButton;

namespace vestari {

class ROMLibraryStore;

// "选择 DOS 启动程序": lists a DOS game's start programs, best first, and hands the chosen one to onSelect.
// Window-modal over the main window. Escape and the window's close button are "取消"; Return is "启动".
// The sheet never writes the store; it stays open until its owner closes it.
class DOSStartupProgramSheet final : public QDialog {
    Q_OBJECT
public:
    DOSStartupProgramSheet(ROMLibraryStore& library, const ROMItem& item, std::function<void()> onCancel,
                           std::function<void(const std::string&)> onSelect, QWidget* parent);

    DOSStartupProgramModel& model() { return model_; }
    void loadWorkspaceCandidates();
    void browseForStartupProgram();
    // Where the open panel's choice goes; tests answer in place of the panel (none: cancelled).
    using FilePicker = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& workspace)>;
    void setFilePicker(FilePicker picker) { picker_ = std::move(picker); }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void refreshSelection();
    // The game's workspace folder when it is there on disk.
    std::optional<std::filesystem::path> existingWorkspace() const;

    ROMLibraryStore& library_;
    DOSStartupProgramModel model_;
    std::function<void()> onCancel_;
    std::function<void(const std::string&)> onSelect_;
    FilePicker picker_;
    QPointer<QListWidget> list_;
    QPointer<QWidget> emptyState_;
    QPointer<QPushButton> start_;
};

} // namespace vestari
