// The bootloader commands on the wire: HID reports and command blocks, as the
// simulated reader receives them.
#include "bootloader_model.h"
#include "firmware/bootloader.h"
#include "simulated_reader.h"

#include <QtTest>

#include <memory>
#include <vector>

using sim::BootloaderModel;
using sim::SimulatedReader;

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes (i*7+3) mod 256: byte 0 is 3, byte 1 is 10, byte 37 is 262 mod 256 = 6.
Bytes pattern(size_t len)
{
    Bytes data(len);
    for (size_t i = 0; i < len; ++i)
        data[i] = uint8_t(i * 7 + 3);
    return data;
}

// A command block as it must arrive: marker, the given bytes from byte 1 on,
// zeros, and the CRC-16 over bytes 0..509, high byte first.
Bytes block(const Bytes& from_byte_1)
{
    // Callers pass at most 509 bytes, so the copy from byte 1 ends before bytes 510 and 511, which
    // hold the CRC.
    Bytes b(512, 0);
    b[0] = 0x5A;
    std::copy(from_byte_1.begin(), from_byte_1.end(), b.begin() + 1);
    // Computed with the function from the bootloader header, so the expected block uses the same
    // CRC as the code under test.
    const uint16_t crc = crc16_xmodem(b.data(), 510);
    b[510] = uint8_t(crc >> 8);
    b[511] = uint8_t(crc);
    return b;
}

// A 64-byte HID report: the given head bytes, then zeros.
Bytes report(const Bytes& head)
{
    Bytes r(64, 0);
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

// Turns a recorded report into a byte vector so it compares with the expected vectors.
Bytes toBytes(const std::array<uint8_t, 64>& r)
{
    return Bytes(r.begin(), r.end());
}

}  // namespace

class TestBootloaderCommands : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, building a fresh reader and model so no records or bank
    // contents carry over.
    void init();
    void cleanup();

    void hidRebootReport_data();
    void hidRebootReport();
    void mscRebootSendsTwoBlocks_data();
    void mscRebootSendsTwoBlocks();
    void mscRebootUnwritableCommandFile();
    void rebootNotSent_data();
    void rebootNotSent();
    void updateInitBlock();
    void updateInitUnwritableCommandFile();
    void eraseBank();
    void hidWriteOfOneBank();
    void hidWriteLengths_data();
    void hidWriteLengths();
    void mscWriteBlocks_data();
    void mscWriteBlocks();
    void bankCrcOverHid();
    void bankCrcOverHidWithoutReply();
    void bankCrcOverDrive();
    void bankCrcOverDriveWithoutResponseFile();
    void bankCrcOverDriveUnsentQueryIgnoresStaleAnswer();
    void busyWaitRunsOnTheMonotonicClock();
    void erasedChecksums();

private:
    // Called once per link within a test; a second call re-detects over the other link and clears
    // the records again.
    void connect(bool hid);

    // The model holds a reference to the reader, so cleanup() destroys the model first.
    std::unique_ptr<SimulatedReader> reader;
    std::unique_ptr<BootloaderModel> model;
};

void TestBootloaderCommands::init()
{
    reader = std::make_unique<SimulatedReader>();
    // The model is bound to this reader for the whole test.
    model = std::make_unique<BootloaderModel>(*reader, "N64_SIM01_FW318");
}

void TestBootloaderCommands::cleanup()
{
    model.reset();
    reader.reset();
}

// Detects the reader over the chosen link and forgets the detection traffic.
void TestBootloaderCommands::connect(bool hid)
{
    reader->set_hid_present(hid);
    QVERIFY(find_device());
    QCOMPARE(device_state().use_hid, hid);
    // Forgets detection traffic, so indexes 0 into the records point at the command under test.
    reader->clear_records();
}

// Only the low byte of the mode decides: 0x100 has low byte 0 and goes to the application, 0x2FF
// has low byte 0xFF and goes to the bootloader.
void TestBootloaderCommands::hidRebootReport_data()
{
    QTest::addColumn<int>("toBootloader");
    QTest::addColumn<bool>("marker");

    QTest::newRow("into the bootloader") << 1 << true;
    QTest::newRow("into the application") << 0 << false;
    QTest::newRow("only the low byte counts: 0x100") << 0x100 << false;
    QTest::newRow("only the low byte counts: 0x2FF") << 0x2FF << true;
}

void TestBootloaderCommands::hidRebootReport()
{
    QFETCH(int, toBootloader);
    QFETCH(bool, marker);
    connect(true);

    // Over HID a sent restart returns 1.
    QCOMPARE(reboot_device(toBootloader), 1);

    QCOMPARE(int(reader->hid_reports().size()), 1);
    const Bytes expected = marker
        ? report({0x14,                     // HID_REBOOT
                  0x00, 0x00, 0x00,         // no address
                  'T', 'O', 'O', 'B'})      // BOOT_MARKER
        : report({0x14});                   // HID_REBOOT, nothing else
    QCOMPARE(toBytes(reader->hid_reports()[0]), expected);
    // The model's state follows the marker: it is in the bootloader only when the marker was sent.
    QCOMPARE(model->in_bootloader(), marker);
}

void TestBootloaderCommands::mscRebootSendsTwoBlocks_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("into the bootloader") << 1;
    QTest::newRow("into the application") << 0;
}

void TestBootloaderCommands::mscRebootSendsTwoBlocks()
{
    QFETCH(int, mode);
    connect(false);
    const uint8_t m = uint8_t(mode);

    // Over the drive a sent restart returns 512, the size of one command block.
    QCOMPARE(reboot_device(mode), 512);

    const auto& files = reader->command_files();
    QCOMPARE(int(files.size()), 2);
    QCOMPARE(files[0], block({0xF0, 0x07,    // CMD_REBOOT
                              m, m}));       // mode, twice
    QCOMPARE(files[1], block({0xF0, 0xFF,    // CMD_REBOOT_GO
                              m, m}));       // the same mode, CRC stamped anew
    // Only the second command byte differs between the two blocks, so differing CRC bytes show the
    // CRC was computed again for the second block.
    QVERIFY(files[0][510] != files[1][510] || files[0][511] != files[1][511]);
    // Zero rejected blocks means the reader accepted both CRCs.
    QCOMPARE(reader->rejected_blocks(), 0);
    QCOMPARE(model->in_bootloader(), mode == 1);
}

void TestBootloaderCommands::mscRebootUnwritableCommandFile()
{
    connect(false);
    reader->fail_command_writes(true);

    // When the command file cannot be written the restart returns 0 and the model stays out of the
    // bootloader.
    QCOMPARE(reboot_device(1), 0);
    QVERIFY(!model->in_bootloader());
}

// A restart that did not reach the reader reports 0, whichever send failed.
void TestBootloaderCommands::rebootNotSent_data()
{
    QTest::addColumn<bool>("hid");
    // Zero on the HID row, where it is not used.
    QTest::addColumn<int>("failedFile");  // drive: the command file that is not written
    QTest::newRow("HID: reader gone") << true << 0;
    QTest::newRow("drive: CMD_REBOOT not written") << false << 1;
    QTest::newRow("drive: CMD_REBOOT_GO not written") << false << 2;
}

void TestBootloaderCommands::rebootNotSent()
{
    QFETCH(bool, hid);
    QFETCH(int, failedFile);
    connect(hid);
    if (hid) {
        reader->disconnect_after(0);
    } else {
        // Before each command file write, writes fail only when its number equals failedFile, so
        // exactly the first or the second of the two blocks is lost.
        reader->on_exchange([&](SimulatedReader::Exchange kind, int number) {
            if (kind == SimulatedReader::Exchange::CommandFile)
                reader->fail_command_writes(number == failedFile);
        });
    }

    QCOMPARE(reboot_device(1), 0);
    QVERIFY(!model->in_bootloader());
}

void TestBootloaderCommands::updateInitBlock()
{
    connect(false);

    // Update init is a single command block, returning 512.
    QCOMPARE(boot_update_init(), 512);

    QCOMPARE(int(reader->command_files().size()), 1);
    QCOMPARE(reader->command_files()[0], block({0xF0, 0x0A}));  // CMD_UPDATE_INIT
}

void TestBootloaderCommands::updateInitUnwritableCommandFile()
{
    connect(false);
    reader->fail_command_writes(true);

    // A failed command file write makes update init return 0.
    QCOMPARE(boot_update_init(), 0);
}

void TestBootloaderCommands::eraseBank()
{
    // The model starts in the bootloader before the reader is detected.
    model->restart(true);
    // Bank 29 starts at 0x08004000 + 29 × 0x400 = 0x0800B400; filling it with a pattern makes the
    // erase visible.
    model->set_bank(29, pattern(1024).data());

    connect(true);
    // Over HID the erase returns 1 and the report carries the low 24 bits of the address, least
    // significant byte first: 00 B4 00.
    QCOMPARE(boot_erase_bank(0x0800B400), 1);
    QCOMPARE(toBytes(reader->hid_reports()[0]),
             report({0x17,                  // HID_ERASE_BANK
                     0x00, 0xB4, 0x00}));   // address bits 0..23 only
    QCOMPARE(model->erase_count(29), 1);

    connect(false);
    // Over the drive the same erase returns 512 and carries all 32 address bits: 00 B4 00 08.
    QCOMPARE(boot_erase_bank(0x0800B400), 512);
    QCOMPARE(reader->command_files()[0],
             block({0xF0, 0xE0,                 // CMD_ERASE_BANK
                    0x00, 0xB4, 0x00, 0x08}));  // address, 32 bits
    QCOMPARE(model->erase_count(29), 2);
    // After the second erase every byte of the bank is 0xFF.
    QCOMPARE(Bytes(model->bank(29), model->bank(29) + 1024), Bytes(1024, 0xFF));
}

// 1024 bytes at 0x08004000: 18 reports of 56 bytes and one of 16 bytes at
// 0x080043F0, whose bytes behind its data keep the previous report's.
void TestBootloaderCommands::hidWriteOfOneBank()
{
    model->restart(true);
    connect(true);
    const Bytes data = pattern(1024);

    QCOMPARE(boot_write(0x08004000, data.data(), 1024), 1);

    const auto& reports = reader->hid_reports();
    QCOMPARE(int(reports.size()), 19);
    Bytes previous(64, 0);
    // Each expected report starts as a copy of the one before, because bytes past a report's data
    // keep what the previous report held.
    for (int n = 0; n < 19; ++n) {
        const uint32_t offset = 56 * uint32_t(n);
        const uint32_t count = n < 18 ? 56 : 16;
        const uint32_t addr = 0x004000 + offset;
        Bytes expected = previous;
        expected[0] = 0x19;                  // HID_WRITE
        expected[1] = uint8_t(addr);         // address bits 0..23
        expected[2] = uint8_t(addr >> 8);
        expected[3] = uint8_t(addr >> 16);
        expected[4] = uint8_t(count);        // data bytes, little-endian
        expected[5] = 0;
        std::copy(data.begin() + offset, data.begin() + offset + count, expected.begin() + 6);
        QCOMPARE(toBytes(reports[size_t(n)]), expected);
        previous = expected;
    }
    // Direct check of the last report's address: low bytes F0 43, i.e. 0x43F0 = 0x4000 + 18 × 56.
    QCOMPARE(reports[18][1], uint8_t(0xF0));
    QCOMPARE(reports[18][2], uint8_t(0x43));
    // The data lands in bank 0, which starts at 0x08004000.
    QCOMPARE(Bytes(model->bank(0), model->bank(0) + 1024), data);
}

void TestBootloaderCommands::hidWriteLengths_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<QList<int>>("counts");

    // A zero-length write sends no report and still returns 1.
    QTest::newRow("nothing") << 0 << QList<int>{};
    QTest::newRow("one byte") << 1 << QList<int>{1};
    QTest::newRow("one full report") << 56 << QList<int>{56};
    // 57 bytes split into a full report of 56 and one of 1.
    QTest::newRow("one byte more") << 57 << QList<int>{56, 1};
}

void TestBootloaderCommands::hidWriteLengths()
{
    QFETCH(int, len);
    QFETCH(QList<int>, counts);
    model->restart(true);
    connect(true);
    // One byte longer than len, so the buffer is never empty, even in the zero-length row.
    const Bytes data = pattern(size_t(len) + 1);

    QCOMPARE(boot_write(0x08004100, data.data(), uint32_t(len)), 1);

    const auto& reports = reader->hid_reports();
    QCOMPARE(int(reports.size()), counts.size());
    for (int n = 0; n < counts.size(); ++n) {
        // Bytes 4 and 5 give the count little-endian; bytes 1 and 2 give the low address bits,
        // stepping by 56 per report.
        QCOMPARE(int(reports[size_t(n)][4] | reports[size_t(n)][5] << 8), counts[n]);
        QCOMPARE(int(reports[size_t(n)][1] | reports[size_t(n)][2] << 8), 0x4100 + 56 * n);
    }
}

void TestBootloaderCommands::mscWriteBlocks_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<QList<int>>("counts");

    QTest::newRow("one bank: four blocks") << 1024 << QList<int>{256, 256, 256, 256};
    QTest::newRow("one full block") << 256 << QList<int>{256};
    QTest::newRow("a short last block") << 300 << QList<int>{256, 44};
    // Blocks carry at most 256 data bytes; 300 bytes become 256 and then 44.
    QTest::newRow("one byte") << 1 << QList<int>{1};
}

// All blocks of one write go out in one command file; a short last block
// carries only its own bytes.
void TestBootloaderCommands::mscWriteBlocks()
{
    QFETCH(int, len);
    QFETCH(QList<int>, counts);
    model->restart(true);
    connect(false);
    // Pattern bytes past len sit right after the data, so a block that copied beyond len would not
    // match its expected block.
    const Bytes data = pattern(size_t(len) + 256);  // bytes beyond len must not travel
    const uint32_t addr = 0x08004400;

    // Returns 512 per block sent.
    QCOMPARE(boot_write(addr, data.data(), uint32_t(len)), 512 * counts.size());

    QCOMPARE(int(reader->command_files().size()), 1);
    const Bytes& file = reader->command_files()[0];
    // All blocks go out back to back in a single command file, 512 bytes each.
    QCOMPARE(int(file.size()), 512 * counts.size());
    for (int k = 0; k < counts.size(); ++k) {
        const uint32_t at = addr + 256 * uint32_t(k);
        Bytes fields = {0xF0, 0xE4,                        // CMD_WRITE_BANK
                        uint8_t(at), uint8_t(at >> 8),     // address, 32 bits
                        uint8_t(at >> 16), uint8_t(at >> 24),
                        uint8_t(counts[k]), uint8_t(counts[k] >> 8),  // data bytes
                        0, 0, 0};                          // bytes 9..11 unused
        // Block k carries data from offset 256 × k, only its own count of bytes; the rest stays
        // zero.
        fields.insert(fields.end(), data.begin() + 256 * k, data.begin() + 256 * k + counts[k]);
        QCOMPARE(Bytes(file.begin() + 512 * k, file.begin() + 512 * (k + 1)), block(fields));
    }
    QCOMPARE(reader->rejected_blocks(), 0);
    // Bank 1 starts at 0x08004400, the write address, and holds the first len bytes.
    QCOMPARE(Bytes(model->bank(1), model->bank(1) + len), Bytes(data.begin(), data.begin() + len));
}

void TestBootloaderCommands::bankCrcOverHid()
{
    model->restart(true);
    const Bytes data = pattern(1024);
    model->set_bank(3, data.data());
    connect(true);

    // Over HID the bank CRC is CRC-32/ISO-HDLC of the bank's 1024 bytes; bank 3 starts at
    // 0x08004C00.
    QCOMPARE(boot_bank_crc(0x08004C00), BootloaderModel::crc32_iso_hdlc(data.data(), 1024));
    QCOMPARE(toBytes(reader->hid_reports()[0]),
             report({0x16,                  // HID_BANK_CRC
                     0x00, 0x4C, 0x00}));   // address bits 0..23
    // Bank 0 was never written, so its CRC is that of an erased bank.
    QCOMPARE(boot_bank_crc(0x08004000), ERASED_CRC32);
}

void TestBootloaderCommands::bankCrcOverHidWithoutReply()
{
    model->restart(true);
    connect(true);
    // The model drops its next CRC reply, and the query returns 0.
    model->lose_next_crc_reply(0);
    QCOMPARE(boot_bank_crc(0x08004000), 0u);

    reader->lose_hid_replies(1);
    // A reply lost on the HID link also gives 0.
    QCOMPARE(boot_bank_crc(0x08004000), 0u);

    // The third query gets the real answer, so neither lost reply leaves anything behind.
    QCOMPARE(boot_bank_crc(0x08004000), ERASED_CRC32);
}

void TestBootloaderCommands::bankCrcOverDrive()
{
    model->restart(true);
    const Bytes data = pattern(1024);
    model->set_bank(3, data.data());
    connect(false);

    const uint32_t crc = boot_bank_crc(0x08004C00);

    // Over the drive the answer is the CRC-16/XMODEM of the bank, widened to 32 bits, so it never
    // exceeds 0xFFFF.
    QCOMPARE(crc, uint32_t(BootloaderModel::crc16_xmodem(data.data(), 1024)));
    QVERIFY(crc <= 0xFFFF);
    QCOMPARE(reader->command_files()[0],
             block({0xF0, 0xE2,                 // CMD_BANK_CRC
                    0x00, 0x4C, 0x00, 0x08}));  // address, 32 bits
    QCOMPARE(boot_bank_crc(0x08004000), uint32_t(ERASED_CRC16));
}

void TestBootloaderCommands::bankCrcOverDriveWithoutResponseFile()
{
    model->restart(true);
    connect(false);
    // With an empty response file there is no answer to read, and the query returns 0.
    reader->set_response_file_size(0);

    QCOMPARE(boot_bank_crc(0x08004000), 0u);
}

// The response file still holds the answer to the previous query; a query
// that could not be sent must not take it for its own.
void TestBootloaderCommands::bankCrcOverDriveUnsentQueryIgnoresStaleAnswer()
{
    model->restart(true);
    connect(false);
    // A successful query leaves its answer in the response file.
    QCOMPARE(boot_bank_crc(0x08004000), uint32_t(ERASED_CRC16));
    reader->fail_command_writes(true);

    // The command write fails, so the query returns 0 instead of reading the earlier erased-bank
    // answer.
    QCOMPARE(boot_bank_crc(0x08004400), 0u);
}

void TestBootloaderCommands::busyWaitRunsOnTheMonotonicClock()
{
    // busyWaitMs is measured on the simulated reader's clock, which must advance by at least the
    // requested time.
    const int64_t start = reader->now_ms();
    busyWaitMs(100);
    QVERIFY(reader->now_ms() - start >= 100);
}

void TestBootloaderCommands::erasedChecksums()
{
    // The erased-bank constants must equal the CRCs computed over 1024 bytes of 0xFF.
    const Bytes erased(1024, 0xFF);
    QCOMPARE(BootloaderModel::crc16_xmodem(erased.data(), 1024), ERASED_CRC16);
    QCOMPARE(BootloaderModel::crc32_iso_hdlc(erased.data(), 1024), ERASED_CRC32);
    // The nine ASCII digits are the usual check input: 0x31C3 and 0xCBF43926 are the standard
    // check values of CRC-16/XMODEM and CRC-32/ISO-HDLC.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    QCOMPARE(BootloaderModel::crc16_xmodem(check, 9), uint16_t(0x31C3));
    QCOMPARE(BootloaderModel::crc32_iso_hdlc(check, 9), 0xCBF43926u);
}

// Builds a main() without a GUI application that runs init, each slot, then cleanup.
QTEST_GUILESS_MAIN(TestBootloaderCommands)
#include "test_bootloader_commands.moc"
