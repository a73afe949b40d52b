// The "N64" tab with the simulated reader: start-up state, the end of an
// operation, the Info action and the three starting actions.
#include "ui/main_tab.h"

#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "cartridge/operations.h"
#include "cartridge_model.h"
#include "flash_chip_model.h"
#include "simulated_reader.h"
#include "ui/settings.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using sim::CartridgeModel;
using sim::FlashChipModel;
using sim::SimulatedReader;

namespace {

// Labels of the five action buttons, in the top-to-bottom order the layout test expects. Cancel is
// left out because it is enabled exactly when these are not.
const QStringList ACTIONS = {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"};

// The log at start-up: two lines, then three empty entries. newLines(tab, GREETING.size()) skips
// exactly these.
const QStringList GREETING = {"Dravo Driver Series for N64 3.0 started.",
                              "Not all functions support all dumper device.", "", "", ""};

// Returns false at the first action button whose enabled state differs from enabled; true only if
// all five match.
bool actionsEnabled(MainTab& tab, bool enabled)
{
    for (const QString& text : ACTIONS) {
        if (buttonNamed<QPushButton>(&tab, text)->isEnabled() != enabled)
            return false;
    }
    return true;
}

// Idle is all actions enabled with Cancel disabled, the state the end of a run restores.
bool isIdle(MainTab& tab)
{
    return actionsEnabled(tab, true) && !buttonNamed<QPushButton>(&tab, "Cancel")->isEnabled();
}

// Renders the bar as "value of min..max"; an idle bar reads "0 of 0..1".
QString progressOf(MainTab& tab)
{
    auto* bar = tab.findChild<QProgressBar*>();
    return QStringLiteral("%1 of %2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
}

// The lines that appeared after the first `before` lines.
QStringList newLines(MainTab& tab, int before)
{
    return logLines(&tab).mid(before);
}

QComboBox* list(MainTab& tab, int n)
{
    // Picks the n-th combo box inside the Settings panel in child order; the enum below names the
    // indices and depends on that order.
    return tab.findChild<Settings*>()->findChildren<QComboBox*>().at(n);
}

// Combo-box indices for list(): system type, ROM size, RAM type, RAM size.
enum { SysType, RomSize, RamType, RamSize };

// Records what the tab asks for and answers with a fixed file name.
struct ChooserRecord {
    QString kind;  // "save" or "open"
    QWidget* parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
    int calls = 0;

    // Returns a FileChooser whose save and open callbacks both record the latest call here and
    // return answer. An empty answer acts as a cancelled dialog. The callbacks capture this, so
    // the record must outlive every click that can reach them.
    FileChooser answering(const QString& answer)
    {
        // ask builds one callback per dialog kind; which is captured by value so each callback
        // tags calls with its own kind.
        auto ask = [this, answer](const QString& which) {
            return [this, answer, which](QWidget* p, const QString& c, const QString& d, const QString& f) {
                kind = which;
                parent = p;
                caption = c;
                dir = d;
                filter = f;
                ++calls;
                return answer;
            };
        };
        return FileChooser{ask(QStringLiteral("save")), ask(QStringLiteral("open"))};
    }
};

// Waits until the tab's operation has ended and its worker has returned.
void finishOperation(MainTab& tab)
{
    // The buttons can return before a worker's run has returned, so after waiting for idle both
    // workers are also joined, whichever of them ran.
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(tab), 20000);
    tab.famicomWorker()->wait();
    tab.framWorker()->wait();
}

}  // namespace

class TestMainTab : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpState();
    void buttonColumnAndTips();
    void printError_data();
    void printError();
    void setProgress();
    void flashOnlyPrintsNote();
    void cancelReachesBothWorkers();

    void infoFoundRow();
    void infoRowWithoutSave();
    void infoFlashRamRow();
    void infoRowWithEmptyTextsAndOddRomSize();
    void infoRomSizeWithoutRow_data();
    void infoRomSizeWithoutRow();
    void infoNoRow();
    void infoNoReader();
    void infoOverHidHasNoVolumeLabel();
    void infoInitFailure();
    void infoSaysWhyTheReaderCannotBeUsed_data();
    void infoSaysWhyTheReaderCannotBeUsed();
    void infoShortHeaderRead();
    void infoTwiceAppendsTwice();

    void missingScript_data();
    void missingScript();
    void cancelledDialog_data();
    void cancelledDialog();
    void startsWorker_data();
    void startsWorker();
    void settingsCopiedAtClick();
    void romDumpRunsToSuccess();
    void cancelStopsDump();
    void cancelFromDumpDoesNotReachNextFramWrite();
    void backToBackDumpsBothRun();

private:
    // A new reader and cartridge model are made for each test function. work is one temporary
    // directory shared by the whole test object.
    std::unique_ptr<SimulatedReader> reader;
    std::unique_ptr<CartridgeModel> cart;
    QTemporaryDir work;
};

void TestMainTab::init()
{
    reader = std::make_unique<SimulatedReader>();
    cart = std::make_unique<CartridgeModel>(*reader);
}

void TestMainTab::cleanup()
{
    // The cartridge model was built on the reader, so it is destroyed first.
    cart.reset();
    reader.reset();
}

void TestMainTab::startUpState()
{
    MainTab tab;
    QCOMPARE(logLines(&tab), GREETING);
    QVERIFY(isIdle(tab));
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
    QCOMPARE(list(tab, SysType)->currentText(), QStringLiteral("N64"));
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("2 Mbit"));
    QCOMPARE(list(tab, RamType)->currentText(), QStringLiteral("SRAM"));
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("512 B"));
    QVERIFY(!tab.findChild<QCheckBox*>()->isChecked());
    // No worker has a file or script before the first action. By default the script is looked up
    // under the application's own directory.
    QVERIFY(tab.famicomWorker()->fileName.isEmpty());
    QVERIFY(tab.famicomWorker()->scriptName.isEmpty());
    QVERIFY(tab.framWorker()->fileName.isEmpty());
    QCOMPARE(tab.scriptPath(), QCoreApplication::applicationDirPath() + "/mapper/n64.nut");
}

void TestMainTab::buttonColumnAndTips()
{
    MainTab tab;
    tab.show();
    int lastTop = -1;
    for (const QString& text : ACTIONS) {
        QPushButton* button = buttonNamed<QPushButton>(&tab, text);
        // Each action button must sit strictly lower than the previous one, so the five form one
        // column in ACTIONS order.
        QVERIFY2(button->geometry().top() > lastTop, qPrintable(text));
        lastTop = button->geometry().top();
    }
    QCOMPARE(buttonNamed(&tab, "Info")->toolTip(), QStringLiteral("Show cartridge information!"));
    QCOMPARE(buttonNamed(&tab, "Dump")->toolTip(), QStringLiteral("Dump ROM from cartridge!"));
    QCOMPARE(buttonNamed(&tab, "FLASH")->toolTip(), QStringLiteral("Flash ROM to a writeable cartridge!"));
    QCOMPARE(buttonNamed(&tab, "Read RAM")->toolTip(), QStringLiteral("Read SRAM from cartridge!"));
    QCOMPARE(buttonNamed(&tab, "Write RAM")->toolTip(), QStringLiteral("Write SRAM to cartridge!"));
    QVERIFY(buttonNamed(&tab, "Cancel")->toolTip().isEmpty());
    // Cancel stands right of the progress bar.
    QVERIFY(buttonNamed(&tab, "Cancel")->geometry().left() > tab.findChild<QProgressBar*>()->geometry().right());
}

void TestMainTab::printError_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("success") << 1 << QStringList{">Success!"};
    QTest::newRow("failure") << 0 << QStringList{">Operation failure."};
    // Only 1 and 0 print a result line; 2 and -1 check that other codes print none yet still close
    // the run.
    QTest::newRow("other value") << 2 << QStringList{};
    QTest::newRow("negative") << -1 << QStringList{};
}

void TestMainTab::printError()
{
    QFETCH(int, err);
    QFETCH(QStringList, lines);
    MainTab tab;
    // Buttons off and progress at 5 of 10, as during a run, so the test can see print_error undo
    // both.
    tab.setEnabledButtons(false);
    tab.setProgress(5, 10);
    const int before = logLines(&tab).size();
    tab.print_error(err);
    QCOMPARE(newLines(tab, before).mid(0, lines.size()), lines);
    // One rule closes the run for every code tried here, even those that print no line.
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
    QVERIFY(isIdle(tab));
}

void TestMainTab::setProgress()
{
    MainTab tab;
    tab.setProgress(5, 10);
    QCOMPARE(progressOf(tab), QStringLiteral("5 of 0..10"));
    QCOMPARE(tab.findChild<QProgressBar*>()->text(), QStringLiteral("50%"));
}

void TestMainTab::flashOnlyPrintsNote()
{
    MainTab tab;
    tab.setProgress(3, 10);
    // FLASH only prints its note: no rule, no progress reset and no change to the buttons.
    buttonNamed(&tab, "FLASH")->click();
    QCOMPARE(logLines(&tab), GREETING + QStringList{"Not enabled in this client"});
    QCOMPARE(ruleCount(&tab), 0);
    QCOMPARE(progressOf(tab), QStringLiteral("3 of 0..10"));
    QVERIFY(isIdle(tab));
}

void TestMainTab::cancelReachesBothWorkers()
{
    MainTab tab;
    // Cancel is enabled only while the actions are off, so they are disabled first. One click must
    // then set the cancel flag of both workers to 1.
    tab.setEnabledButtons(false);
    QVERIFY(actionsEnabled(tab, false));
    buttonNamed(&tab, "Cancel")->click();
    QCOMPARE(tab.famicomWorker()->cancel.load(), 1);
    QCOMPARE(tab.framWorker()->cancel.load(), 1);
}

void TestMainTab::infoFoundRow()
{
    // The test rows here differ only in the two header checksums and the four-character code given
    // to make_rom, and Info's result follows from them.
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0xEC7011B7, 0x7616D72B, "CZLE", 7);
    MainTab tab;
    const int before = logLines(&tab).size();
    buttonNamed(&tab, "Info")->click();
    const QStringList lines = newLines(tab, before);
    // The device block comes first: a heading, the drive's label and the firmware string the
    // simulated reader reports.
    QCOMPARE(lines.mid(0, 3), QStringList({"--Device information--", "Driver label: N64DUMPER",
                                           "Device firmware: N64_KTB03_FW320"}));
    const int at = lines.indexOf("--N64 Cartridge information--");
    // The cartridge block starts after the three device lines and the lines that follow them.
    QVERIFY(at > 3);
    QCOMPARE(lines.mid(at, 9), QStringList({"--N64 Cartridge information--",
                                            "Title: Legend of Zelda, The - Ocarina of Time (USA)",
                                            "Year: 1998",
                                            "Publisher: Nintendo",
                                            "Alt Name: Zelda no Densetsu - Toki no Ocarina",
                                            "Serial: NUS-CZLE-USA",
                                            "ROM Size: 32768KB",
                                            "RAM Type: SRAM",
                                            "RAM Size: 32768B"}));
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(list(tab, RamType)->currentText(), QStringLiteral("SRAM"));
    // Info also pushes the found sizes into Settings. 32768 B of SRAM selects "32 K" (0x8000), and
    // 32768 KB of ROM, i.e. 32 MiB, selects "256 Mbit" (0x2000000 bytes).
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("32 K"));
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("256 Mbit"));
    Settings* panel = tab.findChild<Settings*>();
    QCOMPARE(panel->getRomSize(), 0x2000000);
    QCOMPARE(panel->getRamSize(), 0x8000);
    QCOMPARE(panel->getEEPType(), int(RAM_SRAM));
    QVERIFY(isIdle(tab));
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
}

void TestMainTab::infoRowWithoutSave()
{
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0x8F12C096, 0x45DC17E1, "NBYP", 7);
    MainTab tab;
    Settings* panel = tab.findChild<Settings*>();
    // EEP with 2 K is chosen beforehand so the test can see Info leave the RAM settings alone when
    // the row has no save.
    panel->selectRamType(RAM_EEP);
    panel->selectRamSize(0x800);
    const int before = logLines(&tab).size();
    tab.push_info();
    const QStringList lines = newLines(tab, before);
    const int at = lines.indexOf("--N64 Cartridge information--");
    QVERIFY(at > 0);
    QCOMPARE(lines.mid(at, 6), QStringList({"--N64 Cartridge information--", "Title: Bug's Life, A (Europe)",
                                            "Year: 1999", "Publisher: Activision", "Serial: NUS-NBYP-EUR",
                                            "ROM Size: 12288KB"}));
    // A row without save data prints neither RAM line.
    QVERIFY(!lines.join('|').contains("RAM Type: "));
    QVERIFY(!lines.join('|').contains("RAM Size: "));
    QCOMPARE(list(tab, RamType)->currentText(), QStringLiteral("EEP"));
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("2 K"));
    // The ROM size is still applied: 12288 KB is 12 MiB, 96 Mbit, 0xC00000 bytes.
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("96 Mbit"));
    QCOMPARE(panel->getRomSize(), 0xC00000);
}

void TestMainTab::infoFlashRamRow()
{
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0x65EEE53A, 0xED7D733C, "NMQE", 7);
    MainTab tab;
    const int before = logLines(&tab).size();
    tab.push_info();
    const QStringList lines = newLines(tab, before);
    QVERIFY(lines.contains("Title: Paper Mario (USA)"));
    QVERIFY(lines.contains("ROM Size: 40960KB"));
    // The log names the type FRAM while the list shows FLASH RAM. 131072 B is "128 K", and 40960
    // KB (40 MiB) is 320 Mbit.
    QVERIFY(lines.contains("RAM Type: FRAM"));
    QVERIFY(lines.contains("RAM Size: 131072B"));
    QCOMPARE(list(tab, RamType)->currentText(), QStringLiteral("FLASH RAM"));
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("128 K"));
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("320 Mbit"));
    QCOMPARE(tab.findChild<Settings*>()->getEEPType(), int(RAM_FRAM));
}

void TestMainTab::infoRowWithEmptyTextsAndOddRomSize()
{
    // "77a Special Edition": no year, publisher, alternative title or
    // serial; 2,883,584 bytes, a size that no ROM SIZE row carries, so the
    // smallest row that holds it replaces the larger one selected before.
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0x975B7845, 0xA2505C18, "ZZZZ", 7);
    MainTab tab;
    // 0x800000 bytes (64 Mbit) is chosen first, larger than needed, so the test shows Info
    // replacing it with a smaller row.
    tab.findChild<Settings*>()->selectRomSize(0x800000);
    const int before = logLines(&tab).size();
    tab.push_info();
    const QStringList lines = newLines(tab, before);
    const int at = lines.indexOf("--N64 Cartridge information--");
    QVERIFY(at > 0);
    // The note comes last, after the RAM lines. For 2816 KB it names 32 Mbit, which is 4096 KB or
    // 0x400000 bytes.
    QCOMPARE(lines.mid(at, 6), QStringList({"--N64 Cartridge information--",
                                         "Title: 77a Special Edition (World) (Summer64) (Unl)", "ROM Size: 2816KB",
                                         "RAM Type: EEP", "RAM Size: 2048B",
                                         "The ROM SIZE list has no entry of 2816KB: selected 32 Mbit, the smallest "
                                         "size that holds the whole ROM."}));
    for (const QString& rest : lines.mid(at + 6))
        QVERIFY(rest.trimmed().isEmpty());  // only the rule follows
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("32 Mbit"));
    QCOMPARE(tab.findChild<Settings*>()->getRomSize(), 0x400000);
    QCOMPARE(list(tab, RamType)->currentText(), QStringLiteral("EEP"));
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("2 K"));
}

// A title whose ROM size has no row of its own: the smallest row that holds
// the whole ROM is selected and one line says so, whatever was selected
// before; past the largest row the line says the ROM cannot be dumped whole.
void TestMainTab::infoRomSizeWithoutRow_data()
{
    QTest::addColumn<uint>("crc1");
    QTest::addColumn<uint>("crc2");
    QTest::addColumn<QString>("code");
    // before is the ROM size in bytes chosen ahead of Info; value is the byte size expected
    // afterwards and shown its list label.
    QTest::addColumn<int>("before");  // ROM SIZE selected before Info
    QTest::addColumn<QString>("sizeLine");
    QTest::addColumn<QString>("note");  // empty: no note
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("value");

    // %1 is the ROM size in KB, %2 the label of the row chosen.
    const QString between = "The ROM SIZE list has no entry of %1KB: selected %2, the smallest size that holds "
                            "the whole ROM.";
    // 49152 KB is 48 MiB or 384 Mbit, above 256 Mbit, so 512 Mbit (0x4000000 bytes) is the row
    // that holds it.
    QTest::newRow("48 MiB title") << 0x19AB29AFu << 0xC71BCD28u << "NMQP" << 0x40000 << "ROM Size: 49152KB"
                                  << between.arg("49152", "512 Mbit") << "512 Mbit" << 0x4000000;
    QTest::newRow("24 MiB title") << 0x1762C9FFu << 0xE221BFE3u << "NTFE" << 0x800000 << "ROM Size: 24576KB"
                                  << between.arg("24576", "256 Mbit") << "256 Mbit" << 0x2000000;
    // Starting from 512 Mbit shows that Info shrinks an earlier larger choice down to the 32 Mbit
    // row rather than keeping it.
    QTest::newRow("2 MiB homebrew, larger size selected before")
        << 0xA47D4AD4u << 0x8BFA81F9u << "NMME" << 0x4000000 << "ROM Size: 2048KB"
        << between.arg("2048", "32 Mbit") << "32 Mbit" << 0x400000;
    QTest::newRow("1.25 MiB homebrew") << 0xD6D29529u << 0xD4EADEE4u << "ZZZZ" << 0x40000 << "ROM Size: 1280KB"
                                       << between.arg("1280", "32 Mbit") << "32 Mbit" << 0x400000;
    // 131072 KB is 128 MiB. The largest row, 512 Mbit, is 65536 KB, so the note says only that
    // first part can be dumped.
    QTest::newRow("128 MiB, beyond the largest row")
        << 0x8107C330u << 0x64380CB7u << "ZZZZ" << 0x40000 << "ROM Size: 131072KB"
        << "A ROM of 131072KB cannot be dumped whole: selected 512 Mbit, the largest size, which holds only its "
           "first 65536KB."
        << "512 Mbit" << 0x4000000;
    // Control row: 32768 KB matches 256 Mbit exactly, so no note is printed, which the empty
    // QString marks.
    QTest::newRow("size with a row of its own") << 0xEC7011B7u << 0x7616D72Bu << "CZLE" << 0x40000
                                                << "ROM Size: 32768KB" << QString() << "256 Mbit" << 0x2000000;
}

void TestMainTab::infoRomSizeWithoutRow()
{
    QFETCH(uint, crc1);
    QFETCH(uint, crc2);
    QFETCH(QString, code);
    QFETCH(int, before);
    QFETCH(QString, sizeLine);
    QFETCH(QString, note);
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, crc1, crc2, qPrintable(code), 7);
    MainTab tab;
    Settings* panel = tab.findChild<Settings*>();
    panel->selectRomSize(before);
    QCOMPARE(panel->getRomSize(), before);
    const int start = logLines(&tab).size();
    tab.push_info();
    QStringList lines = newLines(tab, start);
    // Trailing blank entries from the rule are dropped so that lines.last() is the last text line.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();  // the rule
    QVERIFY2(lines.contains(sizeLine), qPrintable(lines.join('\n')));
    if (note.isEmpty()) {
        // When the size has a row of its own, neither note's wording may appear anywhere.
        QVERIFY(!lines.join('|').contains("ROM SIZE list"));
        QVERIFY(!lines.join('|').contains("dumped whole"));
    } else {
        QCOMPARE(lines.last(), note);  // the last line before the rule
        // The note is printed only once.
        QCOMPARE(lines.count(note), 1);
    }
    QCOMPARE(ruleCount(&tab), 1);
    QTEST(list(tab, RomSize)->currentText(), "shown");
    QTEST(panel->getRomSize(), "value");
}

void TestMainTab::infoNoRow()
{
    // Checksums and code that no row matches, so the lookup fails.
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0x01020304, 0x05060708, "ZZZZ", 7);
    MainTab tab;
    const int before = logLines(&tab).size();
    tab.push_info();
    const QStringList lines = newLines(tab, before);
    const int at = lines.indexOf("Can not auto detect cartridge information.");
    QCOMPARE(at, 5);  // after the device lines and the empty lines of "\r\n"
    QCOMPARE(lines.mid(at, 7), QStringList({"Can not auto detect cartridge information.", "Make sure:",
                                            " 1.Insert a n64 cartridge.", " 2.Turn off anti-virus software.",
                                            " 3.Cartrodge damaged or dirty.",
                                            " 4.Unknow cartridge(Try to set by yourself).",
                                            " 5.Click <info> again to retry."}));
    QCOMPARE(ruleCount(&tab), 1);
    // A failed lookup leaves every Settings list at its start-up value.
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("2 Mbit"));
    QCOMPARE(list(tab, RamType)->currentText(), QStringLiteral("SRAM"));
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("512 B"));
}

void TestMainTab::infoNoReader()
{
    reader->set_drive_present(false);
    MainTab tab;
    tab.push_info();
    // Without a drive Info stops at its first step: one line, no rule, and the tab stays idle.
    QCOMPARE(logLines(&tab), GREETING + QStringList{"Can not found dump device."});
    QCOMPARE(ruleCount(&tab), 0);
    QVERIFY(isIdle(tab));
}

void TestMainTab::infoOverHidHasNoVolumeLabel()
{
    // Found over HID, the reader has no drive, so nothing can be initialised.
    reader->set_hid_present(true);
    MainTab tab;
    tab.push_info();
    const QStringList lines = newLines(tab, GREETING.size());
    // The label line is empty, and the run stops at initialisation without a rule.
    QCOMPARE(lines.mid(0, 3), QStringList({"--Device information--", "Driver label: ",
                                           "Device firmware: N64_KTB03_FW320"}));
    QCOMPARE(lines.last(), QStringLiteral("Initialize device error."));
    QCOMPARE(ruleCount(&tab), 0);
}

void TestMainTab::infoInitFailure()
{
    // Command writes fail, so the device block still prints but initialisation fails before any
    // ROM read. That is why the read error must not appear.
    reader->fail_command_writes(true);
    MainTab tab;
    tab.push_info();
    const QStringList lines = newLines(tab, GREETING.size());
    QCOMPARE(lines.mid(0, 3), QStringList({"--Device information--", "Driver label: N64DUMPER",
                                           "Device firmware: N64_KTB03_FW320"}));
    QCOMPARE(lines.last(), QStringLiteral("Initialize device error."));
    QVERIFY(!lines.join('|').contains("Read ROM error."));
    QCOMPARE(ruleCount(&tab), 0);
}

void TestMainTab::infoSaysWhyTheReaderCannotBeUsed_data()
{
    QTest::addColumn<bool>("hidDenied");  // else the drive is mounted read-only
    QTest::addColumn<QStringList>("lastLines");
    QTest::newRow("HID device denied, no drive")
        << true
        << QStringList{"Can not found dump device.",
                       "The reader is plugged in, but this user may not open its HID device sim-reader/hidraw0 "
                       "(permission denied). The udev rule 70-n64-reader.rules gives access: the installed "
                       "program has it in /usr/lib/udev/rules.d. Reload the udev rules and plug the reader in "
                       "again, as the README's section \"Linux: reader access\" shows."};
    QTest::newRow("drive mounted read-only")
        << false
        << QStringList{"Initialize device error.",
                       "The reader's drive /run/sim-reader/ is mounted read-only, so no command can be sent to "
                       "the reader: mount it writable."};
}

void TestMainTab::infoSaysWhyTheReaderCannotBeUsed()
{
    QFETCH(bool, hidDenied);
    QFETCH(QStringList, lastLines);
    // Two ways a present reader is unusable: an HID node whose open is refused while no drive
    // exists, or a drive mounted read-only.
    if (hidDenied) {
        reader->set_hid_present(true);
        reader->deny_hid_access(true);
        reader->set_drive_present(false);
    } else {
        reader->set_drive_write_access(platform::WriteAccess::ReadOnlyMount);
    }
    MainTab tab;
    tab.push_info();
    const QStringList lines = logLines(&tab);
    // The explanation is the very last line, right after the ordinary error line.
    QCOMPARE(lines.mid(lines.size() - 2), lastLines);
    QCOMPARE(ruleCount(&tab), 0);
    QVERIFY(isIdle(tab));
}

void TestMainTab::infoShortHeaderRead()
{
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0xEC7011B7, 0x7616D72B, "CZLE", 7);
    // Reads are capped at 4096 bytes. Initialisation passes, the ROM read then fails, and Settings
    // keep their start-up sizes.
    reader->limit_reads(4096);
    MainTab tab;
    tab.push_info();
    const QStringList lines = newLines(tab, GREETING.size());
    QCOMPARE(lines.first(), QStringLiteral("--Device information--"));
    QCOMPARE(lines.last(), QStringLiteral("Read ROM error."));
    QVERIFY(!lines.join('|').contains("Initialize device error."));
    QCOMPARE(ruleCount(&tab), 0);
    QCOMPARE(list(tab, RomSize)->currentText(), QStringLiteral("2 Mbit"));
    QCOMPARE(list(tab, RamSize)->currentText(), QStringLiteral("512 B"));
}

void TestMainTab::infoTwiceAppendsTwice()
{
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0xEC7011B7, 0x7616D72B, "CZLE", 7);
    MainTab tab;
    tab.push_info();
    const QStringList once = newLines(tab, GREETING.size());
    tab.push_info();
    // A second Info appends the same block again instead of clearing the log, so the new lines are
    // the first block twice with two rules.
    QCOMPARE(newLines(tab, GREETING.size()), once + once);
    QCOMPARE(ruleCount(&tab), 2);
}

void TestMainTab::missingScript_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("ramType");
    // Each file action is paired with an ordinary RAM type and with FLASH RAM. The script check
    // must stop both before any worker is chosen.
    for (const char* button : {"Dump", "Read RAM", "Write RAM"}) {
        QTest::addRow("%s, SRAM", button) << QString(button) << int(RAM_SRAM);
        QTest::addRow("%s, FLASH RAM", button) << QString(button) << int(RAM_FRAM);
    }
}

void TestMainTab::missingScript()
{
    QFETCH(QString, button);
    QFETCH(int, ramType);
    MainTab tab;
    ChooserRecord chooser;
    // The chooser would answer with a path, yet calls stays 0, because the missing script ends the
    // action before any dialog opens.
    tab.setFileChooser(chooser.answering(work.filePath("file")));
    tab.setScriptBaseDir(work.path());  // holds no mapper folder
    tab.findChild<Settings*>()->selectRamType(ramType);
    buttonNamed(&tab, button)->click();
    QCOMPARE(newLines(tab, GREETING.size()).mid(0, 2),
             QStringList({"Not exists script file :", work.path() + "/mapper/n64.nut"}));
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(chooser.calls, 0);
    QVERIFY(isIdle(tab));
    // Neither worker runs or receives a file name.
    QVERIFY(!tab.famicomWorker()->isRunning());
    QVERIFY(!tab.framWorker()->isRunning());
    QVERIFY(tab.famicomWorker()->fileName.isEmpty());
    QVERIFY(tab.framWorker()->fileName.isEmpty());
}

void TestMainTab::cancelledDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("ramType");
    for (const char* button : {"Dump", "Read RAM", "Write RAM"}) {
        QTest::addRow("%s, EEP", button) << QString(button) << int(RAM_EEP);
        QTest::addRow("%s, FLASH RAM", button) << QString(button) << int(RAM_FRAM);
    }
}

void TestMainTab::cancelledDialog()
{
    QFETCH(QString, button);
    QFETCH(int, ramType);
    MainTab tab;
    ChooserRecord chooser;
    // An empty answer is a cancelled dialog. The click ends with no log line and no rule, and the
    // buttons are back.
    tab.setFileChooser(chooser.answering(QString()));
    // The source tree's mapper folder holds the script, so the script check passes and the dialog
    // is reached.
    tab.setScriptBaseDir(SOURCE_ROOT);
    tab.findChild<Settings*>()->selectRamType(ramType);
    buttonNamed(&tab, button)->click();
    QCOMPARE(chooser.calls, 1);
    QCOMPARE(logLines(&tab), GREETING);
    QVERIFY(isIdle(tab));
    QVERIFY(!tab.famicomWorker()->isRunning());
    QVERIFY(!tab.framWorker()->isRunning());
    QVERIFY(tab.famicomWorker()->fileName.isEmpty());
    QVERIFY(tab.framWorker()->fileName.isEmpty());
}

void TestMainTab::startsWorker_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("ramType");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("logText");
    QTest::addColumn<bool>("fram");
    QTest::addColumn<int>("operation");  // FamicomThread
    QTest::addColumn<int>("mode");       // N64FramThread

    const QString dump = "Reading data from ROM to file:";
    const QString read = "Reading data from save to file:";
    const QString write = "Writing save to cartridge from file:";
    // Dump always uses the script worker. Read and Write RAM use the FlashRAM worker only for
    // FLASH RAM, with mode 1 to read and 0 to write; those rows leave operation at 0 because the
    // script worker is not touched.
    QTest::newRow("Dump, SRAM") << "Dump" << int(RAM_SRAM) << "save" << "Read ROM to..." << "N64 Rom (*.n64)"
                                << dump << false << int(OP_DUMP_ROM) << 0;
    QTest::newRow("Dump, FLASH RAM") << "Dump" << int(RAM_FRAM) << "save" << "Read ROM to..." << "N64 Rom (*.n64)"
                                     << dump << false << int(OP_DUMP_ROM) << 0;
    QTest::newRow("Read RAM, SRAM") << "Read RAM" << int(RAM_SRAM) << "save" << "Read save to..."
                                    << "N64 save (*.sav)" << read << false << int(OP_DUMP_SAVE) << 0;
    QTest::newRow("Read RAM, EEP") << "Read RAM" << int(RAM_EEP) << "save" << "Read save to..."
                                   << "N64 save (*.sav)" << read << false << int(OP_DUMP_SAVE) << 0;
    QTest::newRow("Read RAM, FLASH RAM") << "Read RAM" << int(RAM_FRAM) << "save" << "Read save to..."
                                         << "N64 save (*.sav)" << read << true << 0 << 1;
    QTest::newRow("Write RAM, SRAM") << "Write RAM" << int(RAM_SRAM) << "open" << "Get Save File."
                                     << "N64 Save (*.sav)" << write << false << int(OP_WRITE_SAVE) << 0;
    QTest::newRow("Write RAM, EEP") << "Write RAM" << int(RAM_EEP) << "open" << "Get Save File."
                                    << "N64 Save (*.sav)" << write << false << int(OP_WRITE_SAVE) << 0;
    QTest::newRow("Write RAM, FLASH RAM") << "Write RAM" << int(RAM_FRAM) << "open" << "Get Save File."
                                          << "N64 Save (*.sav)" << write << true << 0 << 0;
}

// The reader is absent, so every started worker ends at once with error(0)
// and leaves the fields as the tab wrote them.
void TestMainTab::startsWorker()
{
    QFETCH(QString, button);
    QFETCH(int, ramType);
    QFETCH(bool, fram);
    reader->set_drive_present(false);
    MainTab tab;
    ChooserRecord chooser;
    const QString file = work.filePath("chosen.bin");
    tab.setFileChooser(chooser.answering(file));
    tab.setScriptBaseDir(SOURCE_ROOT);
    Settings* panel = tab.findChild<Settings*>();
    panel->selectRamType(ramType);
    // Non-default sizes and the verify box make the values copied into the worker distinguishable
    // from defaults.
    panel->selectRomSize(0x800000);
    panel->selectRamSize(0x8000);
    tab.findChild<QCheckBox*>()->click();  // verify
    FamicomThread* famicom = tab.famicomWorker();
    N64FramThread* framWorker = tab.framWorker();
    // Each worker field gets a sentinel, 77 or an "earlier" name. The test can then see which
    // worker the click wrote and that the other kept its values.
    famicom->operation = 77;
    famicom->fileName = "earlier.bin";
    famicom->scriptName = "earlier.nut";
    famicom->ramType = 77;
    famicom->romSize = 77;
    famicom->ramSize = 77;
    framWorker->mode = 77;
    framWorker->fileName = "earlier.sav";

    buttonNamed(&tab, button)->click();
    // Right after the click, before the run ends, the actions are off and Cancel is on.
    QVERIFY(actionsEnabled(tab, false));
    QVERIFY(buttonNamed(&tab, "Cancel")->isEnabled());
    QCOMPARE(chooser.calls, 1);
    QTEST(chooser.kind, "dialog");
    QTEST(chooser.caption, "caption");
    QTEST(chooser.filter, "filter");
    // Every dialog opens at "." with the tab as its parent.
    QCOMPARE(chooser.dir, QStringLiteral("."));
    QCOMPARE(chooser.parent, &tab);
    QFETCH(QString, logText);
    // The log first shows the action's line, then the chosen path on a line of its own.
    QCOMPARE(newLines(tab, GREETING.size()).mid(0, 2), QStringList({logText, file}));

    finishOperation(tab);
    QStringList lines = newLines(tab, GREETING.size());
    QVERIFY(lines.contains(">Operation failure."));
    // A FlashRAM run writes only its own worker's file, mode and verify flag, and every
    // script-worker field keeps its sentinel.
    if (fram) {
        QCOMPARE(framWorker->fileName, file);
        QTEST(framWorker->mode, "mode");
        QCOMPARE(framWorker->verify, true);
        QCOMPARE(famicom->operation, 77);
        QCOMPARE(famicom->fileName, QStringLiteral("earlier.bin"));
        QCOMPARE(famicom->scriptName, QStringLiteral("earlier.nut"));
        QCOMPARE(famicom->ramType, 77);
        QCOMPARE(famicom->romSize, 77);
        QCOMPARE(famicom->ramSize, 77);
        return;
    }
    // The script path is the base directory plus /mapper/n64.nut. The sizes are the ones chosen in
    // Settings, 0x800000 and 0x8000.
    QCOMPARE(famicom->scriptName, QStringLiteral(SOURCE_ROOT "/mapper/n64.nut"));
    QCOMPARE(famicom->fileName, file);
    QTEST(famicom->operation, "operation");
    QCOMPARE(famicom->ramType, ramType);
    QCOMPARE(famicom->romSize, 0x800000);
    QCOMPARE(famicom->ramSize, 0x8000);
    QCOMPARE(framWorker->mode, 77);
    QCOMPARE(framWorker->fileName, QStringLiteral("earlier.sav"));
}

void TestMainTab::settingsCopiedAtClick()
{
    reader->set_drive_present(false);
    MainTab tab;
    ChooserRecord chooser;
    tab.setFileChooser(chooser.answering(work.filePath("rom.n64")));
    tab.setScriptBaseDir(SOURCE_ROOT);
    tab.findChild<Settings*>()->selectRomSize(0x1000000);
    buttonNamed(&tab, "Dump")->click();
    // The ROM size is copied when Dump is clicked. Changing it to 0x400000 during the run leaves
    // the worker's 0x1000000.
    tab.findChild<Settings*>()->selectRomSize(0x400000);  // while it runs
    finishOperation(tab);
    QCOMPARE(tab.famicomWorker()->romSize, 0x1000000);
}

void TestMainTab::romDumpRunsToSuccess()
{
    // The simulated cartridge holds a full ROM image; the dumped file must reproduce it byte for
    // byte.
    cart->rom() = CartridgeModel::make_rom(CartridgeModel::DEFAULT_ROM_SIZE, 0xEC7011B7, 0x7616D72B, "CZLE", 9);
    MainTab tab;
    ChooserRecord chooser;
    const QString file = work.filePath("dump.n64");
    tab.setFileChooser(chooser.answering(file));
    tab.setScriptBaseDir(SOURCE_ROOT);
    buttonNamed(&tab, "Dump")->click();
    finishOperation(tab);

    const QStringList lines = newLines(tab, GREETING.size());
    QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
    QCOMPARE(lines.mid(0, 2), QStringList({"Reading data from ROM to file:", file}));
    // The path follows the success text directly, with no space between.
    QVERIFY(lines.contains("Save file success." + file));
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
    QFile dumped(file);
    QVERIFY(dumped.open(QIODevice::ReadOnly));
    const QByteArray bytes = dumped.readAll();
    // The file must equal the whole ROM, with nothing missing or extra.
    QCOMPARE(bytes, QByteArray(reinterpret_cast<const char*>(cart->rom().data()), int(cart->rom().size())));
}

// Cancel stops a dump: the run fails and no file is written.
void TestMainTab::cancelStopsDump()
{
    MainTab tab;
    ChooserRecord chooser;
    const QString file = work.filePath("cancelled.n64");
    tab.setFileChooser(chooser.answering(file));
    tab.setScriptBaseDir(SOURCE_ROOT);
    buttonNamed(&tab, "Dump")->click();
    QVERIFY(buttonNamed(&tab, "Cancel")->isEnabled());
    buttonNamed(&tab, "Cancel")->click();
    QVERIFY(buttonNamed(&tab, "Cancel")->isEnabled());  // until the run ends
    finishOperation(tab);
    const QStringList lines = newLines(tab, GREETING.size());
    QVERIFY2(lines.contains(">Operation failure."), qPrintable(lines.join('\n')));
    // A cancelled dump leaves no file at the chosen path, not even a partial one.
    QVERIFY(!QFileInfo::exists(file));
}

// One Cancel click sets the flags of both workers. A click during a ROM dump
// must not stop the FlashRAM write that the user starts afterwards: that run
// clears its own flag, writes the whole file and verifies it.
void TestMainTab::cancelFromDumpDoesNotReachNextFramWrite()
{
    // A simulated flash chip on the same reader serves the later FlashRAM write.
    FlashChipModel chip(*reader, FlashChipModel::MX29L1101);
    MainTab tab;
    tab.setScriptBaseDir(SOURCE_ROOT);
    ChooserRecord dumpChooser;
    tab.setFileChooser(dumpChooser.answering(work.filePath("before-write.n64")));
    buttonNamed(&tab, "Dump")->click();
    buttonNamed(&tab, "Cancel")->click();
    // The click during the dump has already set the FlashRAM worker's flag, so the later write
    // must clear it itself to run to the end.
    QCOMPARE(tab.framWorker()->cancel.load(), 1);
    finishOperation(tab);

    QByteArray save(int(FlashChipModel::CHIP_SIZE), Qt::Uninitialized);
    // The pattern varies along the whole chip, so a short, shifted or repeated write would fail
    // the final compare.
    for (int i = 0; i < save.size(); ++i)
        save[i] = char((i * 7 + i / 251) & 0xFF);
    const QString file = work.filePath("fram-write.sav");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The whole buffer must reach the file before Write RAM reads it.
    QCOMPARE(out.write(save), qint64(save.size()));
    out.close();

    ChooserRecord saveChooser;
    tab.setFileChooser(saveChooser.answering(file));
    // FLASH RAM routes Write RAM to the FlashRAM worker, and the verify box makes it read the chip
    // back.
    tab.findChild<Settings*>()->selectRamType(RAM_FRAM);
    tab.findChild<QCheckBox*>()->click();  // verify
    const int before = logLines(&tab).size();
    buttonNamed(&tab, "Write RAM")->click();
    finishOperation(tab);

    const QStringList lines = newLines(tab, before);
    QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("Write FRAM success."));
    QVERIFY(lines.contains("Verify FRAM success."));
    // The chip's cells must equal the file, byte for byte.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(chip.cells().data()), int(chip.cells().size())), save);
}

// The buttons come back a moment before the worker's run returns; a click
// at once must still start the next run.
void TestMainTab::backToBackDumpsBothRun()
{
    MainTab tab;
    ChooserRecord chooser;
    tab.setFileChooser(chooser.answering(work.filePath("twice.n64")));
    tab.setScriptBaseDir(SOURCE_ROOT);
    // Holds the worker after its final signal, so the buttons are back
    // while its run has not returned yet.
    connect(tab.famicomWorker(), &FamicomThread::error, tab.famicomWorker(),
            [](int) { QThread::msleep(200); }, Qt::DirectConnection);
    buttonNamed(&tab, "Dump")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(tab), 20000);
    // The second click comes as soon as the tab looks idle, during the first run's delay. It must
    // still start a new run.
    buttonNamed(&tab, "Dump")->click();
    finishOperation(tab);
    // Both clicks opened a dialog, and both runs succeeded, each closed by its own rule.
    QCOMPARE(chooser.calls, 2);
    QCOMPARE(newLines(tab, GREETING.size()).count(">Success!"), 2);
    QCOMPARE(ruleCount(&tab), 2);
}

QTEST_MAIN(TestMainTab)
#include "test_main_tab.moc"
