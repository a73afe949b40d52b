// The firmware image built into the program and its per-bank checksum tables.
#include "bootloader_model.h"
#include "device/device.h"
#include "firmware/bootloader.h"
#include "firmware/image.h"

#include <QtTest>

#include <cstring>

using sim::BootloaderModel;

class TestFirmwareImage : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void labelNamesBoardAndVersion();
    void checksumTablesBelongToTheImage_data();
    void checksumTablesBelongToTheImage();
    void generatedImageIsForTheTestBoard();
};

void TestFirmwareImage::layout()
{
    QCOMPARE(FW_BASE_ADDR, 0x08004000u);
    QCOMPARE(FW_BANK_COUNT, 30);
    QCOMPARE(FW_BANK_SIZE, 1024u);
    QCOMPARE(sizeof fw_image, size_t(30720));
    QCOMPARE(FW_BASE_ADDR + FW_BANK_SIZE * 29, 0x0800B400u);
}

void TestFirmwareImage::labelNamesBoardAndVersion()
{
    QVERIFY(std::strlen(fw_image_label) >= 13);
    QVERIFY(std::atoi(fw_image_label + 12) > 0);
}

void TestFirmwareImage::checksumTablesBelongToTheImage_data()
{
    QTest::addColumn<int>("bank");
    for (int bank = 0; bank < FW_BANK_COUNT; ++bank)
        QTest::addRow("bank %d", bank) << bank;
}

// The tables hold what the bootloader reports once a bank holds its part of
// the image, computed here with the simulated bootloader's own functions.
void TestFirmwareImage::checksumTablesBelongToTheImage()
{
    QFETCH(int, bank);
    const uint8_t* data = fw_image + FW_BANK_SIZE * bank;

    QCOMPARE(bank_crc16[bank], BootloaderModel::crc16_xmodem(data, FW_BANK_SIZE));
    QCOMPARE(bank_crc16[bank], crc16_xmodem(data, FW_BANK_SIZE));
    QCOMPARE(bank_crc32[bank], BootloaderModel::crc32_iso_hdlc(data, FW_BANK_SIZE));
}

// The generated image names a board no real reader has, and none of its
// banks reads as erased, so every bank takes a real write in the tests.
void TestFirmwareImage::generatedImageIsForTheTestBoard()
{
#ifndef N64_GENERATED_TEST_IMAGE
    QSKIP("built with a genuine firmware image");
#endif
    QCOMPARE(QByteArray(fw_image_label), QByteArray("N64_SIM01_FW320"));
    QVERIFY(QByteArray(fw_image_label).left(13) != QByteArray("N64_KTB03_FW320").left(13));
    for (int bank = 0; bank < FW_BANK_COUNT; ++bank) {
        QVERIFY(bank_crc16[bank] != ERASED_CRC16);
        QVERIFY(bank_crc32[bank] != ERASED_CRC32);
    }
}

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "test_firmware_image.moc"
