#pragma once
#include <QDialog>

#include <cstdint>

class QComboBox;
class QDialogButtonBox;
class QListWidget;
class QTabWidget;

namespace vorkal {

class TConfig;

// The settings dialog: the compression settings in force (or, with a container open, that
// container's settings, shown but not changeable) and the association of containers with
// the program. Only OK stores anything; a failed association write keeps the dialog open.
class TFormSettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormSettings(QWidget* Parent = nullptr);

    // Shows the dialog modally for Config, or for the open container's settings byte.
    int Execute(TConfig& Config, bool IsArchive, std::int32_t ContainerSettingsByte);

private:
    void FormShow();
    void ComboBoxPresetChange(int Index);
    void ComboBoxSettingChange();
    void ButtonOKClick();
    bool Associated() const;

    QTabWidget* PageControl;
    QComboBox *ComboBoxPreset, *ComboBoxSize, *ComboBoxOrder, *ComboBoxMatch;
    QListWidget* ListViewTypes;
    QDialogButtonBox* Buttons;

    TConfig* Config = nullptr;
    bool IsArchive = false;
    std::int32_t ContainerSettingsByte = 0;
    bool AssociatedAtShow = false;
};

} // namespace vorkal
