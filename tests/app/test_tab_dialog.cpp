// The main window: title, tabs, and closing while an operation runs.
#include "app/tab_dialog.h"

#include "bootloader_model.h"
#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "cartridge/operations.h"
#include "cartridge_model.h"
#include "firmware/image.h"
#include "firmware/update_thread.h"
#include "flash_chip_model.h"
#include "simulated_reader.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/settings.h"
#include "ui/tab_about.h"
#include "ui_test_support.h"
#include "worker_gate.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using sim::BootloaderModel;
using sim::CartridgeModel;
using sim::FlashChipModel;
using sim::SimulatedReader;

namespace {

// The five operations a Bench can start and hold: FlashRamWrite runs on the main tab's FRAM
// worker, FirmwareUpdate on the update tab's worker, and the other three on the main tab's famicom
// worker.
enum class Op { FlashRamWrite, SramWrite, RomDump, EepromRead, FirmwareUpdate };

// The ROM model is made this size and the settings panel is set to the same size, so completed()
// compares the whole dumped file with the whole ROM.
constexpr uint32_t DUMP_SIZE = 0x400000;  // 32 Mbit: read in four parts
// Written to the chosen file before a dump or EEPROM read, so that a test can check that an
// abandoned read left the file as it was.
const QByteArray OLD_CONTENT = "the user's earlier file";

// Takes at most n bytes of v: with 100 bytes in v and n = 4096, the result has 100 bytes, so a
// short device buffer never compares equal to a full-size file.
QByteArray bytesOf(const std::vector<uint8_t>& v, size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(std::min(n, v.size())));
}

// An unreadable or missing file gives an empty array, which never equals the non-empty contents it
// is compared with here.
QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper only; the failure is recorded for the running test,
// but the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The byte is i*13, plus one more for each 509 bytes already passed. For example, i = 1 gives 13
// and i = 509 gives 6618 & 0xFF = 218, so the bytes do not simply cycle every 256.
QByteArray savePattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xFF);
    return bytes;
}

// The window with the simulated reader, set up for one operation that the
// test starts and holds in its middle.
struct Bench {
    // Looks up the window's tabs, sends every file question to one file in the temporary
    // directory, and records each confirmation. It then builds the device model and the file
    // contents that the chosen operation needs.
    explicit Bench(Op op) : op(op)
    {
        mainTab = dialog.findChild<MainTab*>();
        updateTab = dialog.findChild<FirmwareUpdateTab*>();
        tabs = dialog.findChild<QTabWidget*>();
        file = work.filePath(op == Op::RomDump ? "dump.n64" : "save.sav");
        // Used for both the open and the save question; it ignores its arguments and always
        // returns the same path.
        auto ask = [this](QWidget*, const QString&, const QString&, const QString&) { return file; };
        mainTab->setFileChooser(FileChooser{ask, ask});
        mainTab->setScriptBaseDir(SOURCE_ROOT);
        // Counts the close confirmations and always agrees to wait.
        dialog.setCloseConfirmation([this] { ++closeAsked; return true; });
        // Records each question. Answers are taken from quitNowAnswers in order, and an empty list
        // answers no.
        dialog.setQuitNowConfirmation([this](const QString& question) {
            quitNowAsked << question;
            return !quitNowAnswers.isEmpty() && quitNowAnswers.takeFirst();
        });
        Settings* panel = mainTab->findChild<Settings*>();

        switch (op) {
        case Op::FlashRamWrite:
            // The save file is exactly one chip's size, so the write covers every cell that
            // completed() checks.
            chip = std::make_unique<FlashChipModel>(reader, FlashChipModel::MX29L1101);
            saveFile = savePattern(int(FlashChipModel::CHIP_SIZE));
            writeFile(file, saveFile);
            panel->selectRamType(RAM_FRAM);
            break;
        case Op::SramWrite:
            cart = std::make_unique<CartridgeModel>(reader);
            saveFile = savePattern(int(CartridgeModel::SRAM_SIZE));
            writeFile(file, saveFile);
            panel->selectRamType(RAM_SRAM);
            panel->selectRamSize(int(CartridgeModel::SRAM_SIZE));
            break;
        case Op::RomDump:
            cart = std::make_unique<CartridgeModel>(reader);
            // The dump reads this ROM. Before the dump, the target file holds OLD_CONTENT, so only
            // a finished dump can make the two equal.
            cart->rom() = CartridgeModel::make_rom(DUMP_SIZE, 0xEC7011B7, 0x7616D72B, "CZLE", 3);
            writeFile(file, OLD_CONTENT);
            panel->selectRomSize(int(DUMP_SIZE));
            break;
        case Op::EepromRead:
            cart = std::make_unique<CartridgeModel>(reader);
            writeFile(file, OLD_CONTENT);
            panel->selectRamType(RAM_EEP);
            panel->selectRamSize(int(CartridgeModel::DEFAULT_EEPROM_SIZE));
            break;
        case Op::FirmwareUpdate: {
            // The bootloader model's board name is the first BOARD_PREFIX_LENGTH characters of the
            // image's label, followed by "318".
            const std::string board = std::string(fw_image_label).substr(0, BOARD_PREFIX_LENGTH);
            boot = std::make_unique<BootloaderModel>(reader, board + "318");
            // Each byte XOR 0x5A differs from the original byte, so the flash starts unlike the
            // new image at every byte. completed() is then true only once the whole image has been
            // written.
            std::vector<uint8_t> old(fw_image, fw_image + FW_IMAGE_SIZE);
            for (uint8_t& byte : old)
                byte ^= 0x5A;
            boot->load_flash(old.data());
            break;
        }
        }
    }

    // Lets a held worker go and waits for all three workers before the gate and the members go
    // away. Members are destroyed in reverse order, so the dialog ends before the device models
    // and the reader declared above it.
    ~Bench()
    {
        if (gate)
            gate->open();
        mainTab->famicomWorker()->wait();
        mainTab->framWorker()->wait();
        updateTab->updateWorker()->wait();
        gate.reset();
    }

    // Starts the operation and holds its worker in the middle of it; with
    // letGoOnCancel the worker goes on as soon as its cancel flag is set.
    bool startAndHold(bool letGoOnCancel)
    {
        // The gate predicates below are called with the worker's (ile, max) reports; the gate
        // holds the worker at the first report for which the predicate returns true.
        dialog.show();
        switch (op) {
        case Op::FlashRamWrite: {
            // ile >= 8192 means that at least two 4096-byte steps of the chip-size write have been
            // reported.
            N64FramThread* worker = mainTab->framWorker();
            // Past the erase, between two 4 KB write steps.
            gate = std::make_unique<WorkerGate>(
                worker, [](int ile, int max) { return max == int(FlashChipModel::CHIP_SIZE) && ile >= 8192; },
                cancelOf(worker, letGoOnCancel));
            buttonNamed(mainTab, "Write RAM")->click();
            break;
        }
        case Op::SramWrite:
        case Op::RomDump:
        case Op::EepromRead: {
            // Holds at the first report strictly between start and end, so that part of the
            // transfer is done and part is left.
            FamicomThread* worker = mainTab->famicomWorker();
            gate = std::make_unique<WorkerGate>(
                worker, [](int ile, int max) { return ile > 0 && ile < max; }, cancelOf(worker, letGoOnCancel));
            // RomDump presses "Dump", SramWrite presses "Write RAM", and EepromRead presses "Read
            // RAM".
            buttonNamed(mainTab, op == Op::RomDump ? "Dump" : op == Op::SramWrite ? "Write RAM" : "Read RAM")
                ->click();
            break;
        }
        // No let-go function is given here, so whatever letGoOnCancel says, only open() releases a
        // held firmware update.
        case Op::FirmwareUpdate:
            // In the bank loop, the reader in its bootloader.
            gate = std::make_unique<WorkerGate>(updateTab->updateWorker(),
                                                [](int, int max) { return max == FW_BANK_COUNT; });
            buttonNamed(updateTab, "Update Firmware")->click();
            break;
        }
        // False when the worker never reached the hold; each test checks this with QVERIFY before
        // going on.
        return gate->waitUntilReached();
    }

    // An empty LetGo keeps the gate shut until open(). Otherwise the gate lets go as soon as the
    // worker's cancel flag reads nonzero. The worker is owned by the dialog, which outlives the
    // gate.
    template <class Worker>
    static WorkerGate::LetGo cancelOf(Worker* worker, bool letGoOnCancel)
    {
        if (!letGoOnCancel)
            return {};
        return [worker] { return worker->cancel.load() != 0; };
    }

    // The tab whose log and buttons belong to the operation under test.
    QWidget* runningTab() const
    {
        return op == Op::FirmwareUpdate ? static_cast<QWidget*>(updateTab) : static_cast<QWidget*>(mainTab);
    }

    QStringList runningTabLines() const { return logLines(runningTab()); }

    // The sum of the two cartridge workers' cancel flags. The tests expect 0 while nothing has
    // been cancelled and 2 after a confirmed quit now.
    int cancelFlags() const
    {
        return mainTab->famicomWorker()->cancel.load() + mainTab->framWorker()->cancel.load();
    }

    // The cartridge, the reader or the user's file as the whole operation
    // leaves it.
    bool completed() const
    {
        // Writes compare the device with the save file; the dump and the read compare the file on
        // disk with the device. The firmware case compares the whole flash with the image.
        switch (op) {
        case Op::FlashRamWrite:
            return bytesOf(chip->cells(), FlashChipModel::CHIP_SIZE) == saveFile;
        case Op::SramWrite:
            return bytesOf(cart->sram(), CartridgeModel::SRAM_SIZE) == saveFile;
        case Op::RomDump:
            return fileContent(file) == bytesOf(cart->rom(), DUMP_SIZE);
        case Op::EepromRead:
            return fileContent(file) == bytesOf(cart->eeprom(), CartridgeModel::DEFAULT_EEPROM_SIZE);
        case Op::FirmwareUpdate:
            return std::equal(fw_image, fw_image + FW_IMAGE_SIZE, boot->flash());
        }
        // Reached only by an Op value outside the enumeration.
        return false;
    }

    Op op;
    // Declared before the models and the dialog, so it is built first and destroyed last.
    SimulatedReader reader;
    std::unique_ptr<CartridgeModel> cart;
    std::unique_ptr<FlashChipModel> chip;
    std::unique_ptr<BootloaderModel> boot;
    // The temporary directory and the file in it are removed when the Bench ends.
    QTemporaryDir work;
    QString file;
    QByteArray saveFile;
    TabDialog dialog;
    MainTab* mainTab = nullptr;
    FirmwareUpdateTab* updateTab = nullptr;
    QTabWidget* tabs = nullptr;
    // Set by startAndHold(); null before then, which the destructor checks.
    std::unique_ptr<WorkerGate> gate;
    int closeAsked = 0;
    QStringList quitNowAsked;
    // Answers for the quit-now question, consumed one per question.
    QList<bool> quitNowAnswers;
};

// Labels of the main-tab buttons that start cartridge operations.
const QStringList ACTIONS = {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"};

// True only when every starting button on both tabs is disabled; the first enabled button returns
// false.
bool newOperationsBlocked(Bench& bench)
{
    for (const QString& text : ACTIONS) {
        if (buttonNamed(bench.mainTab, text)->isEnabled())
            return false;
    }
    return !buttonNamed(bench.updateTab, "Update Firmware")->isEnabled();
}

}  // namespace

// Lets Op be a QtTest data column (addColumn<Op> and QFETCH).
Q_DECLARE_METATYPE(Op)

class TestTabDialog : public QObject {
    Q_OBJECT

private slots:
    // Each *_data slot adds rows, and QtTest runs the slot of the same name once per row.
    void title_data();
    void title();
    void titleOfThisBuild();
    void tabsInOrder();
    void windowIconIsTheApplicationIcon_data();
    void windowIconIsTheApplicationIcon();
    void closesAtOnceWhenIdle();
    void refusedCloseKeepsWindowAndOperation();
    void escapeAsksLikeClose();

    void closeWaitsForTheOperation_data();
    void closeWaitsForTheOperation();
    void secondCloseCanQuitAtOnce_data();
    void secondCloseCanQuitAtOnce();
    void operationEndingDuringTheQuestionCloses();
    void failureWhileWaitingKeepsTheWindow_data();
    void failureWhileWaitingKeepsTheWindow();
    void failureDuringTheQuestionKeepsTheWindow();
    void programEndsUnderAWorkerStillRunning();
};

void TestTabDialog::title_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("title");
    // The date is in the "Mmm dd yyyy" form of __DATE__ and is expected verbatim after the prefix,
    // including the space that pads a one-digit day.
    QTest::newRow("one-digit day") << "May  6 2021" << "N64 Driver 3.0 build - May  6 2021";
    QTest::newRow("two-digit day") << "Dec 16 2026" << "N64 Driver 3.0 build - Dec 16 2026";
}

void TestTabDialog::title()
{
    QFETCH(QString, date);
    QTEST(TabDialog::titleFor(date), "title");
}

void TestTabDialog::titleOfThisBuild()
{
    TabDialog dialog;
    const QString title = dialog.windowTitle();
    // The prefix is 23 characters long, so mid(23) leaves just the date for the pattern below.
    QVERIFY(title.startsWith("N64 Driver 3.0 build - "));
    // "Mmm dd yyyy", the day right-aligned in two characters.
    QVERIFY2(QRegExp("[A-Z][a-z]{2} [ 123]\\d \\d{4}").exactMatch(title.mid(23)), qPrintable(title));
}

void TestTabDialog::tabsInOrder()
{
    TabDialog dialog;
    auto* tabs = dialog.findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("N64"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Update"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("About"));
    QVERIFY(qobject_cast<MainTab*>(tabs->widget(0)));
    QVERIFY(qobject_cast<FirmwareUpdateTab*>(tabs->widget(1)));
    QVERIFY(qobject_cast<TabAbout*>(tabs->widget(2)));
    // The N64 tab is in front when the window opens.
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestTabDialog::windowIconIsTheApplicationIcon_data()
{
    QTest::addColumn<int>("size");
    // Row names such as "16x16" come from the format string.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

// The window shows the program's own icon at every size that the desktop
// entry's icon theme carries, pixel for pixel.
void TestTabDialog::windowIconIsTheApplicationIcon()
{
    // The size must be one the icon offers, not a scaled one. drawn is null when the packaged PNG
    // is missing, which the check below catches.
    QFETCH(int, size);
    TabDialog dialog;
    const QIcon icon = dialog.windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    // Compared as the pixmap keeps them (premultiplied alpha).
    const QImage shown =
        icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage drawn =
        QImage(QStringLiteral(SOURCE_ROOT "/packaging/linux/icons/hicolor/%1x%1/apps/n64driver.png").arg(size))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!drawn.isNull());
    QCOMPARE(shown, drawn);
}

void TestTabDialog::closesAtOnceWhenIdle()
{
    TabDialog dialog;
    int asked = 0;
    // This confirmation would refuse the close, so both a successful close and asked == 0 show
    // that it was not asked while idle.
    dialog.setCloseConfirmation([&] { ++asked; return false; });
    dialog.show();
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(asked, 0);
}

void TestTabDialog::refusedCloseKeepsWindowAndOperation()
{
    SimulatedReader reader;
    // With no drive present, the update started below ends by itself; the test waits for its
    // button and then for the worker, so the worker does not outlive the dialog.
    reader.set_drive_present(false);
    TabDialog dialog;
    auto* updateTab = dialog.findChild<FirmwareUpdateTab*>();
    int asked = 0;
    dialog.setCloseConfirmation([&] { ++asked; return false; });
    dialog.show();
    buttonNamed(updateTab, "Update Firmware")->click();
    // The refusal leaves both the window and the running update in place.
    QVERIFY(!dialog.close());
    QCOMPARE(asked, 1);
    QVERIFY(dialog.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(updateTab, "Update Firmware")->isEnabled(), 10000);
    updateTab->updateWorker()->wait();
}

void TestTabDialog::escapeAsksLikeClose()
{
    SimulatedReader reader;
    reader.set_drive_present(false);
    TabDialog dialog;
    auto* updateTab = dialog.findChild<FirmwareUpdateTab*>();
    int asked = 0;
    dialog.setCloseConfirmation([&] { ++asked; return false; });
    dialog.show();
    buttonNamed(updateTab, "Update Firmware")->click();
    // Escape goes through the same confirmation as close. Once the update has ended, the second
    // Escape closes without asking, so asked stays 1.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(asked, 1);
    QVERIFY(dialog.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(updateTab, "Update Firmware")->isEnabled(), 10000);
    updateTab->updateWorker()->wait();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(asked, 1);
    QVERIFY(!dialog.isVisible());
}

void TestTabDialog::closeWaitsForTheOperation_data()
{
    QTest::addColumn<Op>("op");
    // Expected as the running tab's last log line once the close is confirmed.
    QTest::addColumn<QString>("waitingLine");
    QTest::newRow("FlashRAM write") << Op::FlashRamWrite
                                    << "Waiting for the FlashRAM write to end, so that the cartridge save is "
                                       "written whole; the window closes then.";
    QTest::newRow("SRAM save write") << Op::SramWrite
                                     << "Waiting for the save write to end, so that the cartridge save is written "
                                        "whole; the window closes then.";
    QTest::newRow("firmware update") << Op::FirmwareUpdate
                                     << "Waiting for the firmware update to end, so that the reader is not left in "
                                        "its bootloader; the window closes then.";
    QTest::newRow("ROM dump") << Op::RomDump << "Waiting for the ROM dump to end; the window closes then.";
    QTest::newRow("EEPROM save read") << Op::EepromRead
                                      << "Waiting for the save read to end; the window closes then.";
}

// The user confirms the close in the middle of an operation: the window
// stays open and readable, says what it waits for, starts nothing new,
// cancels nothing, and closes when the operation has ended whole.
void TestTabDialog::closeWaitsForTheOperation()
{
    QFETCH(Op, op);
    QFETCH(QString, waitingLine);
    Bench bench(op);
    // false: the gate lets go only on open(), never on a cancel flag.
    QVERIFY(bench.startAndHold(false));

    // close() returns false because the window waits instead of closing.
    QVERIFY(!bench.dialog.close());
    QCOMPARE(bench.closeAsked, 1);
    QVERIFY(bench.dialog.isVisible());
    QCOMPARE(bench.runningTabLines().last(), waitingLine);
    QCOMPARE(bench.runningTabLines().count(waitingLine), 1);
    QCOMPARE(bench.tabs->currentWidget(), bench.runningTab());
    // Readable: nothing greyed out but the buttons that start operations.
    QVERIFY(bench.tabs->isEnabled());
    QVERIFY(bench.mainTab->findChild<QTextEdit*>()->isEnabled());
    QVERIFY(bench.updateTab->findChild<QTextEdit*>()->isEnabled());
    QVERIFY(newOperationsBlocked(bench));
    QWidget* otherTab = op == Op::FirmwareUpdate ? static_cast<QWidget*>(bench.mainTab) : bench.updateTab;
    // Direct calls to the start slots must add no log line to the other tab and start no worker
    // there.
    const int otherLines = logLines(otherTab).size();
    bench.mainTab->push_info();  // the buttons are disabled; a direct call is refused too
    bench.updateTab->push_update();
    QCOMPARE(logLines(otherTab).size(), otherLines);
    QVERIFY(op == Op::FirmwareUpdate ? !bench.mainTab->famicomWorker()->isRunning()
                                     : !bench.updateTab->updateWorker()->isRunning());
    QCOMPARE(bench.cancelFlags(), 0);

    // Once released, the operation finishes and the window closes by itself, within 30 seconds.
    bench.gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.dialog.isVisible(), 30000);
    QVERIFY(!bench.dialog.workersRunning());
    QCOMPARE(bench.cancelFlags(), 0);
    const QStringList lines = bench.runningTabLines();
    // The success line must come after the waiting line, that is, from the operation the window
    // waited for.
    QVERIFY2(lines.mid(lines.indexOf(waitingLine)).contains(">Success!"), qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(">Operation failure."));
    QVERIFY(bench.completed());
    // The close was asked once, and the quit-now question was never asked.
    QCOMPARE(bench.closeAsked, 1);
    QVERIFY(bench.quitNowAsked.isEmpty());
}

void TestTabDialog::secondCloseCanQuitAtOnce_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("question");
    QTest::newRow("ROM dump") << Op::RomDump
                              << "The ROM dump has not ended. Quit now?\n\nThe dump is abandoned: no file is "
                                 "written, and a file you chose to replace keeps its old content.";
    QTest::newRow("EEPROM save read") << Op::EepromRead
                                      << "The save read has not ended. Quit now?\n\nThe read is abandoned: no file "
                                         "is written, and a file you chose to replace keeps its old content.";
    QTest::newRow("FlashRAM write") << Op::FlashRamWrite
                                    << "The FlashRAM write has not ended. Quit now?\n\nThe cartridge save is left "
                                       "incomplete (erased or partly written) until you write the save again.";
    QTest::newRow("SRAM save write") << Op::SramWrite
                                     << "The save write has not ended. Quit now?\n\nThe cartridge save is left "
                                        "partly written: it holds neither the old save nor the new one until you "
                                        "write the save again.";
    QTest::newRow("firmware update") << Op::FirmwareUpdate
                                     << "The firmware update has not ended. Quit now?\n\nThe reader may be left in "
                                        "its bootloader with its firmware incomplete: run the update again to "
                                        "finish it.";
}

// While the window waits, a further close asks whether to quit at once and
// says what that leaves incomplete. No keeps waiting; yes stops the
// cartridge workers (a dump or read writes no file) and closes; the
// firmware update cannot be stopped, so the window closes after a short
// wait with it still running (the program then ends under it).
void TestTabDialog::secondCloseCanQuitAtOnce()
{
    QFETCH(Op, op);
    QFETCH(QString, question);
    Bench bench(op);
    const bool cartridge = op != Op::FirmwareUpdate;
    // Cartridge workers are given a long wait to stop once cancelled. The firmware update, which
    // is not stopped, gets a short wait before the window closes under it.
    bench.dialog.setQuitNowWait(cartridge ? 20000 : 50);
    // true: a cartridge gate lets its worker go as soon as its cancel flag is set, so a quit now
    // can end it.
    QVERIFY(bench.startAndHold(true));
    QVERIFY(!bench.dialog.close());  // first close: wait

    // The second close is answered no, and the third yes.
    bench.quitNowAnswers = {false, true};
    QVERIFY(!bench.dialog.close());
    QCOMPARE(bench.quitNowAsked, QStringList{question});
    QVERIFY(bench.dialog.isVisible());
    QCOMPARE(bench.cancelFlags(), 0);
    // The no answer set no cancel flag, so the worker is still held.
    QVERIFY(bench.gate->holding());

    bench.dialog.close();
    QCOMPARE(bench.quitNowAsked.size(), 2);
    QCOMPARE(bench.closeAsked, 1);
    if (cartridge)
        QCOMPARE(bench.cancelFlags(), 2);  // both cartridge workers, as the Cancel button does
    QTRY_VERIFY_WITH_TIMEOUT(!bench.dialog.isVisible(), 20000);
    bench.dialog.close();  // after the window has gone: nothing more happens
    QCOMPARE(bench.quitNowAsked.size(), 2);

    // The firmware worker is still held with the reader in its bootloader; Bench's destructor
    // opens the gate and waits for it.
    if (!cartridge) {
        QVERIFY(bench.dialog.workersRunning());  // held in the bank loop
        QVERIFY(bench.boot->in_bootloader());
        return;
    }
    QVERIFY(!bench.dialog.workersRunning());
    const QStringList lines = bench.runningTabLines();
    QVERIFY2(!lines.contains(">Success!"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(">Operation failure."));
    QVERIFY(!bench.completed());
    // An abandoned dump or read writes nothing, so the file keeps what the Bench wrote.
    if (op == Op::RomDump || op == Op::EepromRead)
        QCOMPARE(fileContent(bench.file), OLD_CONTENT);
}

// The operation ends while the quit-now question is open and the user
// answers no: the window was waiting for that end, so it closes.
void TestTabDialog::operationEndingDuringTheQuestionCloses()
{
    Bench bench(Op::SramWrite);
    QVERIFY(bench.startAndHold(false));
    QVERIFY(!bench.dialog.close());
    // While the question is open, the operation is let go and waited for, and its end is handled,
    // before the answer no is given.
    bench.dialog.setQuitNowConfirmation([&](const QString&) {
        bench.gate->open();
        bench.mainTab->famicomWorker()->wait();
        QCoreApplication::processEvents();
        return false;
    });
    bench.dialog.close();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.dialog.isVisible(), 20000);
    QCOMPARE(bench.cancelFlags(), 0);
    QVERIFY(bench.completed());
}

void TestTabDialog::failureWhileWaitingKeepsTheWindow_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("FlashRAM write") << Op::FlashRamWrite;
    QTest::newRow("SRAM save write") << Op::SramWrite;
    QTest::newRow("firmware update") << Op::FirmwareUpdate;
    QTest::newRow("ROM dump") << Op::RomDump;
}

// The window waits to close, and the operation then fails (the reader
// vanishes): the close is called off, so the failure is seen. The window
// stays with the failed tab in front and its failure in view, operations
// can start again, and a later close closes at once.
void TestTabDialog::failureWhileWaitingKeepsTheWindow()
{
    QFETCH(Op, op);
    Bench bench(op);
    QVERIFY(bench.startAndHold(false));
    QVERIFY(!bench.dialog.close());
    // The user asked for the operation to finish: no Cancel meanwhile.
    QVERIFY(!buttonNamed(bench.mainTab, "Cancel")->isEnabled());
    // Moves to the About tab, so that the check below shows the window bringing the failed tab
    // back to the front.
    bench.tabs->setCurrentIndex(2);

    // The reader goes away once the held worker is let go, so the operation fails.
    bench.reader.disconnect_after(0);
    bench.gate->open();
    // Waits until the workers have stopped and the starting buttons are enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.dialog.workersRunning() && !newOperationsBlocked(bench), 30000);
    QTest::qWait(50);  // anything still queued has run

    QVERIFY(bench.dialog.isVisible());
    QCOMPARE(bench.tabs->currentWidget(), bench.runningTab());
    const QStringList lines = bench.runningTabLines();
    // The failure must be logged after the first waiting line.
    const int waiting = lines.indexOf(QRegExp("Waiting for .*"));
    QVERIFY2(waiting >= 0 && lines.lastIndexOf(">Operation failure.") > waiting, qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(">Success!"));
    const QScrollBar* scroll = bench.runningTab()->findChild<QTextEdit*>()->verticalScrollBar();
    // The log is scrolled to its end, so the failure is in view.
    QCOMPARE(scroll->value(), scroll->maximum());
    QVERIFY(!bench.completed());
    QCOMPARE(bench.cancelFlags(), 0);

    // With nothing running, this close succeeds without asking again, so closeAsked stays 1.
    QVERIFY(bench.dialog.close());
    QVERIFY(!bench.dialog.isVisible());
    QCOMPARE(bench.closeAsked, 1);
    QVERIFY(bench.quitNowAsked.isEmpty());
}

// The operation fails while the quit-now question is open: whatever the
// answer, the window stays, since there is nothing left to wait for and a
// failure to see.
void TestTabDialog::failureDuringTheQuestionKeepsTheWindow()
{
    Bench bench(Op::SramWrite);
    QVERIFY(bench.startAndHold(false));
    QVERIFY(!bench.dialog.close());
    // The failure happens and is handled while the question is open. The answer yes is then given,
    // yet the window must stay.
    bench.dialog.setQuitNowConfirmation([&](const QString&) {
        bench.reader.disconnect_after(0);
        bench.gate->open();
        bench.mainTab->famicomWorker()->wait();
        QCoreApplication::processEvents();
        return true;
    });
    QVERIFY(!bench.dialog.close());
    QTest::qWait(50);
    QVERIFY(bench.dialog.isVisible());
    QCOMPARE(bench.cancelFlags(), 0);
    QVERIFY(bench.runningTabLines().contains(">Operation failure."));
    QVERIFY(!newOperationsBlocked(bench));
    // Nothing runs any more, so this close succeeds.
    QVERIFY(bench.dialog.close());
}

// Quitting at once leaves the firmware update running: the program ends
// under it with the event loop's exit code, without tearing anything down
// that the worker still uses.
void TestTabDialog::programEndsUnderAWorkerStillRunning()
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    // The helper's stderr is forwarded, so its abort message shows in the test output.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QUIT_UNDER_WORKER, QStringList());
    QVERIFY(program.waitForStarted());
    // An abort in the helper gives a crash exit rather than NormalExit with code 0.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// Builds the application and runs every private slot. The .moc include is needed because the
// Q_OBJECT class is defined in this file.
QTEST_MAIN(TestTabDialog)
#include "test_tab_dialog.moc"
