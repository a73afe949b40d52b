// The script host and its natives, driven with small scripts. CartAccess is
// replaced by recording fakes; the EEPROM natives go to the simulated reader.
#include "famicom_test_support.h"

#include "cartridge/script_host.h"
#include "device/device.h"
#include "simulated_reader.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// What the fake CartAccess saw and how it answers.
struct FakeCart {
    struct Read {
        uint32_t addr;
        uint32_t len;
    };
    struct Write {
        uint32_t addr;
        QByteArray data;
    };
    std::vector<Read> reads;
    std::vector<Write> writes;
    // One entry per fake_cmd_write call, each holding that call's address and value pairs in
    // order.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> commands;  // pairs per call
    int read_answer = -1;  // -1: the bytes asked for
    int write_answer = -1; // -1: 512 per 64-byte block
    int cmd_answer = -1;   // -1: 512 per pair
};
// A global, because the CartAccess hooks are plain functions with no context pointer; init resets
// it before each test.
FakeCart fake;

// Records the request and fills buf with the low byte of addr + i, so a test can tell from the
// data which address each byte came from; when read_answer is set, it fills and reports only that
// many bytes.
int fake_read(uint32_t addr, uint8_t* buf, uint32_t len)
{
    fake.reads.push_back({addr, len});
    const int n = fake.read_answer < 0 ? static_cast<int>(len) : fake.read_answer;
    for (int i = 0; i < n; ++i)
        buf[i] = static_cast<uint8_t>(addr + i);
    return n;
}

int fake_write(uint32_t addr, const uint8_t* buf, int len)
{
    fake.writes.push_back({addr, QByteArray(reinterpret_cast<const char*>(buf), len)});
    // By default the answer is 512 per started 64-byte block: 100 bytes gives (100 + 63) / 64 = 2
    // blocks, which is 1024.
    return fake.write_answer < 0 ? (len + 63) / 64 * 512 : fake.write_answer;
}

int fake_cmd_write(const uint32_t* addrs, const uint32_t* values, int n)
{
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (int i = 0; i < n; ++i)
        pairs.emplace_back(addrs[i], values[i]);
    fake.commands.push_back(pairs);
    // By default two pairs answer 1024; short_transfer_is_an_error sets cmd_answer to 512 to make
    // the host see a short transfer.
    return fake.cmd_answer < 0 ? n * 512 : fake.cmd_answer;
}

// Setting the address has no visible effect in these tests, so the fake ignores it.
void fake_set_address(uint32_t) {}

// This test links with calloc wrapped, so that the engine's allocation of a
// machine's stack can be made to fail.
bool fail_large_callocs = false;

}  // namespace

extern "C" void* __real_calloc(size_t count, size_t size);
// When the test is linked with the GNU linker's --wrap=calloc, the engine's calloc calls arrive
// here and __real_calloc reaches the C library.
extern "C" void* __wrap_calloc(size_t count, size_t size)
{
    // Refuses only requests of about 1 MiB or more, comparing count with 2^20 / size so that
    // nothing is multiplied; smaller allocations still succeed while the switch is on, and size !=
    // 0 avoids dividing by zero.
    if (fail_large_callocs && size != 0 && count >= (1u << 20) / size)
        return nullptr;
    return __real_calloc(count, size);
}

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

// Registers Pairs with the meta-type system so that it can serve as a QTest data column.
Q_DECLARE_METATYPE(Pairs)

class TestScriptHost : public QObject {
    Q_OBJECT

    sim::SimulatedReader* reader = nullptr;
    FamicomThread* thread = nullptr;
    SignalRecord* record = nullptr;
    // Owns the memory that thread->buffer points into, so any resize must point thread->buffer at
    // it again, as buffer_overflow does.
    std::vector<uint8_t> buffer;

    // Prepares the thread as FamicomThread::run leaves it before the script
    // stage: a buffer of size bytes at position 0.
    void prepare(int operation, int size, int ramType = RAM_SRAM)
    {
        buffer.assign(static_cast<size_t>(size), 0);
        thread->operation = operation;
        thread->romSize = size;
        // romSize and ramSize both get size, so ROM and save operations see the same length.
        thread->ramSize = size;
        thread->ramType = ramType;
        thread->position = 0;
        thread->buffer = buffer.data();
    }

    bool run_script(const QByteArray& text)
    {
        // Each call overwrites host.nut; the result is whether script_operate reported success for
        // the stage.
        thread->scriptName = write_script(QStringLiteral("host.nut"), text);
        return script_operate(thread);
    }

    // Runs a dump (or write) script whose save_dump/save_write body is given.
    bool run_save_body(int operation, const QByteArray& body)
    {
        // The host calls save_dump for dump operations and save_write for the others, so the body
        // is wrapped in whichever one applies.
        const QByteArray fn = is_dump_operation(operation) ? "save_dump" : "save_write";
        return run_script("function " + fn + "(d, size, type) {\n" + body + "\n}\n");
    }

    // The error text the body raised, caught by the script and printed.
    QString caught(int operation, const QByteArray& statement)
    {
        // The try/catch keeps the error inside the script so that the run itself succeeds; the
        // first "ok" or "caught:" line is returned, or an empty string if neither was printed.
        run_save_body(operation, "try { " + statement + "; print(\"ok\"); } catch (e) { print(\"caught:\" + e); }");
        for (const QString& line : record->logs)
            if (line == QLatin1String("ok") || line.startsWith(QLatin1String("caught:")))
                return line;
        return QString();
    }

private slots:
    void init()
    {
        // The simulated reader is created first so that find_device and init_device have a device
        // to find.
        reader = new sim::SimulatedReader;
        QVERIFY(find_device());
        QVERIFY(init_device() != 0);
        // cart_access() yields a reference, so this assignment sends every CPU-side native in the
        // run to the fakes.
        cart_access() = CartAccess{fake_set_address, fake_read, fake_cmd_write, fake_write};
        fake = FakeCart();
        // Drops the blocks sent during device setup, so that blocks() later shows only the traffic
        // of the test.
        reader->clear_records();
        thread = new FamicomThread;
        record = new SignalRecord;
        record->attach(*thread);
    }

    void cleanup()
    {
        // Deletes the record before the thread it is attached to, and the reader last.
        delete record;
        delete thread;
        delete reader;
        thread = nullptr;
        record = nullptr;
        reader = nullptr;
    }

    // ---- host stages ----------------------------------------------------

    void unknown_operation_code_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("1") << 1;
        QTest::newRow("10") << 10;
        QTest::newRow("-1") << -1;
    }
    void unknown_operation_code()
    {
        QFETCH(int, code);
        prepare(code, 16);
        QVERIFY(!run_script("print(\"loaded\");\n"));
        // The only log line is the refusal, so the script's top-level print never ran.
        QCOMPARE(record->logs, QStringList{"Unknow operate!"});
    }

    // A script that does not load: the engine's report when it makes one,
    // the host's line, then one that names the file and the cause.
    void load_failure_names_the_script_data()
    {
        QTest::addColumn<QString>("fixture");  // a data file, or empty: host.nut from text
        QTest::addColumn<QByteArray>("text");  // empty with no fixture: no file at all
        QTest::addColumn<bool>("report");      // the engine reports first
        QTest::addColumn<QString>("cause");
        // A path that does not exist: no engine report, only the host's two lines.
        QTest::newRow("missing file") << QString() << QByteArray() << false << "cannot open the file";
        QTest::newRow("compile error") << "compile_error.nut" << QByteArray() << true << "newline in a constant";
        QTest::newRow("a text thrown at the top level")
            << QString() << QByteArray("throw \"top\";\nfunction cpu_dump(d, a, b) {}\n") << true << "top";
        QTest::newRow("a table thrown at the top level")
            << QString() << QByteArray("throw {};\nfunction cpu_dump(d, a, b) {}\n") << true
            << "the script engine gave no reason";
    }
    void load_failure_names_the_script()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, text);
        QFETCH(bool, report);
        QFETCH(QString, cause);
        prepare(OP_DUMP_ROM, 16);
        // The script comes from one of three sources: a data fixture, inline text, or a path that
        // is made certain not to exist.
        if (!fixture.isEmpty()) {
            thread->scriptName = data_path(fixture.toUtf8().constData());
        } else if (!text.isEmpty()) {
            thread->scriptName = write_script(QStringLiteral("host.nut"), text);
        } else {
            thread->scriptName = work_path(QStringLiteral("no-such-script.nut"));
            QFile::remove(thread->scriptName);
        }
        QVERIFY(!script_operate(thread));
        const QString log = record->logs.join("|");
        // More than two lines means the engine added its own report before the host's two lines.
        QCOMPARE(record->logs.size() > 2, report);
        QCOMPARE(record->logs.mid(record->logs.size() - 2),
                 (QStringList{"dump core script error\n",
                              "The mapper script " + thread->scriptName + " could not be loaded: " + cause}));
        // A load failure stops the stage before the dump's start message is logged.
        QVERIFY2(!log.contains(QLatin1String("Start dump rom...")), qPrintable(log));
    }

    void missing_function_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("finish");
        QTest::newRow("rom") << int(OP_DUMP_ROM) << "Start dump rom..." << "Dump rom finish.";
        QTest::newRow("sram dump") << int(OP_DUMP_SAVE) << "Start dump save..." << "Dump save finish.";
        QTest::newRow("eep dump") << int(OP_DUMP_EEP) << "Start dump save..." << "Dump save finish.";
        QTest::newRow("sram write") << int(OP_WRITE_SAVE) << "Start write save..." << "Write save finish.";
        QTest::newRow("eep write") << int(OP_WRITE_EEP_512) << "Start write save..." << "Write save finish.";
    }
    void missing_function()
    {
        QFETCH(int, code);
        QFETCH(QString, start);
        QFETCH(QString, finish);
        prepare(code, 16);
        // The script loads but lacks the function for the operation: the start and finish lines
        // are still logged, and the stage fails.
        QVERIFY(!run_script("function other(d, a, b) { print(\"other\"); }\n"));
        QCOMPARE(record->logs, (QStringList{start, finish}));
    }

    void script_function_gets_its_integers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("ramType");
        QTest::addColumn<QString>("line");
        // For cpu_dump both integers are the size; for the save functions the second is the RAM
        // type as the script receives it, 0, 1 or 2 in these rows.
        QTest::newRow("rom") << int(OP_DUMP_ROM) << int(RAM_SRAM) << "cpu_dump 4096 4096";
        QTest::newRow("sram dump") << int(OP_DUMP_SAVE) << int(RAM_SRAM) << "save_dump 4096 0";
        QTest::newRow("eep dump") << int(OP_DUMP_EEP_512) << int(RAM_EEP) << "save_dump 4096 1";
        QTest::newRow("fram dump") << int(OP_DUMP_FRAM) << int(RAM_FRAM) << "save_dump 4096 2";
        QTest::newRow("eep write") << int(OP_WRITE_EEP) << int(RAM_EEP) << "save_write 4096 1";
    }
    void script_function_gets_its_integers()
    {
        QFETCH(int, code);
        QFETCH(int, ramType);
        QFETCH(QString, line);
        prepare(code, 4096, ramType);
        QVERIFY(run_script("function cpu_dump(d, a, b) { print(\"cpu_dump \" + a + \" \" + b); }\n"
                           "function save_dump(d, a, b) { print(\"save_dump \" + a + \" \" + b); }\n"
                           "function save_write(d, a, b) { print(\"save_write \" + a + \" \" + b); }\n"
                           "print(\"top\");\n"));
        // Top-level code runs at load, before the call, so the log reads: top, start line,
        // function line, finish line.
        QCOMPARE(record->logs.at(0), QStringLiteral("top"));
        QCOMPARE(record->logs.at(2), line);
        QCOMPARE(record->logs.size(), 4);
    }

    void uncaught_error_reports_and_fails()
    {
        prepare(OP_DUMP_SAVE, 16);
        QVERIFY(!run_save_body(OP_DUMP_SAVE, "throw \"boom\";"));
        QCOMPARE(record->logs.first(), QStringLiteral("Start dump save..."));
        QCOMPARE(record->logs.last(), QStringLiteral("Dump save finish."));
        // The engine's report puts the thrown value in square brackets.
        QVERIFY2(record->logs.join("").contains(QLatin1String("AN ERROR HAS OCCURED [boom]")),
                 qPrintable(record->logs.join("|")));
    }

    void caught_error_succeeds()
    {
        prepare(OP_DUMP_SAVE, 16);
        // A call with too few arguments raises "argument number error"; because the script catches
        // it, the stage succeeds.
        QVERIFY(run_save_body(OP_DUMP_SAVE, "try { cpu_read(d, 0); } catch (e) { print(e); }"));
        QCOMPARE(record->logs, (QStringList{"Start dump save...", "argument number error", "Dump save finish."}));
    }

    void native_error_uncaught_fails()
    {
        prepare(OP_DUMP_SAVE, 16);
        // A float length raises a type error, and left uncaught it fails the stage while the
        // finish line is still logged.
        QVERIFY(!run_save_body(OP_DUMP_SAVE, "cpu_read(d, 0, 1.5);"));
        QVERIFY(record->logs.join("").contains(QLatin1String("[argument type error]")));
        QCOMPARE(record->logs.last(), QStringLiteral("Dump save finish."));
    }

    // ---- native argument checks ------------------------------------------

    void native_argument_errors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("result");
        const int dump = OP_DUMP_SAVE;
        const int write = OP_WRITE_SAVE;
        QTest::newRow("cpu_read two args") << dump << QByteArray("cpu_read(d, 0)") << "caught:argument number error";
        QTest::newRow("cpu_read float addr") << dump << QByteArray("cpu_read(d, 1.0, 4)") << "caught:argument type error";
        QTest::newRow("cpu_read string len") << dump << QByteArray("cpu_read(d, 0, \"4\")") << "caught:argument type error";
        QTest::newRow("cpu_read null len") << dump << QByteArray("cpu_read(d, 0, null)") << "caught:argument type error";
        QTest::newRow("cpu_read null d") << dump << QByteArray("cpu_read(null, 0, 4)") << "caught:1st argument must be d (userpointer)";
        QTest::newRow("cpu_read integer d") << dump << QByteArray("cpu_read(7, 0, 4)") << "caught:1st argument must be d (userpointer)";
        // Argument types are checked before d: a null d with a float length reports the type
        // error.
        QTest::newRow("type before d") << dump << QByteArray("cpu_read(null, 0, 1.5)") << "caught:argument type error";
        // Arguments after the third are ignored, even when their type is wrong.
        QTest::newRow("extra args ignored") << dump << QByteArray("cpu_read(d, 0, 4, \"x\", 2.5)") << "ok";
        QTest::newRow("cpu_write one arg") << write << QByteArray("cpu_write(d)") << "caught:argument number error";
        QTest::newRow("cpu_write float len") << write << QByteArray("cpu_write(d, 0, 4.0)") << "caught:argument type error";
        QTest::newRow("cpu_write null d") << write << QByteArray("cpu_write(null, 0, 4)") << "caught:1st argument must be d (userpointer)";
        QTest::newRow("eep_read two args") << dump << QByteArray("eep_read(d, 0)") << "caught:argument number error";
        QTest::newRow("eep_read float x") << dump << QByteArray("eep_read(d, 0.5, 0)") << "caught:argument type error";
        QTest::newRow("eep_read string d") << dump << QByteArray("eep_read(\"d\", 0, 0)") << "caught:1st argument must be d (userpointer)";
        QTest::newRow("eep_write bool sel") << write << QByteArray("eep_write(d, 0, true)") << "caught:argument type error";
        QTest::newRow("eep_write null d") << write << QByteArray("eep_write(null, 0, 512)") << "caught:1st argument must be d (userpointer)";
        QTest::newRow("cmd_write one arg") << dump << QByteArray("cmd_write(d, 1)") << "caught:argument number error";
        QTest::newRow("cmd_write float value") << dump << QByteArray("cmd_write(d, 1, 2, 3, 4.0)") << "caught:argument type error";
        QTest::newRow("cmd_write string addr") << dump << QByteArray("cmd_write(d, \"1\", 2)") << "caught:argument type error";
    }
    void native_argument_errors()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, call);
        QFETCH(QString, result);
        prepare(code, 1024);
        QCOMPARE(caught(code, call), result);
        // A rejected call must not have reached the cart or moved position.
        if (result != QLatin1String("ok")) {
            QVERIFY(fake.reads.empty());
            QVERIFY(fake.writes.empty());
            QVERIFY(fake.commands.empty());
            QCOMPARE(thread->position, 0);
        }
    }

    // ---- which native serves which name ------------------------------------

    void published_names_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        // Dump operations publish eep_read and write operations publish eep_write; the three
        // CPU-side natives are present in both.
        QTest::newRow("dump") << int(OP_DUMP_SAVE) << "cpu_read cpu_write cmd_write eep_read";
        QTest::newRow("eep dump") << int(OP_DUMP_EEP_512) << "cpu_read cpu_write cmd_write eep_read";
        QTest::newRow("write") << int(OP_WRITE_SAVE) << "cpu_read cpu_write cmd_write eep_write";
        QTest::newRow("fram write") << int(OP_WRITE_FRAM) << "cpu_read cpu_write cmd_write eep_write";
    }
    void published_names()
    {
        QFETCH(int, code);
        QFETCH(QString, line);
        prepare(code, 16);
        QVERIFY(run_save_body(code,
                              "local names = \"\";\n"
                              "foreach (n in [\"cpu_read\", \"cpu_write\", \"cmd_write\", \"eep_read\", \"eep_write\"])\n"
                              "  if (n in getroottable()) names += (names.len() ? \" \" : \"\") + n;\n"
                              "print(names);"));
        // Index 1 skips the start line and holds the printed names.
        QCOMPARE(record->logs.at(1), line);
    }

    void cpu_write_in_dump_is_one_command_write()
    {
        prepare(OP_DUMP_SAVE, 64);
        // In a dump stage, cpu_write's third argument is a value sent as a single command pair,
        // not a length into the buffer, so position and progress stay unchanged.
        QVERIFY(run_save_body(OP_DUMP_SAVE, "cpu_write(d, 0x04600004, 0x0800);"));
        QCOMPARE(fake.commands.size(), size_t(1));
        QCOMPARE(fake.commands[0], (Pairs{{0x04600004u, 0x0800u}}));
        QVERIFY(fake.writes.empty());
        QCOMPARE(thread->position, 0);
        QVERIFY(record->progress.empty());
    }

    void cpu_write_in_save_write_sends_buffer()
    {
        prepare(OP_WRITE_SAVE, 256);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(i * 3);
        // In a write stage, each cpu_write sends len bytes of the buffer from position and then
        // advances: 100 bytes, then 156, ending at 256.
        QVERIFY(run_save_body(OP_WRITE_SAVE, "cpu_write(d, 0x08000000, 100); cpu_write(d, 0x08000064, 156);"));
        QCOMPARE(fake.writes.size(), size_t(2));
        QCOMPARE(fake.writes[0].addr, 0x08000000u);
        QCOMPARE(fake.writes[0].data, QByteArray(reinterpret_cast<const char*>(buffer.data()), 100));
        QCOMPARE(fake.writes[1].addr, 0x08000064u);
        QCOMPARE(fake.writes[1].data, QByteArray(reinterpret_cast<const char*>(buffer.data()) + 100, 156));
        QCOMPARE(thread->position, 256);
        // A progress entry of (position, romSize) follows each call.
        QCOMPARE(record->progress, (std::vector<std::pair<int, int>>{{100, 256}, {256, 256}}));
        QVERIFY(fake.commands.empty());
    }

    void cmd_write_pairs_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<Pairs>("sent");
        QTest::newRow("one pair") << QByteArray("cmd_write(d, 1, 2)") << Pairs{{1, 2}};
        // A trailing address with no value is dropped instead of raising an error.
        QTest::newRow("odd count") << QByteArray("cmd_write(d, 1, 2, 3)") << Pairs{{1, 2}};
        QTest::newRow("two pairs") << QByteArray("cmd_write(d, 1, 2, 3, 4)") << Pairs{{1, 2}, {3, 4}};
        // The integer -1 reaches the reader as the 32-bit value 0xFFFFFFFF.
        QTest::newRow("negative value") << QByteArray("cmd_write(d, 0x04600004, -1)") << Pairs{{0x04600004u, 0xFFFFFFFFu}};
        // Builds a call with eleven pairs; only the first ten are expected to be sent.
        QByteArray eleven = "cmd_write(d";
        Pairs ten;
        for (uint32_t k = 0; k < 11; ++k) {
            eleven += ", " + QByteArray::number(100 + k) + ", " + QByteArray::number(200 + k);
            if (k < 10)
                ten.emplace_back(100 + k, 200 + k);
        }
        QTest::newRow("eleven pairs") << eleven + ")" << ten;
        // cmd_write does not check d: null, a string and a float each still send the pair.
        QTest::newRow("null d") << QByteArray("cmd_write(null, 5, 6)") << Pairs{{5, 6}};
        QTest::newRow("string d") << QByteArray("cmd_write(\"x\", 5, 6)") << Pairs{{5, 6}};
        QTest::newRow("float d") << QByteArray("cmd_write(1.5, 5, 6)") << Pairs{{5, 6}};
        // A float with no partner after complete pairs is ignored, whereas a float inside a pair
        // raises a type error.
        QTest::newRow("float after pairs") << QByteArray("cmd_write(d, 5, 6, 7.5)") << Pairs{{5, 6}};
    }
    void cmd_write_pairs()
    {
        QFETCH(QByteArray, call);
        QFETCH(Pairs, sent);
        prepare(OP_DUMP_SAVE, 16);
        QCOMPARE(caught(OP_DUMP_SAVE, call), QStringLiteral("ok"));
        QCOMPARE(fake.commands.size(), size_t(1));
        QCOMPARE(fake.commands[0], sent);
        QCOMPARE(thread->position, 0);
        QVERIFY(record->progress.empty());
    }

    void cmd_write_returning_zero_fails_the_call()
    {
        // A zero answer from cmd_write makes the host throw, so the print after the call never
        // runs.
        fake.cmd_answer = 0;
        prepare(OP_DUMP_SAVE, 16);
        QVERIFY(!run_save_body(OP_DUMP_SAVE, "cmd_write(d, 1, 2); print(\"after\");"));
        QCOMPARE(record->logs.first(), QStringLiteral("Start dump save..."));
        QCOMPARE(record->logs.last(), QStringLiteral("Dump save finish."));
        QVERIFY(!record->logs.contains(QStringLiteral("after")));
        // No text of its own: the engine's report names no error.
        QVERIFY(record->logs.contains(QStringLiteral("\nAN ERROR HAS OCCURED [unknown]\n")));
    }

    // ---- cpu_read ----------------------------------------------------------

    void cpu_read_fills_buffer_at_position()
    {
        prepare(OP_DUMP_ROM, 2048);
        QVERIFY(run_script("function cpu_dump(d, a, b) { cpu_read(d, 0x10000000, 1024); cpu_read(d, 0x10000400, 1024); }\n"));
        QCOMPARE(fake.reads.size(), size_t(2));
        QCOMPARE(fake.reads[1].addr, 0x10000400u);
        QCOMPARE(fake.reads[1].len, 1024u);
        QCOMPARE(thread->position, 2048);
        QCOMPARE(buffer[1024], uint8_t(0x00));  // fake data: low byte of addr + i
        QCOMPARE(buffer[1025], uint8_t(0x01));
        QCOMPARE(record->progress, (std::vector<std::pair<int, int>>{{1024, 2048}, {2048, 2048}}));
    }

    void cpu_read_length_is_capped()
    {
        // The buffer holds 0xC00000 bytes and the script asks for 0x1000000; the single read that
        // reaches the fake is 0xC00000 long.
        prepare(OP_DUMP_ROM, 0xC00000);
        QVERIFY(run_script("function cpu_dump(d, a, b) { cpu_read(d, 0x10000000, 0x1000000); }\n"));
        QCOMPARE(fake.reads.size(), size_t(1));
        QCOMPARE(fake.reads[0].len, 0xC00000u);
        QCOMPARE(thread->position, 0xC00000);
    }

    void short_read_throws_read_error()
    {
        // The fake reports 1024 of the 4096 bytes asked for, so the native throws even though data
        // arrived.
        fake.read_answer = 1024;
        prepare(OP_DUMP_ROM, 4096);
        QVERIFY(run_script("function cpu_dump(d, a, b) { try { cpu_read(d, 0, 4096); } catch (e) { print(e); } }\n"));
        QCOMPARE(record->logs.at(1), QStringLiteral("read error"));
        QCOMPARE(thread->position, 1024);  // advanced by the count the read reported
    }

    void failed_read_uncaught_fails()
    {
        fake.read_answer = 0;
        prepare(OP_DUMP_ROM, 4096);
        QVERIFY(!run_script("function cpu_dump(d, a, b) { cpu_read(d, 0, 4096); }\n"));
        QVERIFY(record->logs.join("").contains(QLatin1String("[read error]")));
        // A read that reports zero bytes leaves position where it was.
        QCOMPARE(thread->position, 0);
    }

    void failed_write_throws_write_error()
    {
        fake.write_answer = 0;
        prepare(OP_WRITE_SAVE, 128);
        QCOMPARE(caught(OP_WRITE_SAVE, "cpu_write(d, 0x08000000, 128)"), QStringLiteral("caught:write error"));
    }

    // ---- short transfers ---------------------------------------------------

    // A transfer counts only when the reader moved exactly the bytes asked
    // for: one byte or one block short is an error, caught or not.
    void short_transfer_is_an_error_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("answer");  // which fake answers short: read, write or cmd
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("result");
        const int dump = OP_DUMP_SAVE;
        const int write = OP_WRITE_SAVE;
        // 1023 of 1024 bytes counts as a failed read.
        QTest::newRow("read one byte short") << dump << QByteArray("cpu_read(d, 0, 1024)") << "read" << 1023
                                             << "read error";
        // 128 bytes are two 64-byte blocks, which should answer 1024; 512 is one block short and
        // 1536 is one block over, and both raise "write error".
        QTest::newRow("write one block short") << write << QByteArray("cpu_write(d, 0, 128)") << "write" << 512
                                               << "write error";
        QTest::newRow("write with blocks to spare") << write << QByteArray("cpu_write(d, 0, 128)") << "write"
                                                    << 1536 << "write error";
        // Two pairs should answer 1024; the error raised at 512 has no text, so e is null.
        QTest::newRow("command write one block short") << dump << QByteArray("cmd_write(d, 1, 2, 3, 4)") << "cmd"
                                                       << 512 << "error without text";
        // Zero bytes should answer 0, so a zero answer counts as a full transfer.
        QTest::newRow("write of nothing sends nothing") << write << QByteArray("cpu_write(d, 0, 0)") << "write"
                                                        << 0 << "ok";
    }
    void short_transfer_is_an_error()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, statement);
        QFETCH(QString, answer);
        QFETCH(int, count);
        QFETCH(QString, result);
        (answer == "read" ? fake.read_answer : answer == "write" ? fake.write_answer : fake.cmd_answer) = count;
        prepare(code, 1024);
        run_save_body(code, "try { " + statement + "; print(\"ok\"); }"
                            " catch (e) { print(e == null ? \"error without text\" : e); }");
        // Index 1 is the line printed right after the start line.
        QCOMPARE(record->logs.at(1), result);
    }

    // ---- transfers that do not fit the buffer -----------------------------

    void buffer_overflow_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("statement");
        const int dump = OP_DUMP_SAVE;
        const int write = OP_WRITE_SAVE;
        QTest::newRow("read past end") << dump << QByteArray("cpu_read(d, 0, 1025)");
        // After the first read fills all 1024 bytes, one more byte at position 1024 overflows.
        QTest::newRow("read after end") << dump << QByteArray("cpu_read(d, 0, 1024); cpu_read(d, 0, 1)");
        QTest::newRow("read negative") << dump << QByteArray("cpu_read(d, 0, -1)");
        QTest::newRow("write past end") << write << QByteArray("cpu_write(d, 0, 1025)");
        QTest::newRow("write negative") << write << QByteArray("cpu_write(d, 0, -64)");
        // Each eep_read moves a 512-byte page, so the third call, at position 1024, has no room.
        QTest::newRow("eep_read past end") << dump << QByteArray("eep_read(d, 0, 0); eep_read(d, 0, 0); eep_read(d, 0, 0)");
        // eep_write advances position by its second integer and sends 512 bytes from position, so
        // the second call, at 768, would reach byte 1280.
        QTest::newRow("eep_write past end") << write << QByteArray("eep_write(d, 0, 768); eep_write(d, 0, 0)");
        QTest::newRow("eep_write negative") << write << QByteArray("eep_write(d, 0, -4)");
        QTest::newRow("eep_write min int") << write << QByteArray("eep_write(d, 0, 512); eep_write(d, 0, -2147483647 - 1)");
    }
    void buffer_overflow()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, statement);
        prepare(code, 1024);
        const int guard = 0x5A;
        // The 64 extra guard bytes sit past romSize; any write there would change them.
        buffer.resize(1024 + 64, guard);  // bytes past romSize must stay untouched
        thread->buffer = buffer.data();
        QCOMPARE(caught(code, statement), QStringLiteral("caught:buffer overflow"));
        for (size_t i = 1024; i < buffer.size(); ++i)
            QCOMPARE(int(buffer[i]), guard);
        // No read longer than the buffer ever reached the fake.
        for (const auto& read : fake.reads)
            QVERIFY(read.len <= 1024);
    }

    // ---- EEPROM natives through the simulated reader ------------------------

    void eep_read_advances_by_a_page()
    {
        prepare(OP_DUMP_EEP, 2048, RAM_EEP);
        QByteArray page(512, '\0');
        for (int i = 0; i < 512; ++i)
            page[i] = char(i ^ 0x5A);
        // The simulated reader answers each EEPROM read with this page.
        reader->set_response(reinterpret_cast<const uint8_t*>(page.constData()), 512);
        // Each eep_read advances by a whole 512-byte page whatever its second integer is, so two
        // calls reach 1024.
        QVERIFY(run_save_body(OP_DUMP_EEP, "eep_read(d, 99, 6); eep_read(d, 0, 1);"));
        QCOMPARE(thread->position, 1024);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data()), 512), page);
        QCOMPARE(record->progress, (std::vector<std::pair<int, int>>{{512, 2048}, {1024, 2048}}));
        std::vector<int> selectors;
        for (const auto& block : reader->blocks())
            if (block.command == cmd::CMD_EEP_READ)
                selectors.push_back(block.bytes[8]);
        QCOMPARE(selectors, (std::vector<int>{2, 1}));  // 6 & 3, 1
    }

    void eep_write_advances_by_its_second_integer_data()
    {
        QTest::addColumn<int>("sel");
        QTest::addColumn<int>("position");
        // Unlike eep_read, eep_write advances by its second integer: 2 moves position by 2 and 0
        // leaves it where it was.
        QTest::newRow("512") << 512 << 512;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("0") << 0 << 0;
    }
    void eep_write_advances_by_its_second_integer()
    {
        QFETCH(int, sel);
        QFETCH(int, position);
        prepare(OP_WRITE_EEP, 2048, RAM_EEP);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(i / 7);
        QVERIFY(run_save_body(OP_WRITE_EEP, "eep_write(d, 0, " + QByteArray::number(sel) + ");"));
        QCOMPARE(thread->position, position);
        QCOMPARE(record->progress, (std::vector<std::pair<int, int>>{{position, 2048}}));
        std::vector<const sim::SimulatedReader::ReceivedBlock*> halves;
        for (const auto& block : reader->blocks())
            if (block.command == cmd::CMD_EEP_WRITE)
                halves.push_back(&block);
        QCOMPARE(halves.size(), size_t(2));
        // The selector is sent masked with 3 in byte 8 of the first half.
        QCOMPARE(int(halves[0]->bytes[8]), sel & 3);
        QCOMPARE(int(halves[1]->bytes[5]), 1);
        // The second half is marked with 1 in byte 5 and carries buffer bytes 256 to 511, starting
        // at byte 12 of the block.
        QVERIFY(std::memcmp(halves[1]->bytes.data() + 12, buffer.data() + 256, 256) == 0);
    }

    void eep_read_without_reader_throws_read_error()
    {
        prepare(OP_DUMP_EEP_512, 512, RAM_EEP);
        // With a count of 0 the reader is gone before the first transfer.
        reader->disconnect_after(0);
        QCOMPARE(caught(OP_DUMP_EEP_512, "eep_read(d, 0, 0)"), QStringLiteral("caught:read error"));
    }

    void eep_write_not_taken_throws_write_error()
    {
        prepare(OP_WRITE_EEP_512, 512, RAM_EEP);
        // The reader refuses command writes, so the EEPROM page write is never accepted.
        reader->fail_command_writes(true);
        QCOMPARE(caught(OP_WRITE_EEP_512, "eep_write(d, 0, 512)"), QStringLiteral("caught:write error"));
    }

    // ---- print -----------------------------------------------------------

    void print_reaches_log_cut_at_1023_characters_data()
    {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("line");
        QTest::newRow("short") << QByteArray("print(\"hello\")") << "hello";
        QTest::newRow("1023") << QByteArray("local s = \"\"; for (local i = 0; i < 1023; i++) s += \"a\"; print(s)")
                              << QString(1023, 'a');
        QTest::newRow("1500") << QByteArray("local s = \"\"; for (local i = 0; i < 1500; i++) s += \"b\"; print(s)")
                              << QString(1023, 'b');
        // Each é is two bytes, so 1023 characters are 2046 bytes; the cut counts characters and
        // never splits one.
        QTest::newRow("two-byte characters")
            << QByteArray("local s = \"\"; for (local i = 0; i < 1100; i++) s += \"\xC3\xA9\"; print(s)")
            << QString(1023, QChar(0xE9));
        QTest::newRow("three-byte after ascii")
            << QByteArray("local s = \"x\"; for (local i = 0; i < 1100; i++) s += \"\xE2\x82\xAC\"; print(s)")
            << QStringLiteral("x") + QString(1022, QChar(0x20AC));
        // error sends its text to the same log as print.
        QTest::newRow("error function") << QByteArray("error(\"to the log\")") << "to the log";
    }
    void print_reaches_log_cut_at_1023_characters()
    {
        QFETCH(QByteArray, statement);
        QFETCH(QString, line);
        prepare(OP_DUMP_SAVE, 16);
        QVERIFY(run_save_body(OP_DUMP_SAVE, statement + ";"));
        // Three lines: the start line, the printed text and the finish line.
        QCOMPARE(record->logs.size(), 3);
        QCOMPARE(record->logs.at(1), line);
    }

    void machine_not_created_fails_the_stage()
    {
        prepare(OP_DUMP_ROM, 16);
        thread->scriptName = data_path("dump_all.nut");
        // Large allocations fail only around this call; the switch is cleared before any QVERIFY
        // can return early and leave it on.
        fail_large_callocs = true;
        const bool ok = script_operate(thread);
        fail_large_callocs = false;
        QVERIFY(!ok);
        // The only line is the memory message, logged before the start line, and no read reached
        // the fake.
        QCOMPARE(record->logs, QStringList{"Not enough memory for the script machine."});
        QVERIFY(fake.reads.empty());
    }

    void machine_without_thread_prints_nowhere()
    {
        // With a null thread the machine is still created, and nothing reaches the log.
        HSQUIRRELVM v = script_open(nullptr);
        QVERIFY(v != nullptr);
        // After opening, the stack holds only the root table, which is popped before sq_close.
        QCOMPARE(sq_gettop(v), 1);  // the root table
        sq_pop(v, 1);
        sq_close(v);
        QVERIFY(record->logs.isEmpty());
    }

    void script_call_unknown_name_returns_minus_one()
    {
        HSQUIRRELVM v = script_open(thread);
        // An unknown function name yields -1, leaves only the root table on the stack and logs
        // nothing.
        QCOMPARE(script_call(v, "nothing_here", thread, {1, 2}), SQRESULT(-1));
        QCOMPARE(sq_gettop(v), 1);
        sq_pop(v, 1);
        sq_close(v);
        QVERIFY(record->logs.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestScriptHost)
#include "test_script_host.moc"
