// FamicomThread runs against the simulated reader with fixture scripts and a
// data window of the test's own: detection, initialisation, the save file,
// the derived save codes, the result file and the signals of every run.
#include "famicom_test_support.h"

#include "cartridge/crc32.h"
#include "device/device.h"
#include "simulated_reader.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// The data window answers bytes of this image at their offset, 0xFF beyond.
struct WindowImage {
    // Tests replace these bytes after init (a 9-byte check input, a searched 512-byte save, a
    // 65536-byte pattern) to choose what a dump sees.
    QByteArray bytes;
    // Example: with 9 bytes, offset 8 and len 4 give the ninth byte, then 0xFF, 0xFF, 0xFF; the
    // return is always len, so a read from this window is never short by itself.
    size_t read(uint32_t offset, uint8_t* buf, size_t len) const
    {
        for (size_t i = 0; i < len; ++i) {
            const size_t at = offset + i;
            buf[i] = at < size_t(bytes.size()) ? uint8_t(bytes[int(at)]) : 0xFF;
        }
        return len;
    }
};

// Byte i is (i * 13 + salt) XOR (i >> 8), cut to 8 bits: the i >> 8 term changes the values every
// 256 bytes so blocks do not repeat, and a different salt gives each test its own image.
QByteArray pattern(int size, int salt)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + salt) ^ (i >> 8));
    return bytes;
}

// On failure QVERIFY and QCOMPARE return from this helper only, so the calling test records the
// failure but carries on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Every byte must be written, or a save-size row would test a shorter file than it names.
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

}  // namespace

// init builds a fresh reader, thread and recorder for every slot and setup fills the thread's
// inputs; most slots then call run() directly on the test thread, so lambdas connected to log are
// called during run().
class TestFamicomThread : public QObject {
    Q_OBJECT

    std::unique_ptr<sim::SimulatedReader> reader;
    // The tests set FamicomThread's inputs (operation, sizes, paths) as fields before a run and
    // read its buffer, position and derived codes afterwards.
    std::unique_ptr<FamicomThread> thread;
    std::unique_ptr<SignalRecord> record;
    // Held by value in the test object: init's window lambda captures this, so assigning
    // window.bytes later in a slot changes what the reader serves.
    WindowImage window;

    // The script name is resolved in the fixture data directory and the output file in the work
    // directory; slots that pass an empty script set scriptName again afterwards.
    void setup(int operation, const char* script, int romSize, int ramType, int ramSize, const QString& file)
    {
        thread->operation = operation;
        thread->scriptName = data_path(script);
        thread->romSize = romSize;
        thread->ramType = ramType;
        thread->ramSize = ramSize;
        thread->fileName = work_path(file);
    }

private slots:
    void init()
    {
        reader = std::make_unique<sim::SimulatedReader>();
        // The window hook is installed before the thread exists, so every run's data reads go
        // through it.
        reader->set_data_window([this](uint32_t offset, uint8_t* buf, size_t len) {
            return window.read(offset, buf, len);
        });
        // 8192 bytes cover the largest dump that uses this default image without a tail of 0xFF.
        window.bytes = pattern(8192, 1);
        thread = std::make_unique<FamicomThread>();
        record = std::make_unique<SignalRecord>();
        // Attached before any run so the first log and progress signal are recorded.
        record->attach(*thread);
    }

    // Objects go away in the reverse order of init: the recorder before the thread it listens to,
    // the reader last.
    void cleanup()
    {
        record.reset();
        thread.reset();
        reader.reset();
    }

    // Without the reader's drive the run stops at detection: one log, a closing progress of 1/1
    // and error 0.
    void no_reader()
    {
        reader->set_drive_present(false);
        setup(OP_DUMP_ROM, "dump_all.nut", 4096, RAM_SRAM, 0, "no-reader.n64");
        thread->run();
        QCOMPARE(record->logs, QStringList{"Can not found device."});
        QCOMPARE(record->events, (QStringList{"log", "progress 1/1", "error 0"}));
        QVERIFY(reader->command_files().empty());  // init_device was not called
        // No transfer buffer was allocated, so the field is still null.
        QVERIFY(thread->buffer == nullptr);
    }

    void init_failure()
    {
        // The drive is found but every command write fails, so initialisation fails and the run
        // ends with the same three events as a missing reader.
        reader->fail_command_writes(true);
        setup(OP_DUMP_ROM, "dump_all.nut", 4096, RAM_SRAM, 0, "init-failure.n64");
        thread->run();
        QCOMPARE(record->logs, QStringList{"Initialize device error."});
        QCOMPARE(record->events, (QStringList{"log", "progress 1/1", "error 0"}));
    }

    // The program's usual line, then the one that says why the reader cannot be used.
    void reader_cannot_be_used_data()
    {
        QTest::addColumn<bool>("hidDenied");  // else the drive is not writable by this user
        QTest::addColumn<QStringList>("logs");
        QTest::newRow("HID device denied, no drive")
            << true
            << QStringList{"Can not found device.",
                           "The reader is plugged in, but this user may not open its HID device sim-reader/hidraw0 "
                           "(permission denied). The udev rule 70-n64-reader.rules gives access: the installed "
                           "program has it in /usr/lib/udev/rules.d. Reload the udev rules and plug the reader in "
                           "again, as the README's section \"Linux: reader access\" shows."};
        QTest::newRow("drive not writable")
            << false
            << QStringList{"Initialize device error.",
                           "The reader's drive /run/sim-reader/ is not writable by this user, so no command can be "
                           "sent to the reader."};
    }

    void reader_cannot_be_used()
    {
        QFETCH(bool, hidDenied);
        QFETCH(QStringList, logs);
        // Denied HID access with no drive makes detection fail; a drive without write permission
        // passes detection and fails initialisation, as the first log line of each row shows.
        if (hidDenied) {
            reader->set_hid_present(true);
            reader->deny_hid_access(true);
            reader->set_drive_present(false);
        } else {
            reader->set_drive_write_access(platform::WriteAccess::NotPermitted);
        }
        setup(OP_DUMP_ROM, "dump_all.nut", 4096, RAM_SRAM, 0, "unusable-reader.n64");
        thread->run();
        QCOMPARE(record->logs, logs);
        // The explanatory line is a second log before the usual progress 1/1 and error 0.
        QCOMPARE(record->events, (QStringList{"log", "log", "progress 1/1", "error 0"}));
    }

    void save_file_not_usable_data()
    {
        QTest::addColumn<int>("fileBytes");  // -1: no file
        QTest::addColumn<int>("ramType");
        QTest::addColumn<int>("ramSize");
        // Any file shorter than ramSize is refused, down to 32767 of 32768 bytes and 511 of a
        // 512-byte EEPROM.
        QTest::newRow("missing") << -1 << int(RAM_SRAM) << 32768;
        QTest::newRow("empty") << 0 << int(RAM_SRAM) << 32768;
        QTest::newRow("one byte short") << 32767 << int(RAM_SRAM) << 32768;
        QTest::newRow("eeprom short") << 511 << int(RAM_EEP) << 512;
    }
    void save_file_not_usable()
    {
        QFETCH(int, fileBytes);
        QFETCH(int, ramType);
        QFETCH(int, ramSize);
        setup(OP_WRITE_SAVE, "dump_all.nut", 0, ramType, ramSize, "short.sav");
        // Removed first so the "missing" row cannot pick up a file left by an earlier row.
        QFile::remove(thread->fileName);
        if (fileBytes >= 0)
            write_file(thread->fileName, pattern(fileBytes, 2));
        // Cleared so blocks() holds only this run's exchanges.
        reader->clear_records();
        thread->run();
        QCOMPARE(record->logs, QStringList{"Read File error."});
        QCOMPARE(record->events, (QStringList{"log", "progress 1/1", "error 0"}));
        QCOMPARE(reader->blocks().size(), size_t(1));  // CMD_INIT only: the script never ran
        // The run ended before a buffer was allocated.
        QVERIFY(thread->buffer == nullptr);
    }

    // A 600-byte file for a 512-byte save: only the first 512 bytes may reach the reader.
    void longer_save_file_is_cut_to_the_save_size()
    {
        setup(OP_WRITE_SAVE, "dump_all.nut", 0, RAM_SRAM, 512, "long.sav");
        const QByteArray save = pattern(600, 3);
        write_file(thread->fileName, save);
        reader->clear_records();
        thread->run();
        QCOMPARE(record->logs, (QStringList{"Read 512 Bytes", "script loaded", "Start write save...",
                                            "save_write 512 0", "Write save finish."}));
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        QByteArray sent;
        // Each CMD_WRITE block carries 64 save bytes from its byte 9; concatenated in order they
        // must rebuild the first 512 bytes, so 8 blocks and none of the 88 extra file bytes.
        for (const auto& block : reader->blocks())
            if (block.command == cmd::CMD_WRITE)
                sent += QByteArray(reinterpret_cast<const char*>(block.bytes.data()) + 9, 64);
        QCOMPARE(sent, save.left(512));
        // For save operations romSize takes the save size, and position ends at that same 512.
        QCOMPARE(thread->romSize, 512);
        QCOMPARE(thread->position, 512);
    }

    void save_codes_data()
    {
        // derived is the code run() leaves in operation: SRAM rows keep the generic codes, EEPROM
        // picks a code by 512 or 2048 bytes, FRAM has its own pair, and a ROM dump keeps its code
        // even with RAM_EEP.
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("ramType");
        QTest::addColumn<int>("ramSize");
        QTest::addColumn<int>("derived");
        QTest::newRow("sram dump") << int(OP_DUMP_SAVE) << int(RAM_SRAM) << 32768 << int(OP_DUMP_SAVE);
        QTest::newRow("sram write") << int(OP_WRITE_SAVE) << int(RAM_SRAM) << 32768 << int(OP_WRITE_SAVE);
        QTest::newRow("eep 512 dump") << int(OP_DUMP_SAVE) << int(RAM_EEP) << 512 << int(OP_DUMP_EEP_512);
        QTest::newRow("eep 2048 dump") << int(OP_DUMP_SAVE) << int(RAM_EEP) << 2048 << int(OP_DUMP_EEP);
        QTest::newRow("eep 512 write") << int(OP_WRITE_SAVE) << int(RAM_EEP) << 512 << int(OP_WRITE_EEP_512);
        QTest::newRow("eep 2048 write") << int(OP_WRITE_SAVE) << int(RAM_EEP) << 2048 << int(OP_WRITE_EEP);
        QTest::newRow("fram dump") << int(OP_DUMP_SAVE) << int(RAM_FRAM) << 131072 << int(OP_DUMP_FRAM);
        QTest::newRow("fram write") << int(OP_WRITE_SAVE) << int(RAM_FRAM) << 131072 << int(OP_WRITE_FRAM);
        QTest::newRow("rom keeps 0") << int(OP_DUMP_ROM) << int(RAM_EEP) << 512 << int(OP_DUMP_ROM);
    }
    void save_codes()
    {
        QFETCH(int, operation);
        QFETCH(int, ramType);
        QFETCH(int, ramSize);
        QFETCH(int, derived);
        setup(operation, "no_functions.nut", 4096, ramType, ramSize, "codes.sav");
        // Write rows need a save file of at least ramSize bytes to pass the file check; it is
        // written for every row.
        write_file(thread->fileName, pattern(ramSize, 4));
        thread->run();
        QCOMPARE(thread->operation, derived);
        // romSize becomes ramSize for every save row, while the ROM row keeps its 4096.
        QCOMPARE(thread->romSize, operation == OP_DUMP_ROM ? 4096 : ramSize);
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));  // the fixture has no operation function
    }

    void dump_writes_file_and_crc()
    {
        setup(OP_DUMP_ROM, "dump_all.nut", 4096, RAM_SRAM, 0, "rom.n64");
        // Removed so the comparison below reads only what this run wrote.
        QFile::remove(thread->fileName);
        thread->run();
        const QByteArray file = read_file(thread->fileName);
        // The dump is the first 4096 bytes of the 8192-byte window.
        QCOMPARE(file, window.bytes.left(4096));
        // The CRC is taken over the file as read back, so the log line is checked against the
        // bytes actually stored.
        const uint32_t crc = calc_crc32(reinterpret_cast<const uint8_t*>(file.constData()), 4096);
        QCOMPARE(record->logs, (QStringList{"script loaded", "Start dump rom...", "Dump rom finish.",
                                            "Save file success." + thread->fileName,
                                            "File CRC: 0x" + QString::number(crc, 16)}));
        // The last six events: the final data progress, the finish, file and CRC logs, then the
        // closing progress 1/1 and error 1 for success.
        QCOMPARE(record->events.mid(record->events.size() - 6),
                 (QStringList{"progress 4096/4096", "log", "log", "log", "progress 1/1", "error 1"}));
        // The buffer is released by the time run() returns.
        QVERIFY(thread->buffer == nullptr);
    }

    void crc_line_golden()
    {
        // ramSize 9 makes the dump read exactly these bytes, so the CRC line must be the check
        // value, in lower case.
        window.bytes = "123456789";  // the CRC-32/ISO-HDLC check input
        setup(OP_DUMP_SAVE, "dump_all.nut", 0, RAM_SRAM, 9, "check.sav");
        thread->run();
        QCOMPARE(record->logs.last(), QStringLiteral("File CRC: 0xcbf43926"));
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
    }

    void crc_line_without_leading_zeros()
    {
        // A small save whose CRC has two leading zero digits and a letter.
        QByteArray save = pattern(512, 5);
        // A counter n goes into the first four bytes until the CRC is below 0x01000000, so at most
        // six hex digits, and those digits include a letter.
        uint32_t crc = 0;
        for (uint32_t n = 0;; ++n) {
            std::memcpy(save.data(), &n, sizeof n);
            crc = calc_crc32(reinterpret_cast<const uint8_t*>(save.constData()), 512);
            if (crc < 0x01000000u && QString::number(crc, 16).contains(QRegularExpression("[a-f]")))
                break;
        }
        window.bytes = save;
        setup(OP_DUMP_SAVE, "dump_all.nut", 0, RAM_SRAM, 512, "crc.sav");
        thread->run();
        const QString line = record->logs.last();
        // The line must drop leading zeros: one to six digits after 0x, the first from 1 to f;
        // mid(12) skips "File CRC: 0x" to parse them back.
        QVERIFY2(QRegularExpression("^File CRC: 0x[1-9a-f][0-9a-f]{0,5}$").match(line).hasMatch(), qPrintable(line));
        QCOMPARE(line.mid(12).toUInt(nullptr, 16), crc);
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
    }

    // The end line says how much was read; a script that does not load is
    // named with the cause.
    void script_stage_failure_writes_no_file_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("logs");  // exact lines; "*" matches any engine report, %1 the script's path
        const QString notLoaded = "The mapper script %1 could not be loaded: ";
        // The end line for a 4096-byte ROM of which nothing was read.
        const QString noneRead = "0 of 4096 bytes read; the file was not written.";
        // Code 1 is not one run() accepts, so the run ends with this single line and loads no
        // script.
        QTest::newRow("unknown code") << 1 << "dump_all.nut" << QStringList{"Unknow operate!"};
        QTest::newRow("missing file") << int(OP_DUMP_ROM) << "missing.nut"
                                      << QStringList{"dump core script error\n",
                                                     notLoaded + "cannot open the file", noneRead};
        QTest::newRow("compile error") << int(OP_DUMP_ROM) << "compile_error.nut"
                                       << QStringList{"*", "dump core script error\n",
                                                      notLoaded + "newline in a constant", noneRead};
        // A script that loads but lacks the operation's function still logs start and finish, then
        // reads nothing of the 512-byte save.
        QTest::newRow("missing function") << int(OP_DUMP_SAVE) << "no_functions.nut"
                                          << QStringList{"script loaded", "Start dump save...", "Dump save finish.",
                                                         "0 of 512 bytes read; the file was not written."};
        QTest::newRow("uncaught error") << int(OP_DUMP_ROM) << "throws.nut"
                                        << QStringList{"Start dump rom...", "*", "Dump rom finish.", noneRead};
    }
    void script_stage_failure_writes_no_file()
    {
        QFETCH(int, operation);
        QFETCH(QString, script);
        QFETCH(QStringList, logs);
        // The script column is a QString, so scriptName is set below from it rather than through
        // setup's const char* parameter.
        setup(operation, "", 4096, RAM_SRAM, 512, "failed.n64");
        thread->scriptName = data_path(script.toUtf8().constData());
        QFile::remove(thread->fileName);
        thread->run();
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
        QVERIFY(!QFile::exists(thread->fileName));
        // %1 becomes the full path the run was given.
        logs.replaceInStrings("%1", thread->scriptName);
        // Without a "*" the lines must match exactly.
        const int report = logs.indexOf("*");
        if (report < 0) {
            QCOMPARE(record->logs, logs);
            return;
        }
        // An engine report ("*") may take several lines; the others are exact.
        const QStringList head = logs.mid(0, report);
        const QStringList tail = logs.mid(report + 1);
        // More lines than head plus tail are needed, since the engine report takes at least one.
        QVERIFY(record->logs.size() > head.size() + tail.size());
        QCOMPARE(record->logs.mid(0, head.size()), head);
        QCOMPARE(record->logs.mid(record->logs.size() - tail.size()), tail);
    }

    void native_failure_ends_run_data()
    {
        QTest::addColumn<QByteArray>("body");  // of cpu_dump(d, size, size2)
        QTest::addColumn<int>("exchanges");    // before the reader vanishes; -1 never
        QTest::addColumn<QString>("report");
        QTest::newRow("argument number") << QByteArray("cpu_read(d, 0x10000000);") << -1
                                         << "AN ERROR HAS OCCURED [argument number error]";
        QTest::newRow("argument type") << QByteArray("cpu_read(d, 0x10000000, 4096.0);") << -1
                                       << "AN ERROR HAS OCCURED [argument type error]";
        QTest::newRow("not d") << QByteArray("cpu_read(0, 0x10000000, 4096);") << -1
                               << "AN ERROR HAS OCCURED [1st argument must be d (userpointer)]";
        // The reader vanishes after two exchanges, so the first exchange the script makes fails.
        QTest::newRow("cmd_write not taken") << QByteArray("cmd_write(d, 0x04600004, 0x1000);") << 2
                                             << "AN ERROR HAS OCCURED [unknown]";
        QTest::newRow("read not completed") << QByteArray("cpu_read(d, 0x10000000, 4096);") << 2
                                            << "AN ERROR HAS OCCURED [read error]";
        // 8192 bytes exceed the 4096-byte ROM size of this run.
        QTest::newRow("beyond the buffer") << QByteArray("cpu_read(d, 0x10000000, 8192);") << -1
                                           << "AN ERROR HAS OCCURED [buffer overflow]";
    }
    void native_failure_ends_run()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, exchanges);
        QFETCH(QString, report);
        setup(OP_DUMP_ROM, "", 4096, RAM_SRAM, 0, "native-failure.n64");
        thread->scriptName = write_script(QStringLiteral("native-failure.nut"),
                                          "function cpu_dump(d, size, size2) {\n" + body + "\n}\n");
        QFile::remove(thread->fileName);
        reader->disconnect_after(exchanges);  // the info sector read, then CMD_INIT
        thread->run();
        QCOMPARE(record->logs.first(), QStringLiteral("Start dump rom..."));
        // The engine report arrives inside one log line, between newlines.
        QVERIFY2(record->logs.contains("\n" + report + "\n"), qPrintable(record->logs.join("|")));
        // Whatever the failure, the run still ends with the finish line and the line that nothing
        // was read.
        QCOMPARE(record->logs.mid(record->logs.size() - 2),
                 (QStringList{"Dump rom finish.", "0 of 4096 bytes read; the file was not written."}));
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
        // No output file is left behind.
        QVERIFY(!QFile::exists(thread->fileName));
    }

    // The transfer buffer starts as 0xFF: bytes the reader did not give read
    // as erased data, never as leftovers of earlier allocations. Seen when
    // the script stage ends, before the buffer is released.
    void unread_bytes_stay_erased_data()
    {
        QTest::addColumn<QByteArray>("body");  // of cpu_dump(d, size, size2)
        QTest::addColumn<int>("readLimit");    // bytes a data window read delivers; -1: all
        QTest::addColumn<int>("given");        // bytes the reader gave
        // Half of 65536 gives 32768 bytes; in the second row each read delivers only 4096 of the
        // 65536 asked for.
        QTest::newRow("half the ROM read") << QByteArray("cpu_read(d, 0x10000000, size / 2);") << -1 << 32768;
        QTest::newRow("a read the reader cut short") << QByteArray("cpu_read(d, 0x10000000, size);") << 4096 << 4096;
    }
    void unread_bytes_stay_erased()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, readLimit);
        QFETCH(int, given);
        const int size = 65536;
        window.bytes = pattern(size, 7);
        setup(OP_DUMP_ROM, "", size, RAM_SRAM, 0, "unread.n64");
        thread->scriptName = write_script(QStringLiteral("unread.nut"),
                                          "function cpu_dump(d, size, size2) {\n" + body + "\n}\n");
        // With -1 every read delivers all it asks for.
        reader->limit_reads(readLimit);
        QByteArray buffer;
        // The buffer is copied when the finish line is logged, because run() has released it by
        // the time it returns; the lambda runs on this thread during run().
        connect(thread.get(), &FamicomThread::log, [&](const QString& line) {
            if (line == QLatin1String("Dump rom finish."))
                buffer = QByteArray(reinterpret_cast<const char*>(thread->buffer), size);
        });
        thread->run();
        QCOMPARE(buffer.size(), size);
        QCOMPARE(buffer.left(given), window.bytes.left(given));
        // Every byte past the given ones must be 0xFF.
        QCOMPARE(buffer.mid(given), QByteArray(size - given, char(0xFF)));
        // Fewer bytes than the ROM size were read, so the run reports failure.
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
    }

    void result_file_not_written()
    {
        // The directory does not exist, so writing the result file fails after a complete dump.
        setup(OP_DUMP_ROM, "dump_all.nut", 4096, RAM_SRAM, 0, "no-such-dir/rom.n64");
        thread->run();
        QCOMPARE(record->logs.last(), "Save file error." + thread->fileName);
        // No CRC line follows a failed file write.
        QVERIFY(!record->logs.join("|").contains("File CRC"));
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
    }

    void buffer_not_allocated()
    {
        // A ramSize of -1 makes the buffer allocation fail, and that line is the only one logged.
        setup(OP_DUMP_SAVE, "dump_all.nut", 0, RAM_SRAM, -1, "alloc.sav");
        thread->run();
        QCOMPARE(record->logs, QStringList{"Not enough memory for the transfer buffer."});
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
    }

    void save_write_succeeds_without_file_line()
    {
        // A save write ends in success but writes no file, so no "Save file" line appears.
        setup(OP_WRITE_SAVE, "dump_all.nut", 0, RAM_SRAM, 1024, "ok.sav");
        write_file(thread->fileName, pattern(1024, 6));
        thread->run();
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        QVERIFY(!record->logs.join("|").contains("Save file"));
    }

    // A Cancel that is already set when the script stage comes spares the
    // script: nothing is read and no file is written.
    void cancel_set_before_the_script_stops_it()
    {
        setup(OP_DUMP_ROM, "dump_all.nut", 4096, RAM_SRAM, 0, "cancel.n64");
        QFile::remove(thread->fileName);
        // The Cancel is set before run(), with no start() in between to clear it.
        thread->canceled();
        thread->run();
        // The cancel line, with nothing read, is the only line logged.
        QCOMPARE(record->logs, QStringList{"Cancelled: 0 of 4096 bytes read; the file was not written."});
        QVERIFY2(record->ends_with(0), qPrintable(record->logs.join("|")));
        QVERIFY(!QFile::exists(thread->fileName));
    }

    // start() clears a Cancel left from an earlier operation.
    void runs_on_its_worker_thread()
    {
        // start() runs the job on the worker thread and wait() blocks for up to 60 seconds; the
        // Cancel set just before is cleared by start(), so the 8192-byte dump completes.
        setup(OP_DUMP_ROM, "dump_all.nut", 8192, RAM_SRAM, 0, "worker.n64");
        thread->canceled();
        thread->start();
        QVERIFY(thread->wait(60000));
        QVERIFY2(record->ends_with(1), qPrintable(record->logs.join("|")));
        // The file holds the whole 8192-byte window.
        QCOMPARE(read_file(thread->fileName), window.bytes);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestFamicomThread)
#include "test_famicom_thread.moc"
