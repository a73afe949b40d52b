/*
 * Builds the settings panel. Fixed tables of rows, each with a list position, a value and a name,
 * fill three combo boxes, and the chosen values are mirrored in the romSize, ramType and ramSize
 * members. A user's pick reaches a member by list position through the setItem slots. Detection
 * code instead selects by value through the select methods, which move the list and the member
 * together.
 */
#include "ui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <iterator>

// A single system row, inserted directly by the constructor; no member follows it.
const SettingItem sysTypeItems[1] = {
    {0, 0, "N64"},
};

// Rows must stay in ascending value order for romSizeRowFor, and each first field must equal its
// array position, since fillList inserts by position while selectValue moves the list by that
// field.
const SettingItem romSizeItems[9] = {
    {0, 0x40000, "2 Mbit"},
    {1, 0x400000, "32 Mbit"},
    {2, 0x800000, "64 Mbit"},
    {3, 0xC00000, "96 Mbit"},
    {4, 0x1000000, "128 Mbit"},
    {5, 0x1400000, "160 Mbit"},
    {6, 0x2000000, "256 Mbit"},
    {7, 0x2800000, "320 Mbit"},
    {8, 0x4000000, "512 Mbit"},
};

// Values are the save type codes: 0 SRAM, 1 EEPROM, 2 FRAM/flash.
const SettingItem ramTypeItems[3] = {
    {0, 0, "SRAM"},
    {1, 1, "EEP"},
    {2, 2, "FLASH RAM"},
};

// Sizes in bytes; the same position rule as the ROM table holds here.
const SettingItem ramSizeItems[7] = {
    {0, 0x200, "512 B"},
    {1, 0x800, "2 K"},
    {2, 0x2000, "8 K"},
    {3, 0x4000, "16 K"},
    {4, 0x8000, "32 K"},
    {5, 0x10000, "64 K"},
    {6, 0x20000, "128 K"},
};

// Returns the first row at least as large as romBytes: 0x500000 bytes gets the 64 Mbit row at
// 0x800000, while 0x5000000, past every row, falls through to the 512 Mbit row.
const SettingItem& romSizeRowFor(int64_t romBytes)
{
    for (const SettingItem& row : romSizeItems) {
        if (row.value >= romBytes)
            return row;
    }
    return romSizeItems[std::size(romSizeItems) - 1];
}

namespace {

template <size_t N>
void fillList(QComboBox* list, const SettingItem (&items)[N], int& member)
{
    list->clear();
    for (size_t i = 0; i < N; ++i)
        list->insertItem(int(i), QString(items[i].name));
    // Member and shown row are reset together, so they agree before any user pick.
    list->setCurrentIndex(0);
    member = items[0].value;
}

template <size_t N>
void pickRow(const SettingItem (&items)[N], int index, int& member)
{
    // An out-of-range index, such as -1, leaves the member unchanged.
    if (index < 0 || size_t(index) >= N)
        return;
    member = items[index].value;
}

template <size_t N>
void selectValue(const SettingItem (&items)[N], QComboBox* list, int value, int& member)
{
    // A value with no row leaves both the list and the member as they were.
    for (const SettingItem& item : items) {
        if (item.value != value)
            continue;
        list->setCurrentIndex(item.index);
        member = item.value;
        return;
    }
}

}  // namespace

Settings::Settings(QWidget* parent) : QGroupBox(tr("Settings"), parent)
{
    labelsLayout = new QVBoxLayout;
    listsLayout = new QVBoxLayout;
    checkLayout = new QVBoxLayout;
    rowLayout = new QHBoxLayout;
    mainLayout = new QVBoxLayout;

    sysTypeLabel = new QLabel(tr("SYS TYPE:"), this);
    romSizeLabel = new QLabel(this);
    ramTypeLabel = new QLabel(this);
    ramSizeLabel = new QLabel(this);

    sysTypeList = new QComboBox(this);
    romSizeList = new QComboBox(this);
    ramTypeList = new QComboBox(this);
    ramSizeList = new QComboBox(this);

    verifyCheck = new QCheckBox(tr("Verify the data after writing"), this);
    verify = false;

    sysTypeList->insertItem(0, QString(sysTypeItems[0].name));
    sysTypeList->setCurrentIndex(0);
    fillLists();

    labelsLayout->addWidget(sysTypeLabel);
    labelsLayout->addWidget(romSizeLabel);
    labelsLayout->addWidget(ramTypeLabel);
    labelsLayout->addWidget(ramSizeLabel);
    listsLayout->addWidget(sysTypeList);
    listsLayout->addWidget(romSizeList);
    listsLayout->addWidget(ramTypeList);
    listsLayout->addWidget(ramSizeList);
    checkLayout->addWidget(verifyCheck);
    rowLayout->addLayout(labelsLayout);
    rowLayout->addLayout(listsLayout);
    mainLayout->addLayout(rowLayout);
    mainLayout->addLayout(checkLayout);
    setLayout(mainLayout);

    // activated fires only on a user's choice, not on setCurrentIndex, so the select methods set
    // the member themselves.
    connect(romSizeList, SIGNAL(activated(int)), this, SLOT(setItem1(int)));
    connect(ramTypeList, SIGNAL(activated(int)), this, SLOT(setItem2(int)));
    connect(ramSizeList, SIGNAL(activated(int)), this, SLOT(setItem3(int)));
    // stateChanged carries a Qt::CheckState; a partial check counts as off.
    connect(verifyCheck, SIGNAL(stateChanged(int)), this, SLOT(setCheck(int)));
}

void Settings::fillLists()
{
    romSizeLabel->setText(tr("ROM SIZE:"));
    ramTypeLabel->setText(tr("RAM TYPE:"));
    ramSizeLabel->setText(tr("RAM SIZE:"));

    fillList(romSizeList, romSizeItems, romSize);
    fillList(ramTypeList, ramTypeItems, ramType);
    fillList(ramSizeList, ramSizeItems, ramSize);
}

void Settings::setItem1(int index)
{
    pickRow(romSizeItems, index, romSize);
}

void Settings::setItem2(int index)
{
    pickRow(ramTypeItems, index, ramType);
}

void Settings::setItem3(int index)
{
    pickRow(ramSizeItems, index, ramSize);
}

void Settings::setCheck(int index)
{
    verify = (index == Qt::Checked);
}

void Settings::selectRomSize(int value)
{
    selectValue(romSizeItems, romSizeList, value, romSize);
}

void Settings::selectRamType(int value)
{
    selectValue(ramTypeItems, ramTypeList, value, ramType);
}

void Settings::selectRamSize(int value)
{
    selectValue(ramSizeItems, ramSizeList, value, ramSize);
}
