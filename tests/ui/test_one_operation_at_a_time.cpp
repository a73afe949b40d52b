// One device operation at a time across the "N64" and "Update" tabs, which
// share one guard as in the main window; and one program at a time on the
// reader, which every operation locks for its whole run.
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/operation_guard.h"

#include "bootloader_model.h"
#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "cartridge/operations.h"
#include "cartridge_model.h"
#include "firmware/image.h"
#include "firmware/update_thread.h"
#include "flash_chip_model.h"
#include "simulated_reader.h"
#include "ui/settings.h"
#include "ui_test_support.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using sim::BootloaderModel;
using sim::CartridgeModel;
using sim::FlashChipModel;
using sim::SimulatedReader;

namespace {

// The labels of the main tab's operation buttons. Both helpers below check each of them, so a
// single button left in the wrong state fails the check. "Cancel" is not in the list and is
// checked on its own.
const QStringList ACTIONS = {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"};

bool actionsEnabled(MainTab& tab)
{
    for (const QString& text : ACTIONS) {
        if (!buttonNamed(&tab, text)->isEnabled())
            return false;
    }
    return true;
}

// This is not the negation of actionsEnabled. If some buttons are enabled and others disabled,
// both helpers return false, so each state is asserted for the whole set.
bool actionsDisabled(MainTab& tab)
{
    for (const QString& text : ACTIONS) {
        if (buttonNamed(&tab, text)->isEnabled())
            return false;
    }
    return true;
}

QAbstractButton* updateButton(FirmwareUpdateTab& tab)
{
    return buttonNamed(&tab, "Update Firmware");
}

// Each value is one way to start a device operation. prepare sets up what it needs, start presses
// its button, and tabOf picks the tab whose log reports it. Only FirmwareUpdate runs on the update
// tab.
enum class Operation { Info, RomDump, SramRead, SramWrite, FlashRamRead, FirmwareUpdate };

// The tabs' report line is compared whole, so a change to its wording in a tab must be made here
// too.
const QString IN_USE_LINE = "The reader is in use by another program; nothing was sent to it. "
                            "Try again when that program's operation has ended.";

}  // namespace

// This lets QTest::addColumn<Operation> and QFETCH carry the enum through data rows.
Q_DECLARE_METATYPE(Operation)

class TestOneOperationAtATime : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateBlocksCartridgeActions();
    void cartridgeOperationBlocksUpdate();
    void infoReleasesTheGuard();
    void strayEndOfOperationKeepsOtherTabsOperation();

    void readerInUseByAnotherProgram_data();
    void readerInUseByAnotherProgram();
    void everyExchangeIsUnderTheLock_data();
    void everyExchangeIsUnderTheLock();

private:
    void waitUntilFree();
    void prepare(Operation op);
    void start(Operation op);
    QWidget* tabOf(Operation op);

    // prepare sets these two only for the FlashRAM read and the firmware update. Otherwise they
    // stay null, which readerInUseByAnotherProgram relies on when it checks boot.
    std::unique_ptr<FlashChipModel> chip;
    std::unique_ptr<BootloaderModel> boot;

    std::unique_ptr<SimulatedReader> reader;
    std::unique_ptr<CartridgeModel> cart;
    // The two tabs share this guard as they do in the main window. Both hold its raw pointer, so
    // cleanup destroys the tabs before the guard.
    std::unique_ptr<OperationGuard> guard;
    std::unique_ptr<MainTab> mainTab;
    std::unique_ptr<FirmwareUpdateTab> updateTab;
    // Counts calls to the file chooser. A refused action must return before it even asks for a
    // file.
    int dialogs = 0;
    // As a member it lasts across all test functions, so out.bin may still hold what an earlier
    // test wrote. Tests read its contents at their start rather than assume it is empty.
    QTemporaryDir work;
};

// QtTest runs this before each test function and each data row, so every case gets a fresh reader,
// guard and tabs.
void TestOneOperationAtATime::init()
{
    reader = std::make_unique<SimulatedReader>();
    cart = std::make_unique<CartridgeModel>(*reader);
    guard = std::make_unique<OperationGuard>();
    mainTab = std::make_unique<MainTab>(nullptr, guard.get());
    updateTab = std::make_unique<FirmwareUpdateTab>(nullptr, guard.get());
    dialogs = 0;
    const QString file = work.filePath("out.bin");
    // Both chooser callbacks return the same path and count the call, so no real dialog opens.
    auto ask = [this, file](QWidget*, const QString&, const QString&, const QString&) {
        ++dialogs;
        return file;
    };
    mainTab->setFileChooser(FileChooser{ask, ask});
    mainTab->setScriptBaseDir(SOURCE_ROOT);
}

// Waits for running workers first, because their threads may still use the tabs, guard or reader.
// Then destruction goes tabs before guard, and models before the reader they were built on.
void TestOneOperationAtATime::cleanup()
{
    waitUntilFree();
    updateTab.reset();
    mainTab.reset();
    guard.reset();
    boot.reset();
    chip.reset();
    cart.reset();
    reader.reset();
}

// Polls for up to 30 s while processing events, so the tabs' end-of-operation handlers can release
// the guard. It then joins all three worker threads so that none is still running when logs are
// checked or objects are destroyed.
void TestOneOperationAtATime::waitUntilFree()
{
    QTRY_VERIFY_WITH_TIMEOUT(!guard->busy(), 30000);
    mainTab->famicomWorker()->wait();
    mainTab->framWorker()->wait();
    updateTab->updateWorker()->wait();
}

// click() returns before any event is processed, so the update's end cannot have been handled yet
// and the guard is still held when the checks below run.
void TestOneOperationAtATime::updateBlocksCartridgeActions()
{
    reader->set_label("N64_KTB03_FW320");  // up to date: the update ends after its checks
    const int before = logLines(mainTab.get()).size();
    updateButton(*updateTab)->click();

    // The update's end has not been handled yet: it still holds the guard.
    QVERIFY(guard->heldBy(updateTab.get()));
    QVERIFY(actionsDisabled(*mainTab));
    QVERIFY(!buttonNamed(mainTab.get(), "Cancel")->isEnabled());
    // Calling the push_ slots directly skips the disabled buttons. This checks that the tab itself
    // refuses: no log line, no file dialog, no worker started.
    mainTab->push_info();
    mainTab->push_read_rom();
    mainTab->push_read_ram();
    mainTab->push_write_ram();
    QCOMPARE(logLines(mainTab.get()).size(), before);
    QCOMPARE(dialogs, 0);
    QVERIFY(!mainTab->famicomWorker()->isRunning());

    waitUntilFree();
    QVERIFY(actionsEnabled(*mainTab));
    QVERIFY(updateButton(*updateTab)->isEnabled());
}

void TestOneOperationAtATime::cartridgeOperationBlocksUpdate()
{
    // Dump asks for the output file first (dialogs becomes 1) and then takes the guard for the
    // main tab.
    buttonNamed(mainTab.get(), "Dump")->click();
    QCOMPARE(dialogs, 1);
    QVERIFY(guard->heldBy(mainTab.get()));
    QVERIFY(!updateButton(*updateTab)->isEnabled());
    const int before = logLines(updateTab.get()).size();
    updateTab->push_update();
    QCOMPARE(logLines(updateTab.get()).size(), before);
    QVERIFY(!updateTab->updateWorker()->isRunning());

    waitUntilFree();
    QVERIFY(updateButton(*updateTab)->isEnabled());
    QVERIFY(actionsEnabled(*mainTab));
    QVERIFY(logLines(mainTab.get()).contains(">Success!"));
}

// Info finishes inside push_info: its heading is already logged and the guard is free without
// waiting.
void TestOneOperationAtATime::infoReleasesTheGuard()
{
    mainTab->push_info();
    QVERIFY(logLines(mainTab.get()).contains("--Device information--"));
    QVERIFY(!guard->busy());
    QVERIFY(actionsEnabled(*mainTab));
    QVERIFY(updateButton(*updateTab)->isEnabled());
}

void TestOneOperationAtATime::strayEndOfOperationKeepsOtherTabsOperation()
{
    reader->set_label("N64_KTB03_FW320");
    updateButton(*updateTab)->click();
    // This stands for an end-of-operation report reaching the main tab while the update tab holds
    // the guard. Only the holder's end releases it, so the update keeps the guard.
    mainTab->print_error(1);  // not the cartridge tab's operation
    QVERIFY(guard->heldBy(updateTab.get()));
    QVERIFY(actionsDisabled(*mainTab));
    waitUntilFree();
    QVERIFY(actionsEnabled(*mainTab));
}

// SramWrite first writes SRAM_SIZE bytes of 0x5A to the output file, truncating what an earlier
// test left, so that file is what Write RAM sends.
void TestOneOperationAtATime::prepare(Operation op)
{
    Settings* panel = mainTab->findChild<Settings*>();
    switch (op) {
    case Operation::SramWrite: {
        QFile save(work.filePath("out.bin"));
        QVERIFY(save.open(QIODevice::WriteOnly | QIODevice::Truncate));
        save.write(QByteArray(int(CartridgeModel::SRAM_SIZE), '\x5A'));
        panel->selectRamType(RAM_SRAM);
        panel->selectRamSize(int(CartridgeModel::SRAM_SIZE));
        break;
    }
    case Operation::SramRead:
        panel->selectRamType(RAM_SRAM);
        panel->selectRamSize(int(CartridgeModel::SRAM_SIZE));
        break;
    case Operation::FlashRamRead:
        // Only this case attaches a flash chip model, and it selects the FRAM type. This is all
        // that separates it from SramRead, since start presses the same button for both.
        chip = std::make_unique<FlashChipModel>(*reader, FlashChipModel::MX29L1101);
        panel->selectRamType(RAM_FRAM);
        break;
    case Operation::FirmwareUpdate: {
        // The bootloader model's label is built from the first BOARD_PREFIX_LENGTH characters of
        // the firmware image's label, followed by "318".
        const std::string board = std::string(fw_image_label).substr(0, BOARD_PREFIX_LENGTH);
        boot = std::make_unique<BootloaderModel>(*reader, board + "318");
        break;
    }
    case Operation::Info:
    case Operation::RomDump:
        break;
    }
}

void TestOneOperationAtATime::start(Operation op)
{
    switch (op) {
    // Info goes through the slot directly, while the other operations click their buttons.
    case Operation::Info: mainTab->push_info(); break;
    case Operation::RomDump: buttonNamed(mainTab.get(), "Dump")->click(); break;
    case Operation::SramRead:
    case Operation::FlashRamRead: buttonNamed(mainTab.get(), "Read RAM")->click(); break;
    case Operation::SramWrite: buttonNamed(mainTab.get(), "Write RAM")->click(); break;
    case Operation::FirmwareUpdate: updateButton(*updateTab)->click(); break;
    }
}

QWidget* TestOneOperationAtATime::tabOf(Operation op)
{
    return op == Operation::FirmwareUpdate ? static_cast<QWidget*>(updateTab.get()) : mainTab.get();
}

// One row per Operation value. everyExchangeIsUnderTheLock reuses these rows.
void TestOneOperationAtATime::readerInUseByAnotherProgram_data()
{
    QTest::addColumn<Operation>("op");
    QTest::newRow("Info") << Operation::Info;
    QTest::newRow("ROM dump") << Operation::RomDump;
    QTest::newRow("SRAM save read") << Operation::SramRead;
    QTest::newRow("SRAM save write") << Operation::SramWrite;
    QTest::newRow("FlashRAM read") << Operation::FlashRamRead;
    QTest::newRow("firmware update") << Operation::FirmwareUpdate;
}

// Another program holds the reader: the operation sends nothing, says why,
// and fails; once the other program has let go, the same operation runs.
void TestOneOperationAtATime::readerInUseByAnotherProgram()
{
    QFETCH(Operation, op);
    prepare(op);
    const QString file = work.filePath("out.bin");
    // An empty array stands for a missing file, so the later comparison also holds when no file
    // existed before.
    const QByteArray fileBefore = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const std::vector<uint8_t> sramBefore = cart->sram();
    // The test itself takes the reader's lock and plays the other program. It keeps the lock until
    // other.lock is reset.
    platform::LockAttempt other = platform::lock_file(reader->lock_path());
    QCOMPARE(other.state, platform::LockState::Held);

    start(op);
    waitUntilFree();
    const QStringList lines = logLines(tabOf(op));
    // Info ends on the in-use line. The other operations follow it with ">Operation failure.", so
    // the in-use line must sit directly before the last failure line. end > 0 rules out both "not
    // found" (-1) and the first line.
    if (op == Operation::Info) {
        QCOMPARE(lines.last(), IN_USE_LINE);
    } else {
        const int end = lines.lastIndexOf(">Operation failure.");
        QVERIFY2(end > 0 && lines[end - 1] == IN_USE_LINE, qPrintable(lines.join('\n')));
    }
    // Nothing may have reached the reader: no HID enumeration, no command file, no report,
    // unchanged SRAM and output file, and no bootloader event.
    QCOMPARE(reader->hid_enumerations(), 0);
    QVERIFY(reader->command_files().empty());
    QVERIFY(reader->hid_reports().empty());
    QVERIFY(cart->sram() == sramBefore);
    QFile after(file);
    QCOMPARE(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), fileBefore);
    if (boot)
        QVERIFY(boot->events().empty());

    other.lock.reset();
    start(op);
    waitUntilFree();
    // Keeps only the lines from the second run. For example, if the first run left 12 lines, this
    // starts at index 12.
    const QStringList again = logLines(tabOf(op)).mid(lines.size());
    QVERIFY2(!again.contains(IN_USE_LINE), qPrintable(again.join('\n')));
    QVERIFY(!reader->command_files().empty() || !reader->hid_reports().empty());
    // Info prints no ">Success!", so only the other operations are checked for it.
    if (op != Operation::Info)
        QVERIFY2(again.contains(">Success!"), qPrintable(again.join('\n')));
}

void TestOneOperationAtATime::everyExchangeIsUnderTheLock_data()
{
    readerInUseByAnotherProgram_data();
}

// From the first exchange with the reader to the last (the firmware update
// through its restarts into the bootloader and back), another program
// cannot take the reader; it can again once the operation has ended.
void TestOneOperationAtATime::everyExchangeIsUnderTheLock()
{
    QFETCH(Operation, op);
    prepare(op);
    const std::string lockPath = reader->lock_path();
    // These are atomic because the exchange callback may run on a worker thread while the test
    // thread reads them afterwards.
    std::atomic<int> exchanges{0};
    std::atomic<int> takenByOther{0};
    reader->on_exchange([&](SimulatedReader::Exchange, int) {
        ++exchanges;
        // During an operation the lock must read InUse to anyone else trying it. Any other result
        // counts as the reader being takeable mid-operation.
        if (platform::lock_file(lockPath).state != platform::LockState::InUse)
            ++takenByOther;
    });

    start(op);
    waitUntilFree();
    // Clears the callback before the checks, so no later exchange touches these locals after the
    // function returns.
    reader->on_exchange({});
    QVERIFY(logLines(tabOf(op)).contains(op == Operation::Info ? "--N64 Cartridge information--" : ">Success!"));
    QVERIFY(exchanges > 0);
    QCOMPARE(takenByOther.load(), 0);
    // Held means this fresh attempt got the lock, so the operation released it when it ended.
    QCOMPARE(platform::lock_file(lockPath).state, platform::LockState::Held);
}

QTEST_MAIN(TestOneOperationAtATime)
#include "test_one_operation_at_a_time.moc"
