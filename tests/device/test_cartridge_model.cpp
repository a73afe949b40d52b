// The simulated cartridge behind the device link: data window by firmware,
// the PI address register, SRAM writes and EEPROM pages.
#include "cartridge_model.h"
#include "device/device.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <vector>

using sim::CartridgeModel;

class CartridgeModelTest : public QObject {
    Q_OBJECT

private:
    // Compares n bytes at two places.
    static bool same(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

    // Connects, sends CMD_INIT as a single 512-byte block, and checks that init_device picked the
    // legacy read only when the model's firmware calls for it.
    static void start(bool legacy_expected)
    {
        QVERIFY(find_device());
        QCOMPARE(init_device(), 512);
        QCOMPARE(cart_access().read == &cart_read_legacy, legacy_expected);
    }

    // Sets the address through the PI high and low registers as two cmd_write pairs, high half
    // first; for example 0x12345678 splits into 0x1234 and 0x5678. Two blocks give 1024.
    static void point_window_at(uint32_t address)
    {
        const uint32_t addrs[2] = {CartridgeModel::PI_ADDRESS_HIGH, CartridgeModel::PI_ADDRESS_LOW};
        const uint32_t values[2] = {address >> 16, address & 0xFFFF};
        QCOMPARE(cart_access().cmd_write(addrs, values, 2), 1024);
    }

private slots:
    void romHeader()
    {
        // The same arguments must give identical bytes, while changing the last argument from 7 to
        // 8 must change the image. The two CRC words sit big-endian at bytes 16 to 23 and the
        // four-letter code at 0x3B.
        const std::vector<uint8_t> rom = CartridgeModel::make_rom(0x2000, 0xAABBCCDD, 0x11223344, "NSME", 7);
        const uint8_t header[] = {
            0x80, 0x37, 0x12, 0x40,  // big-endian marker
            0x00, 0x00, 0x00, 0x0F,  // clock rate
            0x80, 0x00, 0x04, 0x00,  // boot address
            0x00, 0x00, 0x00, 0x00,  // release
            0xAA, 0xBB, 0xCC, 0xDD,  // CRC1
            0x11, 0x22, 0x33, 0x44,  // CRC2
        };
        QVERIFY(same(rom.data(), header, sizeof header));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&rom[0x3B]), 4), QByteArray("NSME"));
        QVERIFY(rom[0x20] != 0);
        QVERIFY(rom == CartridgeModel::make_rom(0x2000, 0xAABBCCDD, 0x11223344, "NSME", 7));
        QVERIFY(rom != CartridgeModel::make_rom(0x2000, 0xAABBCCDD, 0x11223344, "NSME", 8));
    }

    void firmware320ReadsByOffset()
    {
        sim::SimulatedReader reader;
        CartridgeModel cart(reader);
        start(false);
        QCOMPARE(cart.window_address(), CartridgeModel::ROM_DOMAIN);
        std::vector<uint8_t> buf(4096);
        QCOMPARE(cart_access().read(0x10001000, buf.data(), 4096), 4096);
        QVERIFY(same(buf.data(), cart.rom().data() + 4096, 4096));
        // A read starting just past the ROM's end still succeeds and returns 0xFF.
        QCOMPARE(cart_access().read(0x10000000 + uint32_t(cart.rom().size()), buf.data(), 1024), 1024);
        QCOMPARE(buf[0], uint8_t(0xFF));  // beyond the ROM
        QCOMPARE(cart.window_address(), CartridgeModel::ROM_DOMAIN);  // reads do not move it
    }

    void piRegisterChoosesSram()
    {
        sim::SimulatedReader reader;
        CartridgeModel cart(reader);
        start(false);
        // Reads on firmware 320 use the window offset, so SRAM is reached only after the PI
        // registers are pointed at the SRAM domain.
        point_window_at(CartridgeModel::SRAM_DOMAIN);
        QCOMPARE(cart.window_address(), CartridgeModel::SRAM_DOMAIN);
        std::vector<uint8_t> buf(1024);
        QCOMPARE(cart_access().read(0x08000400, buf.data(), 1024), 1024);
        QVERIFY(same(buf.data(), cart.sram().data() + 1024, 1024));
        // A new CMD_INIT puts the window back at the ROM domain.
        QCOMPARE(init_device(), 512);
        QCOMPARE(cart.window_address(), CartridgeModel::ROM_DOMAIN);  // CMD_INIT resets it
    }

    void sramTakesWritesRomDoesNot()
    {
        sim::SimulatedReader reader;
        CartridgeModel cart(reader);
        start(false);
        const std::vector<uint8_t> rom_before = cart.rom();
        std::vector<uint8_t> data(100, 0x42);
        // 100 bytes go out as two 64-byte chunks, so SRAM receives the data followed by zeros up
        // to 0x100 + 128; byte 0x180 keeps the model's fill pattern.
        QCOMPARE(cart_access().write(0x08000100, data.data(), 100), 1024);
        QVERIFY(same(cart.sram().data() + 0x100, data.data(), 100));
        QCOMPARE(cart.sram()[0x100 + 100], uint8_t(0));  // padding of the last chunk
        QCOMPARE(cart.sram()[0x100 + 128], CartridgeModel::pattern_byte(0x100 + 128));
        // A write to a ROM address is still sent and counted, one block of 512 bytes, but the
        // model leaves the ROM unchanged.
        QCOMPARE(cart_access().write(0x10000000, data.data(), 64), 512);
        QVERIFY(cart.rom() == rom_before);
    }

    void legacyFirmwareAdvancesTheWindow()
    {
        sim::SimulatedReader reader;
        // The true flag makes the model report the label N64_KTB03_FW318, whose version 318
        // selects cart_read_legacy.
        CartridgeModel cart(reader, true);
        start(true);
        QCOMPARE(QString::fromStdString(device_state().device_label), QString("N64_KTB03_FW318"));
        std::vector<uint8_t> buf(1024);
        // Legacy reads always take window offset 0, and each read moves the model's window on by
        // 1024, so consecutive ROM reads step through the image.
        QCOMPARE(cart_access().read(0x10000000, buf.data(), 1024), 1024);
        QVERIFY(same(buf.data(), cart.rom().data(), 1024));
        QCOMPARE(cart_access().read(0x10000400, buf.data(), 1024), 1024);
        QVERIFY(same(buf.data(), cart.rom().data() + 1024, 1024));
        uint8_t small[4];
        QCOMPARE(cart_access().read(0x10000800, small, 4), 4);  // one whole sector
        // Three reads of 1024, 1024 and a 4-byte read that takes a whole sector leave the window
        // 3072 past the ROM domain.
        QCOMPARE(cart.window_address(), CartridgeModel::ROM_DOMAIN + 3072);
        // A read at exactly 0x08000000 sends CMD_SET_ADDRESS first, so it returns the start of
        // SRAM.
        QCOMPARE(cart_access().read(0x08000000, buf.data(), 1024), 1024);
        QVERIFY(same(buf.data(), cart.sram().data(), 1024));
    }

    void eepromPages_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("selectors");
        QTest::addColumn<QList<int>>("pages");  // -1: reads as 0xFF
        // Selector 0 reads the page after the last one, while a nonzero selector jumps to that
        // page: selectors 2, 0, 1, 0 read pages 2, 3, 1, 2. A 512-byte EEPROM has only page 0, so
        // later pages read as 0xFF.
        QTest::newRow("16 Kbit in sequence") << 2048 << QList<int>{0, 0, 0, 0} << QList<int>{0, 1, 2, 3};
        QTest::newRow("16 Kbit by selector") << 2048 << QList<int>{2, 0, 1, 0} << QList<int>{2, 3, 1, 2};
        QTest::newRow("4 Kbit beyond its page") << 512 << QList<int>{0, 0, 3} << QList<int>{0, -1, -1};
    }

    void eepromPages()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, selectors);
        QFETCH(QList<int>, pages);
        sim::SimulatedReader reader;
        CartridgeModel cart(reader);
        cart.set_eeprom_size(size_t(size));
        start(false);
        std::vector<uint8_t> buf(512);
        for (int i = 0; i < selectors.size(); ++i) {
            QCOMPARE(cart_eep_read(buf.data(), selectors[i]), 512);
            if (pages[i] < 0)
                QVERIFY(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xFF; }));
            else
                QVERIFY(same(buf.data(), cart.eeprom().data() + 512 * pages[i], 512));
        }
    }

    void eepromWriteGoesToThePage()
    {
        sim::SimulatedReader reader;
        CartridgeModel cart(reader);
        start(false);
        std::vector<uint8_t> page(512);
        for (size_t i = 0; i < 512; ++i)
            page[i] = uint8_t(255 - i);
        // Writes follow the same rule as reads: 0 means the next page, so the second write lands
        // on page 1, and selector 3 writes page 3. Page 2 at 1024 is untouched and keeps the fill
        // pattern.
        QCOMPARE(cart_eep_write(page.data(), 0), 1024);   // page 0
        QCOMPARE(cart_eep_write(page.data(), 512), 1024); // 512 & 3 = 0: page 1
        QCOMPARE(cart_eep_write(page.data(), 3), 1024);
        QVERIFY(same(cart.eeprom().data(), page.data(), 512));
        QVERIFY(same(cart.eeprom().data() + 512, page.data(), 512));
        QVERIFY(same(cart.eeprom().data() + 1536, page.data(), 512));
        QCOMPARE(cart.eeprom()[1024], CartridgeModel::pattern_byte(1024));
        QCOMPARE(init_device(), 512);
        // CMD_INIT sets the due EEPROM page back to 0.
        QCOMPARE(cart.eeprom_page(), 0u);
    }

    void vanishingReaderStopsReads()
    {
        sim::SimulatedReader reader;
        CartridgeModel cart(reader);
        start(false);
        // The first read still succeeds; after that the reader is gone, so reads and init_device
        // return 0 and find_device fails.
        reader.disconnect_after(1);
        std::vector<uint8_t> buf(1024);
        QCOMPARE(cart_access().read(0x10000000, buf.data(), 1024), 1024);
        QCOMPARE(cart_access().read(0x10000400, buf.data(), 1024), 0);
        QCOMPARE(init_device(), 0);
        QVERIFY(!find_device());
    }
};

QTEST_GUILESS_MAIN(CartridgeModelTest)
#include "test_cartridge_model.moc"
