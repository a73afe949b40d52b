// The shipped mapper script end to end: FamicomThread, the engine, the
// natives and the device link against the simulated reader's cartridge, on
// firmware 320 and on legacy firmware.
#include "famicom_test_support.h"

#include "cartridge/crc32.h"
#include "cartridge_model.h"
#include "simulated_reader.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The path climbs three levels from TEST_DATA_DIR to the shipped mapper script, so every row here
// runs that one script and any change to it shows up across all of them.
const QString MAPPER_SCRIPT = QStringLiteral(TEST_DATA_DIR "/../../../mapper/n64.nut");

// Copies the vector's bytes into a QByteArray so that cartridge memory can be compared directly
// with file contents; the length is cast to int for the QByteArray constructor.
QByteArray bytes_of(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// Gives deterministic pseudo-random contents: the same size and seed always give the same bytes,
// so a test can fill the cartridge or a save file and compare against that same array later.
QByteArray random_bytes(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Only the top byte of each 32-bit state is kept, because the low bits of a linear
        // congruential generator repeat with short periods.
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

}  // namespace

// Each test builds a fresh simulated reader and FamicomThread, attaches a cartridge for one
// firmware, calls run synchronously, then checks the output file, the cartridge memory and the
// recorded signals.
class TestMapperScript : public QObject {
    Q_OBJECT

    std::unique_ptr<sim::SimulatedReader> reader;
    // Created in each test rather than in init, because the legacy flag comes from the data row.
    std::unique_ptr<sim::CartridgeModel> cartridge;
    std::unique_ptr<FamicomThread> thread;
    std::unique_ptr<SignalRecord> record;

    // The cartridge is built on the reader, so init must already have created the reader.
    void attach_cartridge(bool legacy)
    {
        cartridge = std::make_unique<sim::CartridgeModel>(*reader, legacy);
    }

    // Sets the fields that FamicomThread::run reads, then deletes any output left by an earlier
    // run so that a stale file cannot satisfy a comparison.
    void setup(int operation, int romSize, int ramType, int ramSize, const QString& file)
    {
        thread->operation = operation;
        thread->scriptName = MAPPER_SCRIPT;
        thread->romSize = romSize;
        thread->ramType = ramType;
        thread->ramSize = ramSize;
        thread->fileName = work_path(file);
        QFile::remove(thread->fileName);
    }

    // Writes to thread->fileName, so it must come after setup, which sets that name and removes
    // the old file.
    void write_save(const QByteArray& bytes)
    {
        QFile file(thread->fileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Adds two rows per case, legacy false for firmware 320 and legacy true for legacy firmware,
    // so every case runs on both.
    static void firmware_rows(const char* name, int size)
    {
        QTest::newRow(qPrintable(QStringLiteral("%1 fw320").arg(name))) << false << size;
        QTest::newRow(qPrintable(QStringLiteral("%1 legacy").arg(name))) << true << size;
    }

private slots:
    void init()
    {
        reader = std::make_unique<sim::SimulatedReader>();
        thread = std::make_unique<FamicomThread>();
        record = std::make_unique<SignalRecord>();
        record->attach(*thread);
    }

    // Tears down in dependency order: the record before the thread it listens to, and the
    // cartridge before the reader it was built on.
    void cleanup()
    {
        record.reset();
        thread.reset();
        cartridge.reset();
        reader.reset();
    }

    void rom_dump_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("size");
        firmware_rows("2 Mbit", 256 * 1024);
        firmware_rows("64 Mbit", 8 * 1024 * 1024);
    }
    void rom_dump()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        cartridge->rom() = sim::CartridgeModel::make_rom(size, 0x635A2BFF, 0x8B022326, "NSME", 7);
        setup(OP_DUMP_ROM, size, RAM_SRAM, 0, "mapper-rom.n64");
        // run is called directly on the test thread, so every signal has been recorded by the time
        // it returns.
        thread->run();
        const QByteArray rom = bytes_of(cartridge->rom());
        const QByteArray file = read_file(thread->fileName);
        QCOMPARE(file.size(), rom.size());
        QVERIFY(file == rom);
        QCOMPARE(file.left(4), QByteArray("\x80\x37\x12\x40", 4));  // big-endian order
        const uint32_t crc = calc_crc32(cartridge->rom().data(), uint32_t(size));
        // The CRC appears in lowercase hex with no leading zeros, as QString::number(crc, 16)
        // formats it.
        QCOMPARE(record->logs, (QStringList{"Start dump rom...", "Dump rom finish.",
                                            "Save file success." + thread->fileName,
                                            "File CRC: 0x" + QString::number(crc, 16)}));
        // The failure message joins all the log lines so that a failing row shows the whole run.
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        // Progress holds (done, total) pairs; the entry just before the last must show the whole
        // ROM read.
        QCOMPARE(record->progress.at(record->progress.size() - 2), std::make_pair(size, size));
    }

    void sram_dump_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("size");
        firmware_rows("32 KB", 32 * 1024);
    }
    void sram_dump()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        const QByteArray sram = random_bytes(size, 11);
        cartridge->sram().assign(sram.begin(), sram.end());
        setup(OP_DUMP_SAVE, 0, RAM_SRAM, size, "mapper-sram.sav");
        thread->run();
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        QVERIFY(read_file(thread->fileName) == sram);
        QCOMPARE(thread->operation, int(OP_DUMP_SAVE));
        // setup passed 0 as romSize; after a save dump the thread is expected to hold the save
        // size there.
        QCOMPARE(thread->romSize, size);
        QCOMPARE(record->progress.front(), std::make_pair(size, size));  // cpu_read's maximum: the save size
    }

    void sram_write_data() { sram_dump_data(); }
    void sram_write()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        setup(OP_WRITE_SAVE, 0, RAM_SRAM, size, "mapper-sram-in.sav");
        const QByteArray save = random_bytes(size, 12);
        write_save(save);
        thread->run();
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        // The first log line reports how many bytes were read back from the save file on disk.
        QCOMPARE(record->logs.first(), QStringLiteral("Read %1 Bytes").arg(size));
        QVERIFY(bytes_of(cartridge->sram()) == save);
    }

    void eeprom_dump_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("size");
        firmware_rows("512", 512);
        firmware_rows("2048", 2048);
    }
    void eeprom_dump()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        // Unlike eeprom_dump_beyond_the_chip, the chip here is exactly the save size, so the dump
        // ends where the chip ends.
        cartridge->set_eeprom_size(size_t(size));
        const QByteArray eeprom = random_bytes(size, 13);
        cartridge->eeprom().assign(eeprom.begin(), eeprom.end());
        setup(OP_DUMP_SAVE, 0, RAM_EEP, size, "mapper-eep.sav");
        thread->run();
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        QVERIFY(read_file(thread->fileName) == eeprom);
    }

    // A save size past the EEPROM: its pages in order, then erased bytes,
    // never an earlier page again.
    void eeprom_dump_beyond_the_chip_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("size");
        firmware_rows("8 K from 2048", 8192);
        firmware_rows("32 K from 2048", 32768);
    }
    void eeprom_dump_beyond_the_chip()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        const QByteArray eeprom = random_bytes(2048, 15);
        cartridge->eeprom().assign(eeprom.begin(), eeprom.end());
        setup(OP_DUMP_SAVE, 0, RAM_EEP, size, "mapper-eep-beyond.sav");
        thread->run();
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        // The run switches the generic save dump to the EEPROM dump operation.
        QCOMPARE(thread->operation, int(OP_DUMP_EEP));
        const QByteArray file = read_file(thread->fileName);
        QCOMPARE(file.size(), size);
        QVERIFY(file.left(2048) == eeprom);
        // For the 8192 row, bytes 0 to 2047 are the chip's pages and the remaining 6144 are 0xFF.
        QVERIFY(file.mid(2048) == QByteArray(size - 2048, char(0xFF)));
    }

    void eeprom_write_data() { eeprom_dump_data(); }
    void eeprom_write()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        cartridge->set_eeprom_size(size_t(size));
        setup(OP_WRITE_SAVE, 0, RAM_EEP, size, "mapper-eep-in.sav");
        const QByteArray save = random_bytes(size, 14);
        write_save(save);
        thread->run();
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        QVERIFY(bytes_of(cartridge->eeprom()) == save);
        // position must end at size, which shows that every byte of the save was used.
        QCOMPARE(thread->position, size);
    }

    void flash_save_is_refused()
    {
        attach_cartridge(false);
        setup(OP_DUMP_SAVE, 0, RAM_FRAM, 131072, "mapper-fram.sav");
        thread->run();
        // The run switches the save dump to the FRAM operation and then fails; setup removed any
        // old file, so the exists check shows that nothing was written.
        QCOMPARE(thread->operation, int(OP_DUMP_FRAM));
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
        QVERIFY(!QFile::exists(thread->fileName));
    }

    void reader_unplugged_mid_dump_keeps_previous_file_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("size");
        firmware_rows("64 Mbit", 8 * 1024 * 1024);
    }
    void reader_unplugged_mid_dump_keeps_previous_file()
    {
        QFETCH(bool, legacy);
        QFETCH(int, size);
        attach_cartridge(legacy);
        cartridge->rom() = sim::CartridgeModel::make_rom(size, 1, 2, "NABC", 3);
        setup(OP_DUMP_ROM, size, RAM_SRAM, 0, "mapper-previous.n64");
        // Any file contents that survive the failed run must equal these bytes.
        const QByteArray previous("the user's earlier dump");
        write_save(previous);
        // CMD_INIT, the window command, then a few of the eight reads.
        reader->disconnect_after(5);
        thread->run();
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
        QVERIFY(record->logs.join("").contains(QLatin1String("read error")));
        // Two of the eight 1 MiB reads went through before the reader vanished.
        QCOMPARE(record->logs.mid(record->logs.size() - 2),
                 (QStringList{"Dump rom finish.", "2097152 of 8388608 bytes read; the file was not written."}));
        // A failed dump leaves the earlier file as it was instead of truncating or partly
        // overwriting it.
        QCOMPARE(read_file(thread->fileName), previous);
    }
};

// QTEST_GUILESS_MAIN builds a main that needs no GUI application object.
QTEST_GUILESS_MAIN(TestMapperScript)
#include "test_mapper_script.moc"
