// UpdateThread against the simulated reader and its bootloader, over both
// links: every end of a run with its log lines, progress and result, and what
// the reader's flash holds afterwards.
#include "bootloader_model.h"
#include "firmware/bootloader.h"
#include "firmware/image.h"
#include "firmware/update_thread.h"
#include "simulated_reader.h"

#include <QtTest>

#include <memory>
#include <vector>

using sim::BootloaderModel;
using sim::SimulatedReader;

namespace {

// The image's board prefix with another version.
QString boardLabel(const char* version)
{
    // Keeps the first BOARD_PREFIX_LENGTH characters of the image label, read as Latin-1, and
    // appends the given version, so boardLabel("318") is the image's own board with version 318.
    return QString::fromLatin1(fw_image_label).left(BOARD_PREFIX_LENGTH) + version;
}

// An older firmware: every bank differs from the image and none is erased.
std::vector<uint8_t> oldFirmware()
{
    // Copies the whole image and XORs every byte with 0x5A; since 0x5A is nonzero, every byte
    // changes, so no bank of this copy equals the image's bank.
    std::vector<uint8_t> old(fw_image, fw_image + FW_IMAGE_SIZE);
    for (uint8_t& byte : old)
        byte ^= 0x5A;
    return old;
}

// Bytes [1024*bank, 1024*(bank+1)) of the image; for bank 5 that is offsets 5120 through 6143.
std::vector<uint8_t> imageBank(int bank)
{
    return std::vector<uint8_t>(fw_image + FW_BANK_SIZE * bank, fw_image + FW_BANK_SIZE * (bank + 1));
}

// Copies FW_BANK_SIZE bytes starting at the model's pointer for that bank, so it can be compared
// with imageBank.
std::vector<uint8_t> flashBank(const BootloaderModel& model, int bank)
{
    return std::vector<uint8_t>(model.bank(bank), model.bank(bank) + FW_BANK_SIZE);
}

// Expected signals, in the recorder's notation.
QStringList restartLines()
{
    // The restart wait gives 21 progress lines, 0/20 through 20/20 inclusive, after the reboot
    // message.
    QStringList lines{"log Reboot to bootloader mode, please wait..."};
    for (int n = 0; n <= 20; ++n)
        lines << QString("progress %1/20").arg(n);
    return lines;
}

// The lowercase "update" line differs from the run's opening "Start Update firmware." line; the
// second line names the link in use.
QStringList updatingLines(bool hid)
{
    return {"log Start update firmware.", hid ? "log Updating...(HID)" : "log Updating...(USB MSC)"};
}

// Banks are written from 29 down to 0 while k counts up, so k=1 is bank 29 and k=30 is bank 0; the
// caller passes 30-k.
QStringList bankSuccess(int bank, int k)
{
    return {QString("log Update success for bank: %1").arg(bank), QString("progress %1/30").arg(k)};
}

// A bank that already matches emits only its progress step, with no log line.
QStringList bankSkipped(int k)
{
    return {QString("progress %1/30").arg(k)};
}

// A finished update reports error(1); applicationNotUpdated shows that an already current reader
// also ends with error(1).
QStringList successEnd()
{
    return {"log Update firmware successful.", "progress 100/100", "error 1"};
}

// Every refused or failed run ends with its message, a single 1/1 progress step and error(0).
QStringList failureEnd(const QString& line)
{
    return {"log " + line, "progress 1/1", "error 0"};
}

// In bootloader mode the "Device:" line shows this label, which differs between the HID and drive
// links.
QString bootLabel(bool hid)
{
    return hid ? BootloaderModel::HID_BOOT_LABEL : BootloaderModel::MSC_BOOT_LABEL;
}

// Turns a braced list into a vector so it can be compared with model->events().
std::vector<std::string> events(std::initializer_list<std::string> list)
{
    return list;
}

// "erase N" and "write N" for every bank from 29 down to 1, then bank 0,
// which was erased before the loop and is written without another erase.
std::vector<std::string> fullRewrite()
{
    // Bank 0 is erased first and written last; the list has 1 + 29*2 + 1 = 60 entries.
    std::vector<std::string> list{"erase 0"};
    for (int bank = 29; bank >= 1; --bank) {
        list.push_back("erase " + std::to_string(bank));
        list.push_back("write " + std::to_string(bank));
    }
    list.push_back("write 0");
    return list;
}

}  // namespace

// Each test function gets a fresh simulated reader and bootloader model from init(), and
// runUpdate() records the thread's signals as strings in the helpers' notation.
class TestUpdateThread : public QObject {
    Q_OBJECT

private slots:
    // Qt calls this before every test function and every data row, so no flash contents or fault
    // settings carry over between rows.
    void init();
    void cleanup();

    void fullUpdate_data();
    void fullUpdate();
    void readerAlreadyInBootloader_data();
    void readerAlreadyInBootloader();
    void applicationNotUpdated_data();
    void applicationNotUpdated();
    void labelBytesBeyondAscii_data();
    void labelBytesBeyondAscii();
    void noReader();
    void hidDeviceDenied();
    void bootloaderDriveMountedLate_data();
    void bootloaderDriveMountedLate();
    void readerDoesNotComeBackInBootloader_data();
    void readerDoesNotComeBackInBootloader();
    void bootloaderLabel_data();
    void bootloaderLabel();
    void updateInitError();
    void bankFailureStopsTheRunAndALaterRunResumes_data();
    void bankFailureStopsTheRunAndALaterRunResumes();
    void onlyBankZeroNeedsWriting_data();
    void onlyBankZeroNeedsWriting();
    void erasedBankIsWrittenWithoutErase_data();
    void erasedBankIsWrittenWithoutErase();
    void lostChecksumReplyRewritesTheBank();
    void finalRestartNotSent_data();
    void finalRestartNotSent();

private:
    void addLinks();
    void useLink(bool hid);
    QStringList runUpdate();

    std::unique_ptr<SimulatedReader> reader;
    std::unique_ptr<BootloaderModel> model;
};

void TestUpdateThread::init()
{
    // The application reports version 318, below the versions the data table treats as current
    // (320, 399). The flash holds the XORed image, so a full run must rewrite every bank.
    reader = std::make_unique<SimulatedReader>();
    model = std::make_unique<BootloaderModel>(*reader, boardLabel("318").toStdString());
    const std::vector<uint8_t> old = oldFirmware();
    model->load_flash(old.data());
}

void TestUpdateThread::cleanup()
{
    // The model is destroyed before the reader it was built on.
    model.reset();
    reader.reset();
}

// One row per link, so every test using it runs once over HID and once as a drive.
void TestUpdateThread::addLinks()
{
    QTest::addColumn<bool>("hid");
    QTest::newRow("HID") << true;
    QTest::newRow("drive") << false;
}

// The reader shows itself over HID (found first) or as a drive only.
void TestUpdateThread::useLink(bool hid)
{
    reader->set_hid_present(hid);
}

// Runs one update on its own thread and returns its signals in order.
QStringList TestUpdateThread::runUpdate()
{
    // DirectConnection runs each lambda on the worker thread as the signal is emitted. The list
    // therefore fills in emission order with no event loop on the test thread, which sits in
    // wait().
    UpdateThread thread;
    QStringList signalsSeen;
    connect(&thread, &UpdateThread::log, &thread,
            [&](const QString& text) { signalsSeen << "log " + text; }, Qt::DirectConnection);
    connect(&thread, &UpdateThread::set_progress, &thread,
            [&](int ile, int max) { signalsSeen << QString("progress %1/%2").arg(ile).arg(max); },
            Qt::DirectConnection);
    connect(&thread, &UpdateThread::error, &thread,
            [&](int err) { signalsSeen << QString("error %1").arg(err); }, Qt::DirectConnection);
    // wait() returns only after run() has finished, so every signal is recorded before the list is
    // returned.
    thread.start();
    thread.wait();
    return signalsSeen;
}

void TestUpdateThread::fullUpdate_data()
{
    addLinks();
}

// The clock check at the end needs at least 20000 + 100 + 29*200 + 100 = 26000 simulated ms: the
// restart wait plus the pauses around the 29 later banks.
void TestUpdateThread::fullUpdate()
{
    QFETCH(bool, hid);
    useLink(hid);

    const QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware.", "log Device: " + boardLabel("318")};
    expected << restartLines() << updatingLines(hid);
    for (int k = 1; k <= 30; ++k)
        expected << bankSuccess(30 - k, k);
    expected << successEnd();
    QCOMPARE(seen, expected);

    // Only the drive link sends "update init" after the reboot; HID goes straight from the restart
    // to the erases.
    std::vector<std::string> done{"restart bootloader"};
    if (!hid)
        done.push_back("update init");
    for (const std::string& event : fullRewrite())
        done.push_back(event);
    done.push_back("restart application");
    QCOMPARE(model->events(), done);
    // The whole 30720-byte flash must equal the image, not just the banks that were logged.
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model->flash()));
    QVERIFY(!model->in_bootloader());
    // No block the thread sent was rejected by the simulated reader.
    QCOMPARE(reader->rejected_blocks(), 0);
    // The 20 s restart wait and the 100 ms pauses ran on the simulated clock.
    QVERIFY(reader->now_ms() >= 20 * 1000 + 100 + 29 * 200 + 100);
}

void TestUpdateThread::readerAlreadyInBootloader_data()
{
    addLinks();
}

void TestUpdateThread::readerAlreadyInBootloader()
{
    QFETCH(bool, hid);
    useLink(hid);
    // restart(true) puts the model in its bootloader; clearing the events keeps that restart out
    // of the list checked below.
    model->restart(true);
    model->clear_events();

    const QStringList seen = runUpdate();

    // Since the reader is already in its bootloader, no reboot lines or 20 s wait are expected,
    // and the device line shows the boot label.
    QStringList expected{"log Start Update firmware.", "log Device: " + bootLabel(hid)};
    expected << updatingLines(hid);
    for (int k = 1; k <= 30; ++k)
        expected << bankSuccess(30 - k, k);
    expected << successEnd();
    QCOMPARE(seen, expected);
    // Only the last event is checked here: the run must end by restarting into the application.
    QCOMPARE(model->events().back(), std::string("restart application"));
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model->flash()));
}

void TestUpdateThread::applicationNotUpdated_data()
{
    QTest::addColumn<bool>("hid");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("line");

    const QString notSupported = "Not support your device: ";
    const QString current = "Do not need update firmware: ";
    for (bool hid : {true, false}) {
        const char* link = hid ? "HID" : "drive";
        QTest::addRow("%s: version 320", link) << hid << boardLabel("320") << current;
        QTest::addRow("%s: version 399", link) << hid << boardLabel("399") << current;
        // A version number too large for an int still counts as current, not refused.
        QTest::addRow("%s: version beyond the int range", link)
            << hid << boardLabel("34294967296") << current;
        // These rows expect a refusal. Under the generated image, "N64_KTB03_FW318" differs from
        // "N64_SIM01_FW320" in its first 13 characters, so the row runs rather than being skipped.
        QTest::addRow("%s: the real board", link) << hid << "N64_KTB03_FW318" << notSupported;
        QTest::addRow("%s: another board", link) << hid << "GEN_KTB02_FW318" << notSupported;
        // Version 400 is refused rather than treated as newer; the row name ties this to the first
        // digit.
        QTest::addRow("%s: version 400 (first digit)", link)
            << hid << boardLabel("400") << notSupported;
        QTest::addRow("%s: shorter than 13", link) << hid << boardLabel("") << notSupported;
        QTest::addRow("%s: 12 characters and a digit", link)
            << hid << boardLabel("2") << notSupported;
    }
    // Only the HID link has a row for an empty label.
    QTest::newRow("HID: no label") << true << "" << notSupported;
}

// A reader that is not the image's board, or is already current, is left
// alone: no bootloader command. A board the image is not for is refused
// (error(0)); a current firmware needs nothing (error(1)).
void TestUpdateThread::applicationNotUpdated()
{
    QFETCH(bool, hid);
    QFETCH(QString, label);
    QFETCH(QString, line);
    // Refusal rows whose first 13 characters match the image's own label would not be refused, so
    // they are skipped. This can happen when a genuine image is built in.
    if (line.startsWith("Not") && label.left(13) == QString(fw_image_label).left(13))
        QSKIP("the image is built for this board");
    useLink(hid);
    model->set_app_label(label.toStdString());
    // Dropping earlier records means the HID reports and command files checked below come from
    // this run alone.
    reader->clear_records();

    const QStringList seen = runUpdate();

    // The expected error code follows the message: 0 for "Not support", 1 for "Do not need
    // update".
    const int err = line.startsWith("Not support") ? 0 : 1;
    const QStringList expected{"log Start Update firmware.", "log Device: " + label,
                               "log " + line + label, "progress 1/1", QString("error %1").arg(err)};
    QCOMPARE(seen, expected);
    // A left-alone reader gets no restart, erase or write, and no command file over the drive
    // link.
    QVERIFY(model->events().empty());
    QVERIFY(reader->command_files().empty());
    for (const auto& report : reader->hid_reports())
        QCOMPARE(report[0], uint8_t(0x11));  // label queries only
}

void TestUpdateThread::labelBytesBeyondAscii_data()
{
    addLinks();
}

// The reader's label bytes are characters 0..255: the log shows them as the
// "Info" action does, not their UTF-8 bytes one by one.
void TestUpdateThread::labelBytesBeyondAscii()
{
    QFETCH(bool, hid);
    useLink(hid);
    // The model stores the raw byte 0xE9. The expected label maps it to the single character
    // U+00E9, as Latin-1 decoding does; a lone 0xE9 is not valid UTF-8.
    model->set_app_label("GEN_KTB02_FW318\xE9");
    const QString label = QString("GEN_KTB02_FW318") + QChar(0xE9);

    const QStringList seen = runUpdate();

    const QStringList expected{"log Start Update firmware.", "log Device: " + label,
                               "log Not support your device: " + label, "progress 1/1", "error 0"};
    QCOMPARE(seen, expected);
}

void TestUpdateThread::noReader()
{
    // With neither link present there is no "Device:" line; the run fails straight after its
    // opening line.
    reader->set_hid_present(false);
    reader->set_drive_present(false);

    const QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware."};
    expected << failureEnd("Can not found dump device.");
    QCOMPARE(seen, expected);
}

// The reader's HID device is there but may not be opened: the log names
// the udev rule.
void TestUpdateThread::hidDeviceDenied()
{
    // HID is present but cannot be opened, and there is no drive to fall back to. The expected
    // text names the device path the simulated reader reports.
    reader->set_hid_present(true);
    reader->deny_hid_access(true);
    reader->set_drive_present(false);

    const QStringList seen = runUpdate();

    const QStringList expected{
        "log Start Update firmware.", "log Can not found dump device.",
        "log The reader is plugged in, but this user may not open its HID device sim-reader/hidraw0 (permission "
        "denied). The udev rule 70-n64-reader.rules gives access: the installed program has it in "
        "/usr/lib/udev/rules.d. Reload the udev rules and plug the reader in again, as the README's section "
        "\"Linux: reader access\" shows.",
        "progress 1/1", "error 0"};
    QCOMPARE(seen, expected);
}

void TestUpdateThread::bootloaderDriveMountedLate_data()
{
    // A delay of -1 means the drive is never mounted.
    QTest::addColumn<qint64>("mountDelayMs");  // -1: never
    QTest::newRow("mounted at 25 s") << qint64(25000);
    QTest::newRow("mounted at 79 s") << qint64(79000);
    QTest::newRow("never mounted") << qint64(-1);
}

// Over the drive link the bootloader's drive may be mounted after the fixed
// 20 s: the run waits up to 60 s more for it, then either updates or ends
// saying the update can be run again, with the reader left in its
// bootloader, where the next run carries on.
void TestUpdateThread::bootloaderDriveMountedLate()
{
    QFETCH(qint64, mountDelayMs);
    useLink(false);
    model->set_mount_delay(mountDelayMs);
    // The start time is taken from the simulated clock so the wait can be measured below.
    const int64_t start = reader->now_ms();

    const QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware.", "log Device: " + boardLabel("318")};
    // The extra wait line follows the 20 s restart wait whenever the drive is not yet mounted at
    // that point.
    expected << restartLines() << "log Waiting up to 60 seconds for the reader's drive to be mounted...";
    if (mountDelayMs < 0) {
        // Waiting 20 s and then 60 s more comes to 80000 ms; the check allows under 2 s beyond
        // that.
        expected << failureEnd("The reader is in its bootloader, but its drive was not mounted. "
                               "Run the update again once the drive is mounted.");
        QCOMPARE(seen, expected);
        QVERIFY(model->in_bootloader());
        // Only the reboot was sent; "update init" never happens without a mounted drive.
        QCOMPARE(model->events(), events({"restart bootloader"}));
        const int64_t waited = reader->now_ms() - start;
        QVERIFY2(waited >= 80000 && waited < 82000, qPrintable(QString::number(waited)));

        // Once the drive is mounted, the next run resumes from the bootloader.
        reader->hide_drive_until(0);
        // The second run starts in the bootloader, so its device line shows the drive's boot label
        // and no reboot lines come before it.
        const QStringList again = runUpdate();
        QCOMPARE(again.mid(0, 2), (QStringList{"log Start Update firmware.", "log Device: " + bootLabel(false)}));
        QCOMPARE(again.mid(again.size() - 3), successEnd());
    } else {
        // Both 25 s and 79 s fall inside the 20 + 60 s window, so the log is a full update plus
        // the wait line.
        expected << updatingLines(false);
        for (int k = 1; k <= 30; ++k)
            expected << bankSuccess(30 - k, k);
        expected << successEnd();
        QCOMPARE(seen, expected);
    }
    // Both branches end with the image in flash and the reader back in its application.
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model->flash()));
    QVERIFY(!model->in_bootloader());
}

void TestUpdateThread::readerDoesNotComeBackInBootloader_data()
{
    addLinks();
}

void TestUpdateThread::readerDoesNotComeBackInBootloader()
{
    QFETCH(bool, hid);
    useLink(hid);
    // The model ignores the reboot request, so after the 20 s wait the run gives up. The event
    // list holds only "restart application", not "restart bootloader".
    model->stay_in_application(true);

    const QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware.", "log Device: " + boardLabel("318")};
    expected << restartLines() << failureEnd("Please try again.");
    QCOMPARE(seen, expected);
    QCOMPARE(model->events(), events({"restart application"}));
}

void TestUpdateThread::bootloaderLabel_data()
{
    QTest::addColumn<bool>("hid");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("accepted");

    // HID rows accept any label that matches "BOOT_N64_K2_V002" in its first 15 characters. A
    // 16th-character change or a 15-character label passes; a 15th-character change or 14
    // characters fails.
    QTest::newRow("HID: exact") << true << "BOOT_N64_K2_V002" << true;
    QTest::newRow("HID: 16th character differs") << true << "BOOT_N64_K2_V003" << true;
    QTest::newRow("HID: first 15 only") << true << "BOOT_N64_K2_V00" << true;
    QTest::newRow("HID: 15th character differs") << true << "BOOT_N64_K2_V012" << false;
    QTest::newRow("HID: 14 characters") << true << "BOOT_N64_K2_V0" << false;
    QTest::newRow("HID: the drive label") << true << "BOOT_N64_K2_400" << false;
    // Drive rows compare only 13 characters of "BOOT_N64_K2_400": "BOOT_N64_K2_499" and
    // "BOOT_N64_K2_4" pass, while "BOOT_N64_K2_500" and a 12-character label fail.
    QTest::newRow("drive: exact") << false << "BOOT_N64_K2_400" << true;
    QTest::newRow("drive: only 13 compared") << false << "BOOT_N64_K2_499" << true;
    QTest::newRow("drive: first 13 only") << false << "BOOT_N64_K2_4" << true;
    QTest::newRow("drive: 13th character differs") << false << "BOOT_N64_K2_500" << false;
    QTest::newRow("drive: 12 characters") << false << "BOOT_N64_K2_" << false;
    QTest::newRow("drive: the HID label") << false << "BOOT_N64_K2_V002" << false;
}

void TestUpdateThread::bootloaderLabel()
{
    QFETCH(bool, hid);
    QFETCH(QString, label);
    QFETCH(bool, accepted);
    useLink(hid);
    // Both boot labels get the same text, so only the link chosen by useLink decides which
    // comparison applies.
    model->set_boot_labels(label.toStdString(), label.toStdString());
    // With the image already in flash, an accepted run has little to write before its success
    // lines.
    model->load_flash(fw_image);
    model->restart(true);
    model->clear_events();

    const QStringList seen = runUpdate();

    QCOMPARE(seen.mid(0, 2), (QStringList{"log Start Update firmware.", "log Device: " + label}));
    if (accepted) {
        QCOMPARE(seen.mid(seen.size() - 3), successEnd());
        return;
    }
    // A rejected label ends the run before any erase or write.
    QCOMPARE(seen.mid(2), failureEnd("Bootloader not support."));
    QVERIFY(model->events().empty());
}

void TestUpdateThread::updateInitError()
{
    useLink(false);
    model->restart(true);
    model->clear_events();
    // On the drive link the failing command write is the update init, so the run stops after
    // "Start update firmware." with the flash untouched.
    reader->fail_command_writes(true);
    const std::vector<uint8_t> before(model->flash(), model->flash() + FW_IMAGE_SIZE);

    const QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware.", "log Device: " + bootLabel(false),
                         "log Start update firmware."};
    expected << failureEnd("Update init error.");
    QCOMPARE(seen, expected);
    // A failed init records no event, not even "update init".
    QVERIFY(model->events().empty());
    QVERIFY(std::equal(before.begin(), before.end(), model->flash()));
}

void TestUpdateThread::bankFailureStopsTheRunAndALaterRunResumes_data()
{
    addLinks();
}

// Bank 17 will not take its data: the run stops there with the reader left in
// its bootloader; the next run starts from the bootloader, skips the banks
// already written and completes the update.
void TestUpdateThread::bankFailureStopsTheRunAndALaterRunResumes()
{
    QFETCH(bool, hid);
    useLink(hid);
    // Bank 17 refuses every write until refuse_writes(17, false).
    model->refuse_writes(17);
    const std::vector<uint8_t> old = oldFirmware();

    QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware.", "log Device: " + boardLabel("318")};
    expected << restartLines() << updatingLines(hid);
    // Banks 29 down to 18 succeed as k = 1..12, then bank 17 fails and stops the run.
    for (int k = 1; k <= 12; ++k)
        expected << bankSuccess(30 - k, k);
    expected << "log Error Write Firmware: 17" << failureEnd("Upgrade firmware failed!");
    QCOMPARE(seen, expected);
    QVERIFY(model->in_bootloader());
    // Banks 1..16 still hold the old firmware and bank 16 was never erased, so the run stopped
    // before reaching them; bank 0 was already erased before the loop.
    for (int bank = 1; bank <= 16; ++bank)
        QVERIFY(std::equal(old.begin() + 1024 * bank, old.begin() + 1024 * (bank + 1), model->bank(bank)));
    QCOMPARE(model->erase_count(16), 0);

    // With writes allowed again and the event list cleared, the second run starts in the
    // bootloader with banks 29..18 already current.
    model->refuse_writes(17, false);
    model->clear_events();
    seen = runUpdate();

    expected = QStringList{"log Start Update firmware.", "log Device: " + bootLabel(hid)};
    expected << updatingLines(hid);
    // Banks 29..18 are skipped as k = 1..12, then banks 17..0 are written as k = 13..30.
    for (int k = 1; k <= 12; ++k)
        expected << bankSkipped(k);
    for (int k = 13; k <= 30; ++k)
        expected << bankSuccess(30 - k, k);
    expected << successEnd();
    QCOMPARE(seen, expected);
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model->flash()));
    QVERIFY(!model->in_bootloader());
    // Bank 17 reads as erased after the failed write: written without an erase.
    QCOMPARE(model->erase_count(17), 0);
    // Bank 29 already matched the image in the second run and took no erase there.
    QCOMPARE(model->erase_count(29), 0);
}

void TestUpdateThread::onlyBankZeroNeedsWriting_data()
{
    addLinks();
}

void TestUpdateThread::onlyBankZeroNeedsWriting()
{
    QFETCH(bool, hid);
    useLink(hid);
    const std::vector<uint8_t> old = oldFirmware();
    // Only bank 0 differs from the image, so the run skips 29 banks and writes bank 0 as step
    // 30/30.
    model->load_flash(fw_image);
    model->set_bank(0, old.data());

    const QStringList seen = runUpdate();

    QStringList expected{"log Start Update firmware.", "log Device: " + boardLabel("318")};
    expected << restartLines() << updatingLines(hid);
    for (int k = 1; k <= 29; ++k)
        expected << bankSkipped(k);
    expected << bankSuccess(0, 30) << successEnd();
    QCOMPARE(seen, expected);
    std::vector<std::string> done{"restart bootloader"};
    if (!hid)
        done.push_back("update init");
    // The only flash events are bank 0's erase and write, which every run performs.
    done.insert(done.end(), {"erase 0", "write 0", "restart application"});
    QCOMPARE(model->events(), done);
    QCOMPARE(flashBank(*model, 0), imageBank(0));
}

void TestUpdateThread::erasedBankIsWrittenWithoutErase_data()
{
    addLinks();
}

void TestUpdateThread::erasedBankIsWrittenWithoutErase()
{
    QFETCH(bool, hid);
    useLink(hid);
    model->load_flash(fw_image);
    // Bank 5 reads as erased (all 0xFF). It is written without an erase, unlike the "erase N" and
    // "write N" pairs in fullRewrite.
    model->fill_bank(5, 0xFF);
    model->restart(true);
    model->clear_events();

    const QStringList seen = runUpdate();

    QCOMPARE(seen.count("log Update success for bank: 5"), 1);
    QCOMPARE(seen.mid(seen.size() - 3), successEnd());
    std::vector<std::string> done;
    if (!hid)
        done.push_back("update init");
    done.insert(done.end(), {"erase 0", "write 5", "write 0", "restart application"});
    QCOMPARE(model->events(), done);
    QCOMPARE(flashBank(*model, 5), imageBank(5));
}

// A checksum reply that does not come reads as 0: the bank is rewritten.
void TestUpdateThread::lostChecksumReplyRewritesTheBank()
{
    useLink(true);
    model->load_flash(fw_image);
    model->restart(true);
    model->clear_events();
    // The flash already matches the image, but bank 29's checksum reply is dropped once. Read as
    // 0, it differs from the table, so bank 29 alone is erased and rewritten.
    model->lose_next_crc_reply(29);

    const QStringList seen = runUpdate();

    QCOMPARE(seen.count("log Update success for bank: 29"), 1);
    QCOMPARE(seen.mid(seen.size() - 3), successEnd());
    QCOMPARE(model->events(),
             events({"erase 0", "erase 29", "write 29", "write 0", "restart application"}));
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model->flash()));
}


void TestUpdateThread::finalRestartNotSent_data()
{
    addLinks();
}

// Every bank is written but the restart into the application cannot be
// sent: no success while the reader sits in its bootloader; the next run
// finds every bank current and restarts it.
void TestUpdateThread::finalRestartNotSent()
{
    QFETCH(bool, hid);
    useLink(hid);
    model->restart(true);
    // The exchange after the reply to bank 0's last checksum query is the
    // restart: the reader vanishes (HID) or takes no command file (drive).
    bool lastCheckAnswered = false;
    // The hook sees every exchange but acts only once the last event is "write 0", that is, after
    // bank 0 is written.
    reader->on_exchange([&](SimulatedReader::Exchange kind, int) {
        if (model->events().empty() || model->events().back() != "write 0")
            return;
        // Over HID, the first 0x16 report after "write 0" only sets the flag; the next one makes
        // the reader disconnect at once.
        if (hid && kind == SimulatedReader::Exchange::HidTransfer && reader->hid_reports().back()[0] == 0x16) {
            if (lastCheckAnswered)
                reader->disconnect_after(0);
            lastCheckAnswered = true;
        }
        // Over the drive link, the response read after "write 0" sets the flag, and every later
        // command file fails.
        if (!hid && kind == SimulatedReader::Exchange::ResponseRead)
            lastCheckAnswered = true;
        else if (!hid && kind == SimulatedReader::Exchange::CommandFile && lastCheckAnswered)
            reader->fail_command_writes(true);
    });

    QStringList seen = runUpdate();

    // Progress reaches 30/30, so every bank was written; the run then ends with error(0) instead
    // of the success lines.
    QCOMPARE(seen.mid(seen.size() - 4),
             (QStringList{"progress 30/30",
                          "log The firmware is written, but the reader could not be told to restart into it. "
                          "Run the update again to restart it.",
                          "progress 1/1", "error 0"}));
    QVERIFY(model->in_bootloader());
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model->flash()));

    // The hook, the disconnect and the failing command writes are all undone before the second
    // run.
    reader->on_exchange(nullptr);
    reader->disconnect_after(-1);
    reader->fail_command_writes(false);
    seen = runUpdate();
    // The second run starts in the bootloader, skips banks 29..1 as current and writes bank 0,
    // then restarts the reader into its application.
    QStringList expected{"log Start Update firmware.", "log Device: " + bootLabel(hid)};
    expected << updatingLines(hid);
    for (int k = 1; k <= 29; ++k)
        expected << bankSkipped(k);
    expected << bankSuccess(0, 30) << successEnd();  // bank 0 is erased before the loop
    QCOMPARE(seen, expected);
    QVERIFY(!model->in_bootloader());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUpdateThread)
#include "test_update_thread.moc"
