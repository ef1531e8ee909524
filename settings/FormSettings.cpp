/*
 * Shows the compression settings and the file association in a modal dialog and stores what the
 * user accepts. Execute notes its arguments, has FormShow fill the widgets and runs the dialog.
 * From then on the list indices and the check box hold the edits, and Config stays as it was until
 * ButtonOKClick turns the indices back into values. Filling and reading back both rest on the
 * order of the list items. The tick found at show is kept, so that OK touches the association only
 * when it differs.
 */
#include "settings/FormSettings.h"
#include "job/Names.h"
#include "settings/Association.h"
#include "settings/Config.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <bit>
#include <cerrno>
#include <cstring>

namespace vorkal {

namespace {

std::string Resource(const char* Path)
{
    QFile File(Path);
    File.open(QIODevice::ReadOnly);
    return File.readAll().toStdString();
}

// Built afresh for each use, from the environment and the program's path at that moment. The
// application object must exist already, as applicationFilePath depends on it.
TAssociation MakeAssociation()
{
    return TAssociation(TXdgDirs::FromEnvironment(),
                        QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
                        Resource(":/vorkal.desktop"), Resource(":/vorkal-mime.xml"));
}

QComboBox* MakeList(QWidget* Parent, const char* Name, const QStringList& Items, const char* Hint)
{
    auto* Box = new QComboBox(Parent);
    Box->setObjectName(Name);
    Box->addItems(Items);
    Box->setEditable(false);
    Box->setToolTip(Hint);
    Box->setToolTipDuration(8000);
    return Box;
}

// The lists hold every value of each range in order, so an index is a value less the minimum
// (memory: its power of two above the smallest size).
int SizeIndex(TSettingsByte Settings)
{
    // For a power of two the count of trailing zero bits is its exponent. If the smallest size
    // were 4 MB, 64 MB would give 6 - 2 = 4, the fifth item.
    return std::countr_zero(unsigned(Settings.MemoryMb())) - std::countr_zero(unsigned(MemoryMbRange.Min));
}
int OrderIndex(TSettingsByte Settings) { return Settings.Order() - OrderRange.Min; }
int MatchIndex(int ShortestMatch) { return ShortestMatch - ShortestMatchRange.Min; }

} // namespace

// Builds and connects the widgets without reading any settings: Config is still null here, and
// FormShow sets the values. Widgets made without a parent get one when a layout or the tab control
// takes them, so Qt deletes them with the dialog.
TFormSettings::TFormSettings(QWidget* Parent) : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("FormSettings");
    setWindowTitle("Settings");

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->setFocusPolicy(Qt::NoFocus);

    auto* Compression = new QWidget;
    Compression->setObjectName("TabSheetCompression");
    QStringList PresetNames, Sizes, Orders, Matches;
    for (const TPreset& Preset : Presets)
        PresetNames << Preset.Name;
    // Doubling must stay in step with SizeIndex and with the shift in ButtonOKClick, which both
    // take one index step as one power of two.
    for (int Mb = MemoryMbRange.Min; Mb <= MemoryMbRange.Max; Mb *= 2)
        Sizes << QString("%1 MB").arg(Mb);
    for (int i = OrderRange.Min; i <= OrderRange.Max; ++i)
        Orders << QString::number(i);
    for (int i = ShortestMatchRange.Min; i <= ShortestMatchRange.Max; ++i)
        Matches << QString::number(i);
    ComboBoxPreset = MakeList(Compression, "ComboBoxPreset", PresetNames, "Select the current preset");
    auto* GroupBox = new QGroupBox(Compression);
    GroupBox->setObjectName("GroupBox");
    ComboBoxSize = MakeList(GroupBox, "ComboBoxSize", Sizes,
                            "Choose the amount of memory\nused during compression and\ndecompression");
    ComboBoxOrder = MakeList(GroupBox, "ComboBoxOrder", Orders, "Choose the maximum order of\nthe PPM model");
    ComboBoxMatch = MakeList(GroupBox, "ComboBoxMatch", Matches, "Choose the shortest match of\nthe LZP-layer");
    auto* Group = new QGridLayout(GroupBox);
    Group->addWidget(new QLabel("Model size:"), 0, 0, 1, 2);
    Group->addWidget(ComboBoxSize, 1, 0, 1, 2);
    Group->addWidget(new QLabel("Model order:"), 2, 0);
    Group->addWidget(new QLabel("Shortest match:"), 2, 1);
    Group->addWidget(ComboBoxOrder, 3, 0);
    Group->addWidget(ComboBoxMatch, 3, 1);
    auto* CompressionLayout = new QVBoxLayout(Compression);
    CompressionLayout->addWidget(new QLabel("Preset:"));
    CompressionLayout->addWidget(ComboBoxPreset);
    CompressionLayout->addSpacing(8);
    CompressionLayout->addWidget(GroupBox);
    CompressionLayout->addStretch();

    auto* Integration = new QWidget;
    Integration->setObjectName("TabSheetIntegration");
    ListViewTypes = new QListWidget(Integration);
    ListViewTypes->setObjectName("ListViewTypes");
    ListViewTypes->setToolTip("Choose the file types to associate\nwith VORKAL");
    ListViewTypes->setToolTipDuration(8000);
    auto* Item = new QListWidgetItem("vkl - VORKAL file", ListViewTypes);
    Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    Item->setCheckState(Qt::Unchecked);
    // The single item is current, so Space toggles its box from the keyboard.
    ListViewTypes->setCurrentItem(Item);
    auto* IntegrationLayout = new QVBoxLayout(Integration);
    IntegrationLayout->addWidget(new QLabel("File types:"));
    IntegrationLayout->addWidget(ListViewTypes);

    PageControl->addTab(Compression, "Compression");
    PageControl->addTab(Integration, "Integration");

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setObjectName("ButtonOK");
    Buttons->button(QDialogButtonBox::Cancel)->setObjectName("ButtonCancel");
    Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(PageControl);
    Layout->addWidget(Buttons);

    // activated fires only on a user's choice: selections set from code run no handler.
    connect(ComboBoxPreset, &QComboBox::activated, this, &TFormSettings::ComboBoxPresetChange);
    for (QComboBox* Box : {ComboBoxSize, ComboBoxOrder, ComboBoxMatch})
        connect(Box, &QComboBox::activated, this, &TFormSettings::ComboBoxSettingChange);
    // Not connected straight to accept: ButtonOKClick must be able to keep the dialog open.
    connect(Buttons, &QDialogButtonBox::accepted, this, &TFormSettings::ButtonOKClick);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject); // Cancel, Esc, close box
    // Ctrl+Tab turns the page wherever the focus is; a drop-down list would take it as a
    // search key otherwise.
    auto Turn = [this](int Step) {
        // Adding the count keeps the sum from going negative: from page 0 of 2, a step of -1 gives
        // (0 - 1 + 2) % 2 = 1.
        PageControl->setCurrentIndex((PageControl->currentIndex() + Step + PageControl->count()) %
                                     PageControl->count());
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this,
            [Turn] { Turn(1); });
    // Qt reports Tab pressed with Shift as Key_Backtab, so Key_Tab would not match here.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this), &QShortcut::activated, this,
            [Turn] { Turn(-1); });
    // Qt orders only widgets of the same window, so this has to follow addTab and the layouts that
    // put the lists into the dialog.
    setTabOrder(ComboBoxPreset, ComboBoxSize);
    setTabOrder(ComboBoxSize, ComboBoxOrder);
    setTabOrder(ComboBoxOrder, ComboBoxMatch);
    resize(340, 296);
}

// Settings is kept by pointer and must outlive the call. SettingsByte is read only when Archive is
// true. The result is exec's: Accepted after a completed OK, Rejected after Cancel.
int TFormSettings::Execute(TConfig& Settings, bool Archive, std::int32_t SettingsByte)
{
    Config = &Settings;
    IsArchive = Archive;
    ContainerSettingsByte = SettingsByte;
    FormShow();
    return exec();
}

bool TFormSettings::Associated() const { return ListViewTypes->item(0)->checkState() == Qt::Checked; }

// Has to run before exec, and after Execute has set Config, IsArchive and ContainerSettingsByte.
// It overwrites whatever an earlier showing left in the widgets.
void TFormSettings::FormShow()
{
    const std::int32_t Byte = IsArchive ? ContainerSettingsByte : Config->SettingsByte;
    ComboBoxSize->setCurrentIndex(SizeIndex(TSettingsByte(Byte)));
    ComboBoxOrder->setCurrentIndex(OrderIndex(TSettingsByte(Byte)));
    // A container does not record its shortest match.
    ComboBoxMatch->setCurrentIndex(MatchIndex(IsArchive ? ShortestMatchRange.Max : Config->ShortestMatch));
    for (QComboBox* Box : {ComboBoxPreset, ComboBoxSize, ComboBoxOrder, ComboBoxMatch})
        Box->setEnabled(!IsArchive);
    // The preset is named by memory and order alone.
    ComboBoxPreset->setCurrentIndex(TConfig::PresetOf(Byte));
    ListViewTypes->item(0)->setCheckState(MakeAssociation().IsAssociated() ? Qt::Checked : Qt::Unchecked);
    // The baseline for ButtonOKClick, taken after the tick has been set from the system's present
    // state.
    AssociatedAtShow = Associated();
}

// Blanks the preset after any choice in the three lists, even one that happens to equal a preset;
// the name is looked up again only at the next FormShow.
void TFormSettings::ComboBoxSettingChange() { ComboBoxPreset->setCurrentIndex(-1); }

// Copies a preset into the three lists only; Config changes at OK. Since setCurrentIndex does not
// emit activated, ComboBoxSettingChange does not run and blank the preset just chosen.
void TFormSettings::ComboBoxPresetChange(int Index)
{
    if (Index < 0)
        return;
    const TPreset& Preset = Presets[Index];
    ComboBoxSize->setCurrentIndex(SizeIndex(TSettingsByte(Preset.SettingsByte)));
    ComboBoxOrder->setCurrentIndex(OrderIndex(TSettingsByte(Preset.SettingsByte)));
    ComboBoxMatch->setCurrentIndex(MatchIndex(Preset.ShortestMatch));
}

void TFormSettings::ButtonOKClick()
{
    // With a container open the lists show its settings, which must not replace those in Config.
    if (!IsArchive) {
        // The old values, kept to tell whether anything changed: an unchanged OK writes no file.
        const std::int32_t Settings = Config->SettingsByte, Match = Config->ShortestMatch;
        // The reverse of SizeIndex and OrderIndex: with a minimum of 4 MB, index 3 would give 4 <<
        // 3 = 32 MB.
        Config->SettingsByte = TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Min << ComboBoxSize->currentIndex(),
                                                                 OrderRange.Min + ComboBoxOrder->currentIndex())
                                   .Byte();
        Config->ShortestMatch = ShortestMatchRange.Min + ComboBoxMatch->currentIndex();
        // Saved now, so that the headless tool uses them at once; they stay in force for this
        // window even when the file cannot be written, and the user is told so.
        if ((Config->SettingsByte != Settings || Config->ShortestMatch != Match) && !Config->FileName.empty()) {
            // Save can return false without a system call having failed, and a stale errno would
            // then be shown as the reason.
            errno = 0;
            if (!Config->Save()) {
                // Copied at once, because building the message box may change errno.
                const int Error = errno;
                QMessageBox Box(QMessageBox::Critical, "Error", "The settings could not be saved.", QMessageBox::Ok,
                                this);
                Box.setInformativeText(
                    QString("Cannot write %1%2\nThey are used until the program ends.")
                        .arg(QFile::decodeName(QByteArray::fromStdString(PrintableName(Config->FileName))),
                             Error != 0 ? ": " + QString::fromLocal8Bit(std::strerror(Error)) : QString()));
                // The informative text has a label of its own, made by setInformativeText, so the
                // search must come after that call. Plain text keeps a path with markup characters
                // from being rendered as markup.
                for (QLabel* Label : Box.findChildren<QLabel*>())
                    Label->setTextFormat(Qt::PlainText);
                Box.exec();
            }
        }
    }
    // AssociatedAtShow is not updated after a failure, so the next OK still sees the difference
    // and tries again. By then Config already equals the lists, so Save is not repeated unless the
    // user changes them.
    if (Associated() != AssociatedAtShow) {
        const TAssociation Association = MakeAssociation();
        std::string Error;
        if (!(Associated() ? Association.Associate(Error) : Association.Dissociate(Error))) {
            // The settings above stay stored; a second OK tries the association again.
            QMessageBox Box(QMessageBox::Critical, "Error", QString::fromStdString(Error), QMessageBox::Ok, this);
            Box.setTextFormat(Qt::PlainText); // it names paths, which may look like markup
            Box.exec();
            // Returning before accept leaves the dialog open with the user's tick as it was set.
            return;
        }
    }
    accept();
}

} // namespace vorkal
