// How a FamicomThread run ends when it is cancelled, when the reader fails
// or when the mapper script does not do its whole job: the last log lines,
// the result, the user's file and the cartridge save afterwards. Runs the
// shipped mapper script (or a small fixture) against the simulated reader's
// cartridge; Cancel and faults come from the reader's exchange hook (or the
// line that ends the script stage), so each row stops at the same point
// every time.
#include "famicom_test_support.h"

#include "cartridge_model.h"
#include "simulated_reader.h"

#include <QFile>
#include <QtTest>

#include <memory>

using sim::SimulatedReader;
using Exchange = sim::SimulatedReader::Exchange;

namespace {

const QString MAPPER_SCRIPT = QStringLiteral(TEST_DATA_DIR "/../../../mapper/n64.nut");
const QByteArray OLD_FILE("the user's earlier file");

QByteArray bytes_of(const std::vector<uint8_t>& v, size_t from = 0, size_t len = size_t(-1))
{
    len = std::min(len, v.size() - from);
    return QByteArray(reinterpret_cast<const char*>(v.data() + from), int(len));
}

QByteArray save_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 29 + 11) ^ (i >> 7));
    return bytes;
}

// "cancel data 2": Cancel at the second data window read; "cancel command
// 3": at the third command file; "cancel response 2": at the second
// response read; "fail command 3": that command file and every later one
// fail; "vanish data 3": the reader vanishes at the third data read, which
// fails. The exchange itself is still carried out (or fails) after the hook.
// "full command 2": from the second command file on, the drive is full and
// each file keeps only its first four blocks, which the reader takes.
// "cancel finish": Cancel when the script stage has ended, before the result
// is handled, as quitting at once may do.
struct Point {
    QString action;  // "cancel", "fail", "vanish" or "full"; empty: no fault
    Exchange kind = Exchange::CommandFile;
    int number = 0;
    bool afterScript = false;

    static Point parse(const QString& text)
    {
        Point point;
        const QStringList parts = text.split(' ', Qt::SkipEmptyParts);
        if (parts == QStringList{"cancel", "finish"}) {
            point.action = parts[0];
            point.afterScript = true;
            return point;
        }
        if (parts.size() != 3)
            return point;
        point.action = parts[0];
        point.kind = parts[1] == "data" ? Exchange::DataRead
            : parts[1] == "response"    ? Exchange::ResponseRead
                                        : Exchange::CommandFile;
        point.number = parts[2].toInt();
        return point;
    }
};

}  // namespace

class TestFamicomEnds : public QObject {
    Q_OBJECT

    std::unique_ptr<SimulatedReader> reader;
    std::unique_ptr<sim::CartridgeModel> cartridge;
    std::unique_ptr<FamicomThread> thread;
    std::unique_ptr<SignalRecord> record;

private slots:
    void init()
    {
        reader = std::make_unique<SimulatedReader>();
        cartridge = std::make_unique<sim::CartridgeModel>(*reader);
        thread = std::make_unique<FamicomThread>();
        record = std::make_unique<SignalRecord>();
        record->attach(*thread);
    }

    void cleanup()
    {
        record.reset();
        thread.reset();
        cartridge.reset();
        reader.reset();
    }

    void run_ends_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("ramType");
        QTest::addColumn<int>("size");        // ROM or save size
        QTest::addColumn<QByteArray>("script");  // empty: the shipped mapper script; "@name": a fixture file
        QTest::addColumn<QString>("point");   // see Point
        QTest::addColumn<QStringList>("lastLines");
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("file");    // afterwards: "old", "absent" or "new"
        QTest::addColumn<int>("savedBytes");  // save write: leading bytes of the SRAM or EEPROM from the file

        const int rom = 4 * 1024 * 1024;  // four 1 MiB reads of the mapper script
        const int sram = 32 * 1024;       // four 8 KB writes
        const int eeprom = 2048;          // four pages
        const QString noneRead = "0 of 262144 bytes read; the file was not written.";

        QTest::newRow("ROM dump: cancel during the second read")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << rom << QByteArray() << "cancel data 2"
            << QStringList{"Dump rom finish.", "Cancelled: 2097152 of 4194304 bytes read; the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("save dump: cancel during the second EEPROM page")
            << int(OP_DUMP_SAVE) << int(RAM_EEP) << eeprom << QByteArray() << "cancel response 2"
            << QStringList{"Dump save finish.", "Cancelled: 1024 of 2048 bytes read; the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("save write: cancel during the second SRAM write")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray() << "cancel command 3"
            << QStringList{"Write save finish.",
                           "Cancelled: the cartridge save is now incomplete (16384 of 32768 bytes written)."}
            << 0 << "old" << 16384;
        QTest::newRow("save write: cancel before the script")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray() << "cancel command 1"
            << QStringList{"Read 32768 Bytes", "Cancelled: no byte was written; the cartridge save is unchanged."}
            << 0 << "old" << 0;
        QTest::newRow("endless ROM dump: cancel")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << 262144 << QByteArray("@endless.nut") << "cancel data 1"
            << QStringList{"Dump rom finish.", "Cancelled: 1024 of 262144 bytes read; the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("endless save dump: cancel")
            << int(OP_DUMP_SAVE) << int(RAM_EEP) << eeprom << QByteArray("@endless.nut") << "cancel response 1"
            << QStringList{"Dump save finish.", "Cancelled: 512 of 2048 bytes read; the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("endless save write: cancel")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray("@endless.nut") << "cancel command 2"
            << QStringList{"Write save finish.",
                           "Cancelled: the cartridge save is now incomplete (8192 of 32768 bytes written)."}
            << 0 << "old" << 8192;
        QTest::newRow("a script that reads half the ROM")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << 262144
            << QByteArray("function cpu_dump(d, size, size2) { cpu_read(d, 0x10000000, size / 2); }") << ""
            << QStringList{"Dump rom finish.", "The script read only 131072 of 262144 bytes; the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("a script that writes half the save")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram
            << QByteArray("function save_write(d, size, type) { cpu_write(d, 0x08000000, size / 2); }") << ""
            << QStringList{"Write save finish.",
                           "The script wrote only 16384 of 32768 bytes: the cartridge save is now incomplete."}
            << 0 << "old" << 16384;
        // The second page's command is not taken: the response file still
        // holds the first page, which must not be saved as the second.
        QTest::newRow("EEPROM page command not sent")
            << int(OP_DUMP_SAVE) << int(RAM_EEP) << eeprom << QByteArray() << "fail command 3"
            << QStringList{"Dump save finish.", "512 of 2048 bytes read; the file was not written."} << 0 << "old"
            << -1;
        QTest::newRow("SRAM write command not taken")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray() << "fail command 3"
            << QStringList{"Write save finish.",
                           "The cartridge save is now incomplete (the write stopped at byte 8192 of 32768)."}
            << 0 << "old" << 8192;
        QTest::newRow("a script that keeps allocating")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << 262144
            << QByteArray("function cpu_dump(d, size, size2) {\n"
                          "    local keep = [];\n"
                          "    while (true) keep.append(array(65536, 0));\n"
                          "}")
            << "" << QStringList{"Dump rom finish.", "The mapper script ran out of memory and was stopped.", noneRead}
            << 0 << "old" << -1;
        QTest::newRow("a script that asks for too large an array")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << 262144
            << QByteArray("function cpu_dump(d, size, size2) { local a = array(0x7FFFFFFF); }") << ""
            << QStringList{"Dump rom finish.", "The mapper script ran out of memory and was stopped.", noneRead}
            << 0 << "old" << -1;
        // The lines count only the bytes the reader confirmed.
        QTest::newRow("ROM dump: the reader vanishes at the third read")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << rom << QByteArray() << "vanish data 3"
            << QStringList{"Dump rom finish.", "2097152 of 4194304 bytes read; the file was not written."} << 0
            << "old" << -1;
        QTest::newRow("a script that fails after reading half the ROM")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << 262144
            << QByteArray("function cpu_dump(d, size, size2) { cpu_read(d, 0x10000000, size / 2); throw \"stop\"; }")
            << "" << QStringList{"Dump rom finish.", "131072 of 262144 bytes read; the file was not written."} << 0
            << "old" << -1;
        QTest::newRow("ROM dump: cancel during the last read")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << rom << QByteArray() << "cancel data 4"
            << QStringList{"Dump rom finish.", "Cancelled: all 4194304 bytes were read, but the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("ROM dump: cancel after the script, before the file write")
            << int(OP_DUMP_ROM) << int(RAM_SRAM) << rom << QByteArray() << "cancel finish"
            << QStringList{"Dump rom finish.", "Cancelled: all 4194304 bytes were read, but the file was not written."}
            << 0 << "old" << -1;
        QTest::newRow("save write: the reader vanishes at the last SRAM write")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray() << "vanish command 5"
            << QStringList{"Write save finish.",
                           "The cartridge save is now incomplete (the write stopped at byte 24576 of 32768)."}
            << 0 << "old" << 24576;
        QTest::newRow("save write: the third EEPROM page not sent")
            << int(OP_WRITE_SAVE) << int(RAM_EEP) << eeprom << QByteArray() << "fail command 4"
            << QStringList{"Write save finish.",
                           "The cartridge save is now incomplete (the write stopped at byte 1024 of 2048)."}
            << 0 << "old" << 1024;
        // The reader took the four whole blocks of the cut file: 256 bytes.
        QTest::newRow("save write: the first SRAM write cut short by a full drive")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray() << "full command 2"
            << QStringList{"Write save finish.",
                           "The first write to the cartridge did not go through whole: the cartridge save may be "
                           "partly changed."}
            << 0 << "old" << 256;
        QTest::newRow("save write: cancel during the last SRAM write")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram << QByteArray() << "cancel command 5"
            << QStringList{"Write save finish.",
                           "Cancel came after the last byte: the whole save was written (32768 of 32768 bytes)."}
            << 1 << "old" << sram;
        QTest::newRow("save write: cancel during the last EEPROM page")
            << int(OP_WRITE_SAVE) << int(RAM_EEP) << eeprom << QByteArray() << "cancel command 5"
            << QStringList{"Write save finish.",
                           "Cancel came after the last byte: the whole save was written (2048 of 2048 bytes)."}
            << 1 << "old" << eeprom;
        QTest::newRow("a script that fails after writing the whole save")
            << int(OP_WRITE_SAVE) << int(RAM_SRAM) << sram
            << QByteArray("function save_write(d, size, type) { cpu_write(d, 0x08000000, size); throw \"stop\"; }")
            << "" << QStringList{"Write save finish.",
                                 "All 32768 bytes of the save were written, but the script then stopped on an error."}
            << 0 << "old" << sram;
        QTest::newRow("a code the run is not started with")
            << int(OP_WRITE_EEP) << int(RAM_EEP) << eeprom << QByteArray() << ""
            << QStringList{"Unknow operate!"} << 0 << "absent" << 0;
    }

    void run_ends()
    {
        QFETCH(int, operation);
        QFETCH(int, ramType);
        QFETCH(int, size);
        QFETCH(QByteArray, script);
        QFETCH(QString, point);
        QFETCH(QStringList, lastLines);
        QFETCH(int, err);
        QFETCH(QString, file);
        QFETCH(int, savedBytes);

        const bool rom = operation == OP_DUMP_ROM;
        const bool writes = operation == OP_WRITE_SAVE;
        if (rom)
            cartridge->rom() = sim::CartridgeModel::make_rom(size_t(size), 1, 2, "NABC", 5);
        if (ramType == RAM_EEP)
            cartridge->set_eeprom_size(size_t(size));
        thread->operation = operation;
        thread->ramType = ramType;
        thread->romSize = rom ? size : 0;
        thread->ramSize = rom ? 0 : size;
        thread->scriptName = script.isEmpty()    ? MAPPER_SCRIPT
            : script.startsWith('@') ? data_path(script.mid(1).constData())
                                     : write_script("ends.nut", script);
        thread->fileName = work_path(QStringLiteral("ends.bin"));
        QFile::remove(thread->fileName);
        const QByteArray save = save_bytes(size);
        QByteArray userFile;
        if (file != "absent") {
            userFile = writes ? save : OLD_FILE;
            QFile out(thread->fileName);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(userFile);
        }
        const std::vector<uint8_t>& saveMemory = ramType == RAM_EEP ? cartridge->eeprom() : cartridge->sram();
        const std::vector<uint8_t> saveBefore = saveMemory;

        const Point at = Point::parse(point);
        reader->on_exchange([&](Exchange kind, int number) {
            if (at.action.isEmpty() || at.afterScript || kind != at.kind || number != at.number)
                return;
            if (at.action == "cancel")
                thread->canceled();
            else if (at.action == "vanish")
                reader->disconnect_after(0);
            else if (at.action == "full")
                reader->limit_command_writes(4 * 512);
            else
                reader->fail_command_writes(true);
        });
        QObject::connect(thread.get(), &FamicomThread::log, [&](const QString& line) {
            if (at.afterScript && line.endsWith(" finish."))
                thread->canceled();
        });
        reader->clear_records();
        thread->run();

        const QString log = record->logs.join("|");
        QVERIFY2(record->logs.size() >= lastLines.size(), qPrintable(log));
        QCOMPARE(record->logs.mid(record->logs.size() - lastLines.size()), lastLines);
        QVERIFY2(record->ends_with(err), qPrintable(log));
        // A Cancel ends the script quietly: no error report in the log.
        if (point.startsWith("cancel"))
            QVERIFY2(!log.contains("AN ERROR HAS OCCURED"), qPrintable(log));
        if (file == "absent")
            QVERIFY(!QFile::exists(thread->fileName));
        else
            QCOMPARE(read_file(thread->fileName), userFile);
        if (operation == OP_WRITE_EEP)
            QVERIFY(reader->command_files().empty());  // the reader was not touched

        if (writes) {
            QCOMPARE(bytes_of(saveMemory, 0, size_t(savedBytes)), save.left(savedBytes));
            QCOMPARE(bytes_of(saveMemory, size_t(savedBytes)), bytes_of(saveBefore, size_t(savedBytes)));
        }
    }
};

QTEST_GUILESS_MAIN(TestFamicomEnds)
#include "test_famicom_ends.moc"
