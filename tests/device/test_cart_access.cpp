// The cartridge access functions: the firmware-version rule and every
// cartridge command's blocks as the reader receives them.
#include "cartridge_model.h"
#include "device/device.h"
#include "simulated_reader.h"

#include <QtTest>

#include <cstring>
#include <vector>

namespace {

using Block = std::array<uint8_t, 512>;

// A block as msc_send_cmd stamps it: magic, command word, the given
// parameter bytes (offset, value), the CRC.
Block golden(uint16_t command, std::initializer_list<std::pair<size_t, uint8_t>> fields)
{
    // All 512 bytes start at zero, so every byte not named in fields stays 0 and a comparison with
    // this block also proves the code under test set nothing else.
    Block block{};
    block[0] = 0x5A;
    // The command word is stored low byte first at bytes 1 and 2, but the CRC at 510 and 511 is
    // stored high byte first.
    block[1] = uint8_t(command);
    block[2] = uint8_t(command >> 8);
    for (const auto& field : fields)
        block[field.first] = field.second;
    // The CRC covers bytes 0 to 509 and is computed after the fields are placed, so any change to
    // the parameter bytes changes the last two bytes too.
    uint16_t crc = crc16_xmodem(block.data(), 510);
    block[510] = uint8_t(crc >> 8);
    block[511] = uint8_t(crc);
    return block;
}

// Bytes run 1, 2, 3 and so on, wrapping after 255, so byte 255 is 0; the first 255 bytes differ
// from the zero padding the write tests look for.
std::vector<uint8_t> numbered(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i + 1);
    return bytes;
}

}  // namespace

class CartAccessTest : public QObject {
    Q_OBJECT

private:
    // A fresh reader is made in init() for each test function and deleted in cleanup(), so
    // blocks() holds only what that test sent.
    sim::SimulatedReader* reader_ = nullptr;
    // One entry per call into the data window, holding the offset it was called with.
    std::vector<uint32_t> window_reads_;

    const std::vector<sim::SimulatedReader::ReceivedBlock>& blocks() const { return reader_->blocks(); }

private slots:
    void init()
    {
        reader_ = new sim::SimulatedReader;
        window_reads_.clear();
        // Every window read fills the whole buffer with 0x5C and reports the full length;
        // readOffsets checks the last byte to show the data came from here.
        reader_->set_data_window([this](uint32_t offset, uint8_t* buf, size_t len) {
            window_reads_.push_back(offset);
            std::memset(buf, 0x5C, len);
            return len;
        });
        // Every access function below needs find_device to have succeeded against this reader
        // first.
        QVERIFY(find_device());
    }

    void cleanup()
    {
        delete reader_;
        reader_ = nullptr;
    }

    // The version column is what firmware_version returns. After the N64_KTB03_FW prefix the
    // digits are read as a signed integer, skipping a leading space and sign, stopping at text and
    // saturating at 2147483647, with 0 when there are no digits. After GEN_KTB02_FW the result is
    // clamped into 319..320, so 318 and no digits give 319 and 321 gives 320. Any other label,
    // including the lower-case prefix, gives 0.
    void firmwareVersionRule_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("version");
        QTest::newRow("N64 board 320") << "N64_KTB03_FW320" << 320;
        QTest::newRow("N64 board 318") << "N64_KTB03_FW318" << 318;
        QTest::newRow("N64 board 319") << "N64_KTB03_FW319" << 319;
        QTest::newRow("N64 board 400 and text") << "N64_KTB03_FW400beta" << 400;
        QTest::newRow("N64 board, space and sign") << "N64_KTB03_FW +330" << 330;
        QTest::newRow("N64 board, negative") << "N64_KTB03_FW-320" << -320;
        QTest::newRow("N64 board, no digits") << "N64_KTB03_FWabc" << 0;
        QTest::newRow("N64 board prefix alone") << "N64_KTB03_FW" << 0;
        QTest::newRow("N64 board, huge number") << "N64_KTB03_FW99999999999" << 2147483647;
        QTest::newRow("second board 318") << "GEN_KTB02_FW318" << 319;
        QTest::newRow("second board 320") << "GEN_KTB02_FW320" << 320;
        QTest::newRow("second board 321") << "GEN_KTB02_FW321" << 320;
        QTest::newRow("second board, no digits") << "GEN_KTB02_FW" << 319;
        QTest::newRow("second board, text") << "GEN_KTB02_FWxyz" << 319;
        QTest::newRow("lower-case prefix") << "n64_ktb03_fw320" << 0;
        QTest::newRow("empty label") << "" << 0;
        QTest::newRow("bootloader") << "BOOTLOADER_N64" << 0;
        QTest::newRow("short label") << "N64_KTB" << 0;
    }

    void firmwareVersionRule()
    {
        QFETCH(QString, label);
        QFETCH(int, version);
        QCOMPARE(firmware_version(label.toStdString()), version);

        // The label is set before init_device, and the table is reset to a default CartAccess so
        // that every pointer checked below must have been filled by init_device itself.
        device_state().device_label = label.toStdString();
        cart_access() = CartAccess();
        // 512 is the byte count of the single CMD_INIT block sent.
        QCOMPARE(init_device(), 512);
        const CartAccess& table = cart_access();
        // Only the read entry depends on the version, with cut-over at 320: "GEN_KTB02_FW321"
        // clamps to 320 and gets cart_read, while "GEN_KTB02_FW318" clamps to 319 and gets
        // cart_read_legacy.
        QVERIFY(table.read == (version >= 320 ? &cart_read : &cart_read_legacy));
        QVERIFY(table.set_address == &cart_set_address);
        QVERIFY(table.cmd_write == &cart_cmd_write);
        QVERIFY(table.write == &cart_write);
        QCOMPARE(blocks().size(), size_t(1));
        QVERIFY(blocks()[0].bytes == golden(cmd::CMD_INIT, {}));
    }

    // With the send failing, init_device returns 0, yet the table is still filled; read is
    // cart_read for the label that find_device left.
    void tableIsFilledEvenWhenSendFails()
    {
        reader_->fail_command_writes(true);
        cart_access() = CartAccess();
        QCOMPARE(init_device(), 0);
        QVERIFY(cart_access().read == &cart_read);
    }

    void setAddressBlock()
    {
        // The address goes little-endian into bytes 3 to 6, so 0x08000000 becomes 00 00 00 08.
        cart_set_address(0x08000000);
        QCOMPARE(blocks().size(), size_t(1));
        QVERIFY(blocks()[0].bytes == golden(cmd::CMD_SET_ADDRESS, {
                                                                      {3, 0x00}, {4, 0x00}, {5, 0x00}, {6, 0x08},  // address
                                                                  }));
    }

    // offset is the data window offset expected for the read. Current firmware uses the low 26
    // bits of the address, a 64 MiB window: 0x13FFFC00 gives 0x3FFFC00 and 0x10001000 gives 4096.
    // Legacy firmware always reads at offset 0, and it sends a CMD_SET_ADDRESS block only for
    // exactly 0x08000000.
    void readOffsets_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("offset");
        QTest::addColumn<int>("set_address_blocks");
        QTest::newRow("ROM at 0x10001000") << false << 0x10001000u << 4096u << 0;
        QTest::newRow("SRAM at 0x08000000") << false << 0x08000000u << 0u << 0;
        QTest::newRow("top of the 64 MiB window") << false << 0x13FFFC00u << 0x3FFFC00u << 0;
        QTest::newRow("legacy SRAM sets the address") << true << 0x08000000u << 0u << 1;
        QTest::newRow("legacy ROM sends nothing") << true << 0x10000000u << 0u << 0;
        QTest::newRow("legacy other SRAM address") << true << 0x08000400u << 0u << 0;
    }

    void readOffsets()
    {
        QFETCH(bool, legacy);
        QFETCH(uint, address);
        QFETCH(uint, offset);
        QFETCH(int, set_address_blocks);
        std::vector<uint8_t> buf(2048);
        int n = legacy ? cart_read_legacy(address, buf.data(), 2048) : cart_read(address, buf.data(), 2048);
        QCOMPARE(n, 2048);
        QCOMPARE(buf[2047], uint8_t(0x5C));
        // A 2048-byte read takes exactly one window call, at the expected offset.
        QCOMPARE(window_reads_, std::vector<uint32_t>{offset});
        QCOMPARE(int(blocks().size()), set_address_blocks);
        if (set_address_blocks)
            QVERIFY(blocks()[0].bytes == golden(cmd::CMD_SET_ADDRESS, {{6, 0x08}}));
    }

    // The read result is all or nothing: with the reader limited to 0 bytes the call returns 0,
    // not a partial count.
    void shortReadGivesLenOrZero()
    {
        uint8_t buf[4];
        QCOMPARE(cart_read(0x10000000, buf, 4), 4);
        reader_->limit_reads(0);
        QCOMPARE(cart_read(0x10000000, buf, 4), 0);
    }

    // 128 bytes go out as two CMD_WRITE blocks of 64 data bytes, and the return value counts block
    // bytes sent, 2 × 512 = 1024, not data bytes. Each block holds the address little-endian at 3
    // to 6, a 16-bit length at 7 and 8, data at 9 to 72, and zeros up to the CRC.
    void writeOf128Bytes()
    {
        const std::vector<uint8_t> data = numbered(128);
        QCOMPARE(cart_write(0x08000100, data.data(), 128), 1024);
        QCOMPARE(reader_->command_files().size(), size_t(1));  // one file for all blocks
        QCOMPARE(blocks().size(), size_t(2));
        for (size_t j = 0; j < 2; ++j) {
            const Block& block = blocks()[j].bytes;
            QCOMPARE(blocks()[j].command, cmd::CMD_WRITE);
            // Only the low address byte moves: j = 1 gives 0x40, address 0x08000140.
            QCOMPARE(block[3], uint8_t(0x00 + 64 * j));  // address 0x08000100 + 64 j
            QCOMPARE(block[4], uint8_t(0x01));
            QCOMPARE(block[5], uint8_t(0x00));
            QCOMPARE(block[6], uint8_t(0x08));
            QCOMPARE(block[7], uint8_t(64));  // length 64
            QCOMPARE(block[8], uint8_t(0));
            QVERIFY(std::memcmp(block.data() + 9, data.data() + 64 * j, 64) == 0);
            for (size_t i = 73; i < 510; ++i)
                QCOMPARE(block[i], uint8_t(0));
        }
    }

    // 100 bytes split into chunks of 64 and 36; the second block still declares length 64 and pads
    // bytes 45 to 72 with zeros, and the return is still 1024.
    void writeOf100BytesPadsTheLastChunk()
    {
        const std::vector<uint8_t> data = numbered(100);  // exactly 100: ASan sees any over-read
        QCOMPARE(cart_write(0x08000000, data.data(), 100), 1024);
        QCOMPARE(blocks().size(), size_t(2));
        const Block& last = blocks()[1].bytes;
        QCOMPARE(last[3], uint8_t(0x40));  // address 0x08000040
        QCOMPARE(last[7], uint8_t(64));    // length still 64
        QVERIFY(std::memcmp(last.data() + 9, data.data() + 64, 36) == 0);
        for (size_t i = 9 + 36; i < 9 + 64; ++i)
            QCOMPARE(last[i], uint8_t(0));
    }

    // Zero-length calls return 0 but still create one command file each, and each file has nothing
    // in it.
    void emptyWritesLeaveAnEmptyCommandFile()
    {
        QCOMPARE(cart_write(0x08000000, nullptr, 0), 0);
        QCOMPARE(cart_cmd_write(nullptr, nullptr, 0), 0);
        QCOMPARE(reader_->command_files().size(), size_t(2));
        QVERIFY(reader_->command_files()[0].empty());
        QVERIFY(reader_->command_files()[1].empty());
    }

    // Each address/value pair becomes one CMD_WRITE block with length 2 and the low 16 bits of the
    // value little-endian at bytes 9 and 10. For example 0x12345 keeps 0x2345, giving 45 23, and
    // 0xFFFFFFFF gives FF FF. Three blocks return 1536 and share one file.
    void commandWritePairs()
    {
        const uint32_t addrs[3] = {0x04600004, 0x04600006, 0x1F000000};
        const uint32_t values[3] = {0x12345, 0x0800, 0xFFFFFFFF};
        QCOMPARE(cart_cmd_write(addrs, values, 3), 1536);
        QCOMPARE(reader_->command_files().size(), size_t(1));
        QCOMPARE(blocks().size(), size_t(3));
        QVERIFY(blocks()[0].bytes == golden(cmd::CMD_WRITE, {
                                                                {3, 0x04}, {4, 0x00}, {5, 0x60}, {6, 0x04},  // address
                                                                {7, 2},                                      // length 2
                                                                {9, 0x45}, {10, 0x23},  // low 16 bits of 0x12345
                                                            }));
        QVERIFY(blocks()[2].bytes == golden(cmd::CMD_WRITE, {{6, 0x1F}, {7, 2}, {9, 0xFF}, {10, 0xFF}}));
    }

    // The reply file holds 512 bytes that cart_eep_read must copy into buf whole, returning 512.
    // The request is one CMD_EEP_READ block carrying only the selector masked to two bits.
    void eepromReadBlock()
    {
        std::vector<uint8_t> response(512);
        for (size_t i = 0; i < 512; ++i)
            response[i] = uint8_t(i ^ 0xA5);
        reader_->set_response(response.data(), response.size());
        std::vector<uint8_t> buf(512);
        QCOMPARE(cart_eep_read(buf.data(), 6), 512);
        QVERIFY(buf == response);
        QCOMPARE(blocks().size(), size_t(1));
        QVERIFY(blocks()[0].bytes == golden(cmd::CMD_EEP_READ, {{8, 2}}));  // selector 6 & 3
    }

    // A 512-byte page goes out as two CMD_EEP_WRITE blocks of 256 data bytes each, at bytes 12 to
    // 267. The half index is at byte 5 and the selector at byte 8; the zero bytes at 11 and 268
    // show the data neither starts early nor runs over.
    void eepromWriteBlocks()
    {
        const std::vector<uint8_t> data = numbered(512);
        QCOMPARE(cart_eep_write(data.data(), 1), 1024);
        QCOMPARE(reader_->command_files().size(), size_t(1));
        QCOMPARE(blocks().size(), size_t(2));
        for (size_t half = 0; half < 2; ++half) {
            const Block& block = blocks()[half].bytes;
            QCOMPARE(blocks()[half].command, cmd::CMD_EEP_WRITE);
            QCOMPARE(block[5], uint8_t(half));  // which half of the page
            QCOMPARE(block[8], uint8_t(1));     // selector
            QVERIFY(std::memcmp(block.data() + 12, data.data() + 256 * half, 256) == 0);
            QCOMPARE(block[11], uint8_t(0));
            QCOMPARE(block[268], uint8_t(0));
        }
    }

    // A command that did not reach the reader whole fails the access
    // function, and nothing is read after a request that was not sent:
    // the response file still holds the reply to an earlier one.
    void incompleteSendFails_data()
    {
        // Each of the six calls is run under both failure modes.
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("full_drive");  // else the file cannot be written at all
        for (const char* function : {"init_device", "cart_write", "cart_cmd_write", "cart_eep_write",
                                     "cart_eep_read", "cart_read_legacy SRAM"}) {
            QTest::newRow(QByteArray(function) + ", drive full") << QString(function) << true;
            QTest::newRow(QByteArray(function) + ", not written") << QString(function) << false;
        }
    }

    void incompleteSendFails()
    {
        QFETCH(QString, function);
        QFETCH(bool, full_drive);
        const std::vector<uint8_t> earlier_reply(512, 0xA5);
        // An earlier reply is left in the response file; a function that reads it after a failed
        // send would copy 0xA5 into buf.
        reader_->set_response(earlier_reply.data(), earlier_reply.size());
        // Letting only 256 bytes through means the block reaches the reader cut in half.
        if (full_drive)
            reader_->limit_command_writes(256);
        else
            reader_->fail_command_writes(true);
        const std::vector<uint8_t> data = numbered(512);
        const uint32_t addrs[2] = {0x04600004, 0x04600006};
        const uint32_t values[2] = {0x0800, 0};
        std::vector<uint8_t> buf(512, 0xEE);
        int n = -1;
        if (function == "init_device")
            n = init_device();
        else if (function == "cart_write")
            n = cart_write(0x08000000, data.data(), 512);
        else if (function == "cart_cmd_write")
            n = cart_cmd_write(addrs, values, 2);
        else if (function == "cart_eep_write")
            n = cart_eep_write(data.data(), 0);
        else if (function == "cart_eep_read")
            n = cart_eep_read(buf.data(), 0);
        else
            n = cart_read_legacy(0x08000000, buf.data(), 512);
        // Every case must return 0, leave buf at 0xEE and make no window read; for
        // cart_read_legacy at 0x08000000 this means the read is skipped when its CMD_SET_ADDRESS
        // send fails.
        QCOMPARE(n, 0);
        QVERIFY(buf == std::vector<uint8_t>(512, 0xEE));
        QVERIFY(window_reads_.empty());
    }

    // Reading an EEPROM page by page: a page whose request was lost is a
    // failure, never the previous page again; the next request gets the
    // page that is due.
    void failedEepromPageSendReadsNoStalePage()
    {
        // The model answers CMD_EEP_READ from its own EEPROM and tracks which page is due.
        sim::CartridgeModel cart(*reader_);
        for (size_t i = 0; i < cart.eeprom().size(); ++i)
            cart.eeprom()[i] = uint8_t(i + i / 512 * 0x40);  // no two pages alike
        std::vector<uint8_t> page(512);
        QCOMPARE(cart_eep_read(page.data(), 0), 512);
        QVERIFY(std::equal(page.begin(), page.end(), cart.eeprom().begin()));
        // The CMD_EEP_READ that follows fails to send, while the earlier reply for page 0 is still
        // available to be read again.
        reader_->fail_command_write(cmd::CMD_EEP_READ, 1);
        std::vector<uint8_t> buf(512, 0xEE);
        QCOMPARE(cart_eep_read(buf.data(), 0), 0);
        QVERIFY(buf == std::vector<uint8_t>(512, 0xEE));
        // The lost request did not advance the model, so page 1 is still due and the next
        // successful read returns bytes 512 to 1023.
        QCOMPARE(cart.eeprom_page(), 1u);
        QCOMPARE(cart_eep_read(buf.data(), 0), 512);
        QVERIFY(std::equal(buf.begin(), buf.end(), cart.eeprom().begin() + 512));
    }
};

QTEST_GUILESS_MAIN(CartAccessTest)
#include "test_cart_access.moc"
