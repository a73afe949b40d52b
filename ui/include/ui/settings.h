// The "Settings" panel of the cartridge tab: system, ROM size, save type,
// save size and the verify flag. GUI thread only; the starting actions copy
// its values into a worker before they start it.
#pragma once

#include <QGroupBox>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// One row of a choice table; list position i always shows table row i.
struct SettingItem {
    int32_t index;
    int32_t value;  // a byte count or a save type code
    char name[16];  // text shown in the list
};

extern const SettingItem sysTypeItems[1];
extern const SettingItem romSizeItems[9];
extern const SettingItem ramTypeItems[3];
extern const SettingItem ramSizeItems[7];

// The ROM SIZE row to choose for a ROM of romBytes: the smallest row whose
// size holds the whole ROM, or the largest row when none does.
const SettingItem& romSizeRowFor(int64_t romBytes);

class Settings : public QGroupBox {
    Q_OBJECT

public:
    explicit Settings(QWidget* parent);

    // Make the first row whose value equals the argument current and store
    // its value; with no such row nothing changes.
    void selectRomSize(int value);
    void selectRamType(int value);
    void selectRamSize(int value);

public slots:
    // The user's choices; a position outside the table changes nothing.
    void setItem1(int index);
    void setItem2(int index);
    void setItem3(int index);
    void setCheck(int index);
    int getRomSize() { return romSize; }
    int getEEPType() { return ramType; }
    int getRamSize() { return ramSize; }
    bool getCheckType() { return verify; }

private:
    void fillLists();

    QComboBox* sysTypeList;
    QComboBox* romSizeList;
    QComboBox* ramTypeList;
    QComboBox* ramSizeList;
    QCheckBox* verifyCheck;
    QLabel* sysTypeLabel;
    QLabel* romSizeLabel;
    QLabel* ramTypeLabel;
    QLabel* ramSizeLabel;
    int romSize = 0;
    int ramType = 0;
    int ramSize = 0;
    bool verify = false;
    QVBoxLayout* labelsLayout;
    QVBoxLayout* listsLayout;
    QVBoxLayout* checkLayout;
    QHBoxLayout* rowLayout;
    QVBoxLayout* mainLayout;
};
