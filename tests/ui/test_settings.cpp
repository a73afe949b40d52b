/*
 * Tests the Settings panel: its four drop-down lists and verify checkbox, and the values its
 * getters report for each list position. It also checks how selectRomSize, selectRamType and
 * selectRamSize map a value onto a row, with a value that has no row leaving the earlier selection
 * in place. Lists are reached by their position among the panel's QComboBox children, through
 * list() and the enum below. User picks go through userPicks or the activated signal on a shown
 * panel, while the select and setItem calls are made directly. Every test builds its own panel, so
 * defaults are always the starting point.
 */
#include "ui/settings.h"

#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

namespace {

// The panel's lists in their order: SYS TYPE, ROM SIZE, RAM TYPE, RAM SIZE.
QComboBox* list(Settings& panel, int n)
{
    // This relies on the order findChildren returns. Adding or reordering a combo box in the panel
    // shifts every index below.
    return panel.findChildren<QComboBox*>().at(n);
}

enum { SysType, RomSize, RamType, RamSize };

}  // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void freshPanel();
    void listsShowTheTables();
    void userChoices_data();
    void userChoices();
    void verifyBox();
    void sysTypeChangesNothing();
    void selectRomSize_data();
    void selectRomSize();
    void selectRamType_data();
    void selectRamType();
    void selectRamSize_data();
    void selectRamSize();
    void userChoiceAfterSelection();
    void positionOutsideTableChangesNothing();
};

// Each list starts on its first row. The getters turn that into 0x40000 bytes (2 Mbit = 2 × 1024 ×
// 1024 / 8), RAM type index 0 and 512 bytes.
void TestSettings::freshPanel()
{
    Settings panel(nullptr);
    QCOMPARE(panel.title(), QStringLiteral("Settings"));
    QStringList labels;
    // The labels are compared in findChildren order too, so they must come out in the lists'
    // order.
    for (QLabel* label : panel.findChildren<QLabel*>())
        labels << label->text();
    QCOMPARE(labels, QStringList({"SYS TYPE:", "ROM SIZE:", "RAM TYPE:", "RAM SIZE:"}));
    QCOMPARE(list(panel, SysType)->currentText(), QStringLiteral("N64"));
    QCOMPARE(list(panel, RomSize)->currentText(), QStringLiteral("2 Mbit"));
    QCOMPARE(list(panel, RamType)->currentText(), QStringLiteral("SRAM"));
    QCOMPARE(list(panel, RamSize)->currentText(), QStringLiteral("512 B"));
    auto* check = panel.findChild<QCheckBox*>();
    QCOMPARE(check->text(), QStringLiteral("Verify the data after writing"));
    QVERIFY(!check->isChecked());
    QCOMPARE(panel.getRomSize(), 0x40000);
    QCOMPARE(panel.getEEPType(), 0);
    QCOMPARE(panel.getRamSize(), 512);
    QCOMPARE(panel.getCheckType(), false);
}

// The row numbers used in the data tables below come from these lists: 9 ROM sizes, 3 RAM types
// and 7 RAM sizes.
void TestSettings::listsShowTheTables()
{
    Settings panel(nullptr);
    auto items = [](QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    QCOMPARE(items(list(panel, SysType)), QStringList({"N64"}));
    QCOMPARE(items(list(panel, RomSize)), QStringList({"2 Mbit", "32 Mbit", "64 Mbit", "96 Mbit", "128 Mbit",
                                                       "160 Mbit", "256 Mbit", "320 Mbit", "512 Mbit"}));
    QCOMPARE(items(list(panel, RamType)), QStringList({"SRAM", "EEP", "FLASH RAM"}));
    QCOMPARE(items(list(panel, RamSize)), QStringList({"512 B", "2 K", "8 K", "16 K", "32 K", "64 K", "128 K"}));
}

// Each row changes one list and expects the other two getters to keep their defaults. For example,
// row 7 of ROM SIZE, 320 Mbit, gives 320 × 1024 × 1024 / 8 = 0x2800000. RAM type reports the row
// index, so EEP is 1.
void TestSettings::userChoices_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("romSize");
    QTest::addColumn<int>("ramType");
    QTest::addColumn<int>("ramSize");
    QTest::newRow("320 Mbit") << int(RomSize) << 7 << "320 Mbit" << 0x2800000 << 0 << 0x200;
    QTest::newRow("512 Mbit") << int(RomSize) << 8 << "512 Mbit" << 0x4000000 << 0 << 0x200;
    QTest::newRow("32 Mbit") << int(RomSize) << 1 << "32 Mbit" << 0x400000 << 0 << 0x200;
    QTest::newRow("EEP") << int(RamType) << 1 << "EEP" << 0x40000 << 1 << 0x200;
    QTest::newRow("FLASH RAM") << int(RamType) << 2 << "FLASH RAM" << 0x40000 << 2 << 0x200;
    QTest::newRow("128 K") << int(RamSize) << 6 << "128 K" << 0x40000 << 0 << 0x20000;
    QTest::newRow("2 K") << int(RamSize) << 1 << "2 K" << 0x40000 << 0 << 0x800;
}

void TestSettings::userChoices()
{
    QFETCH(int, list);
    QFETCH(int, row);
    QFETCH(QString, shown);
    Settings panel(nullptr);
    panel.show();
    // The :: is needed because the local int named list hides the helper function.
    userPicks(::list(panel, list), row);
    QCOMPARE(::list(panel, list)->currentText(), shown);
    QTEST(panel.getRomSize(), "romSize");
    QTEST(panel.getEEPType(), "ramType");
    QTEST(panel.getRamSize(), "ramSize");
}

// The getter follows the checkbox both ways, not just on the first click.
void TestSettings::verifyBox()
{
    Settings panel(nullptr);
    auto* check = panel.findChild<QCheckBox*>();
    check->click();
    QCOMPARE(panel.getCheckType(), true);
    check->click();
    QCOMPARE(panel.getCheckType(), false);
}

void TestSettings::sysTypeChangesNothing()
{
    Settings panel(nullptr);
    panel.show();
    // The activated signal is emitted directly as the user's pick. SYS TYPE has only one row, so
    // no getter may move.
    emit list(panel, SysType)->activated(0);  // the user picks "N64" again
    QCOMPARE(panel.getRomSize(), 0x40000);
    QCOMPARE(panel.getEEPType(), 0);
    QCOMPARE(panel.getRamSize(), 0x200);
}

// The test starts from 64 Mbit. A value with no row must leave 64 Mbit in place, so a fallback to
// the first row would show "2 Mbit" and be caught. 0x300000 lies between the 2 Mbit and 32 Mbit
// rows but is not rounded to either.
void TestSettings::selectRomSize_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("romSize");
    QTest::newRow("128 Mbit") << 0x1000000 << "128 Mbit" << 0x1000000;
    QTest::newRow("512 Mbit, last row") << 0x4000000 << "512 Mbit" << 0x4000000;
    QTest::newRow("2 Mbit, first row") << 0x40000 << "2 Mbit" << 0x40000;
    QTest::newRow("no row: 0x300000") << 0x300000 << "64 Mbit" << 0x800000;
    QTest::newRow("no row: 0") << 0 << "64 Mbit" << 0x800000;
    QTest::newRow("no row: -1") << -1 << "64 Mbit" << 0x800000;
}

void TestSettings::selectRomSize()
{
    QFETCH(int, value);
    Settings panel(nullptr);
    panel.selectRomSize(0x800000);  // a row other than the first to start from
    panel.selectRomSize(value);
    QTEST(list(panel, RomSize)->currentText(), "shown");
    QTEST(panel.getRomSize(), "romSize");
}

void TestSettings::selectRamType_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("ramType");
    QTest::newRow("EEP") << 1 << "EEP" << 1;
    QTest::newRow("FLASH RAM") << 2 << "FLASH RAM" << 2;
    QTest::newRow("SRAM") << 0 << "SRAM" << 0;
    QTest::newRow("no row: 5") << 5 << "EEP" << 1;
}

void TestSettings::selectRamType()
{
    QFETCH(int, value);
    Settings panel(nullptr);
    // The test starts from EEP, so the row for 0 checks a move back to the first row, and 5 checks
    // that EEP stays.
    panel.selectRamType(1);
    panel.selectRamType(value);
    QTEST(list(panel, RamType)->currentText(), "shown");
    QTEST(panel.getEEPType(), "ramType");
}

void TestSettings::selectRamSize_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("ramSize");
    QTest::newRow("32 K") << 0x8000 << "32 K" << 0x8000;
    QTest::newRow("128 K") << 0x20000 << "128 K" << 0x20000;
    QTest::newRow("512 B") << 0x200 << "512 B" << 0x200;
    // 1000 lies between 512 B and 2 K and is not rounded. The 2 K selected at the start stays.
    QTest::newRow("no row: 1000") << 1000 << "2 K" << 0x800;
}

void TestSettings::selectRamSize()
{
    QFETCH(int, value);
    Settings panel(nullptr);
    panel.selectRamSize(0x800);
    panel.selectRamSize(value);
    QTEST(list(panel, RamSize)->currentText(), "shown");
    QTEST(panel.getRamSize(), "ramSize");
}

// A user pick made after a direct selection still takes effect: the list goes from 64 Mbit back to
// row 0, and the getter back to 0x40000.
void TestSettings::userChoiceAfterSelection()
{
    Settings panel(nullptr);
    panel.show();
    panel.selectRomSize(0x800000);
    userPicks(list(panel, RomSize), 0);
    QCOMPARE(list(panel, RomSize)->currentText(), QStringLiteral("2 Mbit"));
    QCOMPARE(panel.getRomSize(), 0x40000);
}

void TestSettings::positionOutsideTableChangesNothing()
{
    // Each setItem call gets -1 and one past its list's end (9 ROM sizes, 3 RAM types, 7 RAM
    // sizes). All getters must keep their defaults.
    Settings panel(nullptr);
    panel.setItem1(-1);
    panel.setItem1(9);
    panel.setItem2(-1);
    panel.setItem2(3);
    panel.setItem3(-1);
    panel.setItem3(7);
    QCOMPARE(panel.getRomSize(), 0x40000);
    QCOMPARE(panel.getEEPType(), 0);
    QCOMPARE(panel.getRamSize(), 0x200);
    // Through the meta-object, as a direct call could reach it.
    QVERIFY(QMetaObject::invokeMethod(&panel, "setItem1", Q_ARG(int, 12)));
    QCOMPARE(panel.getRomSize(), 0x40000);
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
