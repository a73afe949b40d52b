// The title table generated from data/n64-titles.csv and the header lookup
// detect_cart_info. Rows are named by their 0-based index in the data set.
#include "cartridge/cart_db.h"

#include <QtTest>

#include <array>
#include <cstring>
#include <vector>

namespace {

// make_header builds buffers of this size and the failing-lookup rows use it too, so
// detect_cart_info is always handed this many bytes here.
constexpr size_t HEADER_SIZE = 8192;  // what the Info action reads
// byteOrders expects the first 256 bytes to come back in big-endian order and every byte after
// them left exactly as delivered; this constant is the boundary between those two checks.
constexpr size_t NORMALISED = 256;
// Resolved from the test data folder. If it cannot be opened, read_data_set returns no records and
// tableMatchesDataSet fails on its size check, printing this path.
const char* const DATA_SET = TEST_DATA_DIR "/../../../data/n64-titles.csv";

// Keys of data-set rows.
struct Keys {
    // make_header writes this high byte first at offset 0x10.
    quint32 crc1;
    // Written the same way at offset 0x14.
    quint32 crc2;
};
constexpr Keys ZELDA_USA = {0xEC7011B7, 0x7616D72B};        // row 337, shared by row 804
constexpr Keys ZELDA_USA_REV2 = {0x693BA2AE, 0xB7F14E9F};   // row 843, serial NUS-CZLE-USA
constexpr Keys SNOWBOARDING_JU = {0x1FBAF161, 0x2C1C54F1};  // row 3, code NTEA, no serial
constexpr Keys PAPER_MARIO_USA = {0x65EEE53A, 0xED7D733C};  // row 489
// The tests expect no row to carry this pair, so any match on such a header must come from the
// game code.
constexpr Keys NO_ROW = {0x12345678, 0x9ABCDEF0};

// A big-endian (.z64) header: first word 80 37 12 40, CRC1 at 0x10, CRC2
// at 0x14, game code at 0x3B, a counting pattern everywhere else.
std::vector<uint8_t> make_header(Keys keys, const char* code)
{
    std::vector<uint8_t> h(HEADER_SIZE);
    // Consecutive bytes differ by 13, so the four bytes of any word are distinct and a swap inside
    // a word is visible. For example, bytes 0 to 3 would be 5, 18, 31 and 44 before the first word
    // is overwritten.
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = uint8_t(i * 13 + 5);
    const uint8_t first[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(h.data(), first, 4);
    for (int i = 0; i < 4; ++i) {
        // The shift 24 - 8 * i takes the high byte first. For ZELDA_USA_REV2, crc1 0x693BA2AE
        // lands as 69 3B A2 AE at 0x10 to 0x13.
        h[0x10 + i] = uint8_t(keys.crc1 >> (24 - 8 * i));
        h[0x14 + i] = uint8_t(keys.crc2 >> (24 - 8 * i));
    }
    // Copies four bytes and no terminator, so callers pass a four-character code. Offset 0x3B is
    // the last byte of the word at 0x38, so deliver splits the code across two words.
    std::memcpy(h.data() + 0x3B, code, 4);
    return h;
}

// The buffer as a reader delivering another byte order hands it over:
// delivered byte j of each word is big-endian byte order[j].
std::vector<uint8_t> deliver(const std::vector<uint8_t>& big_endian, const std::array<int, 4>& order)
{
    std::vector<uint8_t> out(big_endian.size());
    // Assumes the size is a multiple of 4, which HEADER_SIZE is. With order {1, 0, 3, 2}, out[w] =
    // big[w + 1] and out[w + 1] = big[w], so each 16-bit pair is swapped.
    for (size_t w = 0; w < out.size(); w += 4) {
        for (int j = 0; j < 4; ++j)
            out[w + j] = big_endian[w + order[j]];
    }
    return out;
}

// Sets every field to a non-default value so that a test can tell whether detect_cart_info wrote
// any of them.
CartridgeInfo marked_info()
{
    CartridgeInfo info;
    info.title = "untouched title";
    info.year = "1900";
    info.publisher = "untouched publisher";
    info.altName = "untouched alt";
    info.serial = "untouched serial";
    info.romSize = 111;
    info.ramSize = 222;
    info.ramType = 333;
    return info;
}

// Each field is compared on its own so a failure names that field. A failing QCOMPARE returns from
// this helper only, and the calling test carries on.
void compare_info(const CartridgeInfo& a, const CartridgeInfo& b)
{
    QCOMPARE(a.title, b.title);
    QCOMPARE(a.year, b.year);
    QCOMPARE(a.publisher, b.publisher);
    QCOMPARE(a.altName, b.altName);
    QCOMPARE(a.serial, b.serial);
    QCOMPARE(a.romSize, b.romSize);
    QCOMPARE(a.ramSize, b.ramSize);
    QCOMPARE(a.ramType, b.ramType);
}

// RFC 4180 records of the data set, written apart from the build's
// generator so that each checks the other.
QVector<QStringList> read_data_set()
{
    QFile file(DATA_SET);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QVector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // Quoted fields may hold commas, newlines and doubled quotes. For example, "A ""B"", C" yields
    // the field A "B", C.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes, a doubled quote adds one literal quote and skips the second.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            // Any other quote only toggles quoting and is never added to the field.
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            record << field;
            field.clear();
        } else if (!quoted && c == '\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else if (quoted || c != '\r') {
            field += c;
        }
    }
    // Keeps a last record that has no trailing newline; a file ending in a newline adds no empty
    // record.
    if (!record.isEmpty() || !field.isEmpty())
        records << (record << field);
    return records;
}

quint32 pack_code(const QString& code)
{
    quint32 value = 0;
    // The first character ends up in the high byte: "NO7P" gives 0x4E4F3750, and an empty code
    // gives 0.
    for (QChar c : code)
        value = (value << 8) | quint32(c.unicode());
    return value;
}

}  // namespace

// Qt Test runs each private slot as a test case; a slot ending in _data supplies the rows for the
// slot of the same name.
class TestCartDb : public QObject {
    Q_OBJECT

private slots:
    void tableMatchesDataSet();
    void packedGameCodes();
    void byteOrders_data();
    void byteOrders();
    void unknownByteOrderSearchedAsItStands();
    void crcPassBeatsGameCodePass();
    void gameCodePass_data();
    void gameCodePass();
    void sharedCrcPairFindsEarliestRow();
    void emptySerialFoundOnlyByCrc();
    void notFoundLeavesRecord_data();
    void notFoundLeavesRecord();
    void fillsEveryFieldFromRow();
};

void TestCartDb::tableMatchesDataSet()
{
    const QVector<QStringList> records = read_data_set();
    // Needs the header plus at least one row; an unreadable file gives an empty list.
    QVERIFY2(records.size() > 1, DATA_SET);
    // This column order fixes the indices f[0] to f[12] used below.
    QCOMPARE(records.front().join(','),
             QString("rom_size,crc1,crc2,rom_crc32,game_code,title,ram_type,ram_size,note,year,"
                     "publisher,alt_name,serial"));
    // One table entry per data row, in file order, so cartDb[i] is checked against record i + 1.
    QCOMPARE(size_t(records.size() - 1), cartDbCount);
    for (size_t i = 0; i < cartDbCount; ++i) {
        const QStringList& f = records[int(i) + 1];
        const CartDbEntry& row = cartDb[i];
        const QString where = QString("row %1").arg(i);
        QVERIFY2(f.size() == 13, qPrintable(where));
        QVERIFY2(row.rom_size == f[0].toInt(), qPrintable(where));
        // Parsed as hexadecimal; text that does not parse gives 0 and shows up as a mismatch.
        QVERIFY2(row.crc1 == f[1].toUInt(nullptr, 16), qPrintable(where));
        QVERIFY2(row.crc2 == f[2].toUInt(nullptr, 16), qPrintable(where));
        // The rom_crc32 column is checked against the field named reserved.
        QVERIFY2(row.reserved == f[3].toUInt(nullptr, 16), qPrintable(where));
        // A row with an empty code must hold 0, following pack_code.
        QVERIFY2(row.game_code == pack_code(f[4]), qPrintable(where));
        QVERIFY2(QString::fromUtf8(row.title) == f[5], qPrintable(where));
        QVERIFY2(row.ram_type == f[6].toInt(), qPrintable(where));
        QVERIFY2(row.ram_size == f[7].toInt(), qPrintable(where));
        QVERIFY2(QString::fromUtf8(row.note) == f[8], qPrintable(where));
        QVERIFY2(QString::fromUtf8(row.year) == f[9], qPrintable(where));
        QVERIFY2(QString::fromUtf8(row.publisher) == f[10], qPrintable(where));
        QVERIFY2(QString::fromUtf8(row.alt_name) == f[11], qPrintable(where));
        QVERIFY2(QString::fromUtf8(row.serial) == f[12], qPrintable(where));
    }
}

void TestCartDb::packedGameCodes()
{
    QCOMPARE(cartDb[0].game_code, 0x4E4F3750u);  // 'N' 'O' '7' 'P', first in the high byte
    QCOMPARE(cartDb[0].reserved, 0x002C3B2Au);   // the ROM's CRC-32, leading zeros kept
    QCOMPARE(cartDb[72].game_code, 0u);          // Bomberman 64 (Japan): no game code
    QCOMPARE(QString::fromUtf8(cartDb[120].title), QString("Command & Conquer (Europe) (En,Fr)"));
}

void TestCartDb::byteOrders_data()
{
    // firstWord is what the delivered buffer must start with; b0 to b3 are the order passed to
    // deliver.
    QTest::addColumn<QByteArray>("firstWord");
    QTest::addColumn<int>("b0");
    QTest::addColumn<int>("b1");
    QTest::addColumn<int>("b2");
    QTest::addColumn<int>("b3");

    QTest::newRow("big-endian") << QByteArray("\x80\x37\x12\x40", 4) << 0 << 1 << 2 << 3;
    QTest::newRow("16-bit pairs swapped") << QByteArray("\x37\x80\x40\x12", 4) << 1 << 0 << 3 << 2;
    QTest::newRow("halves swapped") << QByteArray("\x12\x40\x80\x37", 4) << 2 << 3 << 0 << 1;
    QTest::newRow("little-endian words") << QByteArray("\x40\x12\x37\x80", 4) << 3 << 2 << 1 << 0;
}

void TestCartDb::byteOrders()
{
    QFETCH(QByteArray, firstWord);
    QFETCH(int, b0);
    QFETCH(int, b1);
    QFETCH(int, b2);
    QFETCH(int, b3);

    const std::vector<uint8_t> big = make_header(ZELDA_USA_REV2, "CZLE");
    std::vector<uint8_t> header = deliver(big, {b0, b1, b2, b3});
    // Copied before the call because detect_cart_info is expected to rewrite header in place.
    const std::vector<uint8_t> delivered = header;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(header.data()), 4), firstWord);

    CartridgeInfo info;
    // On a match, the ROM size of the row is returned; this is 32 MiB here.
    QCOMPARE(detect_cart_info(header.data(), info), 33554432);
    QCOMPARE(info.title, QString("Legend of Zelda, The - Ocarina of Time (USA) (Rev 2)"));
    // The first NORMALISED bytes must now equal the big-endian original.
    QVERIFY(std::equal(header.begin(), header.begin() + NORMALISED, big.begin()));
    // Bytes past NORMALISED must be left as delivered.
    QVERIFY(std::equal(header.begin() + NORMALISED, header.end(), delivered.begin() + NORMALISED));
}

void TestCartDb::unknownByteOrderSearchedAsItStands()
{
    std::vector<uint8_t> header = make_header(ZELDA_USA_REV2, "CZLE");
    // The keys and code stay at their big-endian offsets, so the lookup must succeed on the buffer
    // as given without changing it.
    header[0] = 0x00;  // first word 00 37 12 40: no known order
    const std::vector<uint8_t> before = header;

    CartridgeInfo info;
    QCOMPARE(detect_cart_info(header.data(), info), 33554432);
    QCOMPARE(info.title, QString("Legend of Zelda, The - Ocarina of Time (USA) (Rev 2)"));
    QVERIFY(header == before);
}

void TestCartDb::crcPassBeatsGameCodePass()
{
    // Row 337 carries CZLE earlier, but the CRC pair names row 843.
    std::vector<uint8_t> header = make_header(ZELDA_USA_REV2, "CZLE");
    CartridgeInfo info;
    detect_cart_info(header.data(), info);
    QCOMPARE(info.title, QString("Legend of Zelda, The - Ocarina of Time (USA) (Rev 2)"));
}

void TestCartDb::gameCodePass_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("title");

    QTest::newRow("CZLE: earliest of rows 337, 842, 843")
        << QByteArray("CZLE") << QString("Legend of Zelda, The - Ocarina of Time (USA)");
    QTest::newRow("NK4J: earliest of rows 263, 822 to 824")
        << QByteArray("NK4J") << QString("Hoshi no Kirby 64 (Japan)");
    QTest::newRow("NWFE: serial of exactly eight characters (row 773)")
        << QByteArray("NWFE") << QString("Wheel of Fortune (USA)");
    QTest::newRow("case counts") << QByteArray("czle") << QString();
    QTest::newRow("code of no serial") << QByteArray("ZZZZ") << QString();
}

void TestCartDb::gameCodePass()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, title);

    // NO_ROW keys leave only the code to match. A nonzero size is expected exactly when a title
    // is, and rows with an empty title expect the title to stay empty.
    std::vector<uint8_t> header = make_header(NO_ROW, code.constData());
    CartridgeInfo info;
    const int size = detect_cart_info(header.data(), info);
    QCOMPARE(size != 0, !title.isEmpty());
    QCOMPARE(info.title, title);
}

void TestCartDb::sharedCrcPairFindsEarliestRow()
{
    // Rows 337 (USA) and 804 (Japan) share the pair; the code names neither.
    std::vector<uint8_t> header = make_header(ZELDA_USA, "CZLJ");
    CartridgeInfo info;
    detect_cart_info(header.data(), info);
    QCOMPARE(info.title, QString("Legend of Zelda, The - Ocarina of Time (USA)"));
    QCOMPARE(info.serial, QString("NUS-CZLE-USA"));
}

void TestCartDb::emptySerialFoundOnlyByCrc()
{
    std::vector<uint8_t> byCrc = make_header(SNOWBOARDING_JU, "NTEA");
    CartridgeInfo info;
    QCOMPARE(detect_cart_info(byCrc.data(), info), 16777216);
    QCOMPARE(info.title, QString("1080 Snowboarding (Japan, USA) (En,Ja)"));
    QCOMPARE(info.serial, QString());

    // Same code with an unknown pair: a row whose serial is empty is expected to be unreachable
    // through its game code.
    std::vector<uint8_t> byCode = make_header(NO_ROW, "NTEA");
    CartridgeInfo other;
    QCOMPARE(detect_cart_info(byCode.data(), other), 0);
}

void TestCartDb::notFoundLeavesRecord_data()
{
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("all zero") << QByteArray(HEADER_SIZE, '\0');
    QTest::newRow("all 0xFF") << QByteArray(HEADER_SIZE, char(0xFF));
    // Unknown pair and code, with everything else laid out as a valid big-endian header.
    const std::vector<uint8_t> unknown = make_header(NO_ROW, "ZZZZ");
    QTest::newRow("unknown keys")
        << QByteArray(reinterpret_cast<const char*>(unknown.data()), int(unknown.size()));
}

void TestCartDb::notFoundLeavesRecord()
{
    QFETCH(QByteArray, header);

    CartridgeInfo info = marked_info();
    QCOMPARE(detect_cart_info(reinterpret_cast<uint8_t*>(header.data()), info), 0);
    // A failed lookup must leave every field of the marked record as it was.
    compare_info(info, marked_info());

    // A default record must also stay empty after a miss.
    CartridgeInfo fresh;
    QCOMPARE(detect_cart_info(reinterpret_cast<uint8_t*>(header.data()), fresh), 0);
    QVERIFY(fresh.title.isEmpty() && fresh.serial.isEmpty() && fresh.altName.isEmpty());
}

void TestCartDb::fillsEveryFieldFromRow()
{
    std::vector<uint8_t> header = make_header(PAPER_MARIO_USA, "NMQE");
    // Starting from the marked values shows that each field is overwritten from the row rather
    // than kept.
    CartridgeInfo info = marked_info();
    QCOMPARE(detect_cart_info(header.data(), info), 41943040);

    CartridgeInfo expected;
    expected.title = "Paper Mario (USA)";
    expected.year = "2001";
    expected.publisher = "Nintendo";
    expected.altName = "Mario Story";
    expected.serial = "NUS-NMQE-USA";
    expected.romSize = 41943040;  // 320 Mbit
    expected.ramSize = 131072;
    expected.ramType = 2;         // FlashRAM
    // Every field is set in expected, so each one is compared.
    compare_info(info, expected);
}

// Runs without an application object; these tests only read files and compare values.
QTEST_APPLESS_MAIN(TestCartDb)
#include "test_cart_db.moc"
