// calc_crc32 against the published CRC-32/ISO-HDLC values.
#include "cartridge/crc32.h"

#include <QtTest>

// Slots compare calc_crc32 and crc32_table with fixed published values, and calc_crc32 also with
// the table-free bitwise_crc32 below.
class TestCrc32 : public QObject {
    Q_OBJECT

private slots:
    void knownValues_data();
    void knownValues();
    void tableEntries();
    void emptyInputIsZero();
    void lengthLimitsTheBytesRead();
    void everyLengthAndAlignmentMatchesBitwise();
};

namespace {

// The CRC computed bit by bit, independent of any table.
uint32_t bitwise_crc32(const uint8_t* data, size_t len)
{
    // Starting from all ones and inverting at the end gives the ISO-HDLC form; with no bytes the
    // loop is skipped and ~0xFFFFFFFF is 0, the value emptyInputIsZero expects.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        // Bits go least significant first: each step shifts right and XORs in 0xEDB88320 only when
        // the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

}  // namespace

void TestCrc32::knownValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");

    QTest::newRow("check value") << QByteArray("123456789") << quint32(0xCBF43926);
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << quint32(0xD202EF8D);
    QTest::newRow("quick brown fox")
        << QByteArray("The quick brown fox jumps over the lazy dog") << quint32(0x414FA339);
    QTest::newRow("1 KB of 0xFF") << QByteArray(1024, char(0xFF)) << quint32(0xB83AFFF4);
}

void TestCrc32::knownValues()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    QCOMPARE(calc_crc32(bytes, uint32_t(data.size())), crc);
}

void TestCrc32::tableEntries()
{
    const auto& table = crc32_table();
    QCOMPARE(table[0], 0x00000000u);
    QCOMPARE(table[1], 0x77073096u);
    // Entry 0x80 has one set bit that reaches bit 0 after seven shifts, so only the eighth shift
    // XORs in the polynomial, leaving exactly 0xEDB88320.
    QCOMPARE(table[128], 0xEDB88320u);
    QCOMPARE(table[255], 0x2D02EF8Du);
}

void TestCrc32::emptyInputIsZero()
{
    // With a zero length no byte may be read, so even a null pointer must give the empty CRC.
    QCOMPARE(calc_crc32(nullptr, 0), 0u);
    const uint8_t byte = 0x42;
    QCOMPARE(calc_crc32(&byte, 0), 0u);
}

void TestCrc32::lengthLimitsTheBytesRead()
{
    const QByteArray data("123456789XYZ");
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    // The buffer holds three more bytes; only the first 9 may count, so the result must equal the
    // check value of "123456789".
    QCOMPARE(calc_crc32(bytes, 9), 0xCBF43926u);
}

// Lengths around the 8-byte steps, from every start alignment.
void TestCrc32::everyLengthAndAlignmentMatchesBitwise()
{
    uint8_t data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = uint8_t(i * 37 + 11);
    // Offsets 0 to 7 change the pointer alignment, and lengths up to 40 give several full 8-byte
    // steps plus every remainder; 7 + 40 = 47 keeps all reads inside the 64-byte array.
    for (int start = 0; start < 8; ++start)
        for (uint32_t len = 0; len <= 40; ++len)
            QCOMPARE(calc_crc32(data + start, len), bitwise_crc32(data + start, len));
}

QTEST_APPLESS_MAIN(TestCrc32)
#include "test_crc32.moc"
