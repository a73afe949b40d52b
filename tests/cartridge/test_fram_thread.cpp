// N64FramThread against the simulated reader with a FlashRAM chip model.
// Each run is recorded as one ordered list of its signals.
#include "cartridge/crc32.h"
#include "cartridge/fram_thread.h"
#include "flash_chip_model.h"
#include "simulated_reader.h"

#include <QtTest>

#include <functional>

using sim::FlashChipModel;
using sim::SimulatedReader;

namespace {

constexpr int CHIP = int(FlashChipModel::CHIP_SIZE);
const QString DEVICE_LINE = "Find device: N64_KTB03_FW320";

// The recorded form of a set_progress signal: ile is the amount done and max the total, as in
// "progress 8192/131072".
QString progress(int ile, int max)
{
    return QString("progress %1/%2").arg(ile).arg(max);
}

QString log_line(const QString& text)
{
    return "log " + text;
}

// The recorded form of the error signal. In the expected lists here, a run that ends well ends
// with "error 1", and a failed or cancelled run ends with "error 0".
QString error_line(int err)
{
    return QString("error %1").arg(err);
}

// Deterministic test data: byte i is (31*i + seed + i/512) mod 256. Bytes 256 apart repeat, but
// the i>>9 term shifts each 512-byte stretch by one. With seed 7, byte 0 is 7 and byte 512 is 8.
// Different seeds give different files, so a test can tell its own data from another run's.
QByteArray pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed + (i >> 9)) & 0xFF);
    return data;
}

// Copies len bytes of v, starting at from, into a QByteArray. The default len means "to the end",
// because the min clips it to v.size() - from. For example, from 5000 on the chip's cells gives
// every byte after a 5000-byte file.
QByteArray to_bytes(const std::vector<uint8_t>& v, size_t from = 0, size_t len = size_t(-1))
{
    len = std::min(len, v.size() - from);
    return QByteArray(reinterpret_cast<const char*>(v.data() + from), int(len));
}

// Reads a little-endian 32-bit value, used for the address field at offset 4 of each block. The
// bytes 00 08 00 00 give 2048.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The reader, its chip, one thread object and a scratch folder per test.
struct Bench {
    // The simulated reader the thread talks to. The tests read back from it every block it
    // received, with its command and the index of its command file.
    SimulatedReader reader;
    // The chip model on that reader, built with the id that the thread must identify.
    FlashChipModel chip;
    N64FramThread thread;
    // The signals of the current run in emission order. They are cleared at the start of each run.
    QStringList events;
    // Called on the worker thread for every set_progress, after recording.
    std::function<void(int, int)> on_progress;
    // Called on the worker thread for every signal, after recording, with
    // its recorded form ("log ...", "progress a/b", "error n").
    std::function<void(const QString&)> on_event;

    // Every connection is direct, so each lambda runs on the worker thread inside the emit. The
    // list therefore keeps the exact order in which the thread emitted its signals, with no
    // event-loop queueing in between.
    explicit Bench(uint8_t chip_id) : chip(reader, chip_id)
    {
        QObject::connect(&thread, &N64FramThread::log, &thread,
                         [this](const QString& text) { record(log_line(text)); }, Qt::DirectConnection);
        QObject::connect(&thread, &N64FramThread::set_progress, &thread,
                         [this](int ile, int max) {
                             // The event is recorded before on_progress runs, so a hook that
                             // cancels or injects a fault acts after that progress already appears
                             // in the list.
                             record(progress(ile, max));
                             if (on_progress)
                                 on_progress(ile, max);
                         },
                         Qt::DirectConnection);
        QObject::connect(&thread, &N64FramThread::error, &thread,
                         [this](int err) { record(error_line(err)); }, Qt::DirectConnection);
    }

    // record appends first and calls on_event second, so a hook that cancels at an event sees that
    // event already recorded.
    void record(const QString& event)
    {
        events << event;
        if (on_event)
            on_event(event);
    }

    // Runs one job to its end. Mode 1 reads the chip into file, and mode 0 writes file to the
    // chip, with verify adding a read-back check. The events and the reader's records are cleared
    // first, so the lists hold only this run. The list is returned after wait(), when the worker
    // has ended and can append no more signals.
    QStringList run(int mode, const QString& file, bool verify = false)
    {
        events.clear();
        reader.clear_records();
        thread.mode = mode;
        thread.fileName = file;
        thread.verify = verify;
        thread.start();
        thread.wait();
        return events;
    }

    // Returns the recorded blocks of one command in the order the reader recorded them, as
    // pointers into reader.blocks().
    std::vector<const SimulatedReader::ReceivedBlock*> blocks(uint16_t command) const
    {
        std::vector<const SimulatedReader::ReceivedBlock*> found;
        for (const auto& block : reader.blocks()) {
            if (block.command == command)
                found.push_back(&block);
        }
        return found;
    }

    // Returns the command of every recorded block in order, so a test can check the whole sequence
    // of exchanges.
    QList<uint16_t> commands() const
    {
        QList<uint16_t> list;
        for (const auto& block : reader.blocks())
            list << block.command;
        return list;
    }
};

// Gives a path in the test folder with any earlier file at that path removed, so a test can check
// whether a run created it. The folder is created when it is missing.
QString work_file(const QString& name)
{
    QDir().mkpath(TEST_WORK_DIR);
    const QString path = QString(TEST_WORK_DIR) + "/" + name;
    QFile::remove(path);
    return path;
}

// Writes data to a fresh work file and returns its path. A failed open is not reported here, so
// the test's own comparisons show it.
QString save_file(const QString& name, const QByteArray& data)
{
    const QString path = work_file(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
    return path;
}

// Returns the whole file, or an empty array when it cannot be opened, so a missing file compares
// equal to empty data.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The signals of a successful erase at the first attempt and of the write
// that follows, without its end.
QStringList erase_and_write(const QString& chip_line, int n)
{
    // A successful first erase shows progress 1/30 and then 1/1. The write starts with 2048/n and
    // then sends one progress per 4096-byte step, at that step's offset. For n=5000 this gives
    // 2048/5000, 0/5000 and 4096/5000. The min stops the steps at the chip size when n is larger.
    QStringList events = {log_line(DEVICE_LINE), log_line(chip_line), log_line("Start erase FRAM..."),
                          progress(1, 30), log_line("Erase FRAM success."), progress(1, 1),
                          log_line("Start write FRAM..."), progress(2048, n)};
    for (int off = 0; off < std::min(n, CHIP); off += 4096)
        events << progress(off, n);
    events << log_line("Write FRAM success.");
    return events;
}

}  // namespace

// Each *_data slot fills the rows that QtTest passes, through QFETCH, to the slot of the same
// name.
class TestFramThread : public QObject {
    Q_OBJECT

private slots:
    void identifiesChip_data();
    void identifiesChip();
    void unknownChip_data();
    void unknownChip();
    void noReader();
    void readerCannotBeUsed_data();
    void readerCannotBeUsed();
    void readGoldenBlock();
    void readFileNotWritten();
    void cancelledReadWritesNoFile_data();
    void cancelledReadWritesNoFile();
    void writeFiveThousandBytes();
    void writeLongFileIsCut();
    void writeBlockLayout();
    void eraseRetriesThenSucceeds();
    void eraseTimeOut();
    void eraseStatusFailed();
    void eraseWaitsForBusyStatus();
    void eraseThatNeverEndsIsBounded();
    void cancelledWriteFails_data();
    void cancelledWriteFails();
    void verifyPasses();
    void verifyFindsBadCell();
    void unusableSaveFileLeavesChip_data();
    void unusableSaveFileLeavesChip();
    void failedExchangeEndsRun_data();
    void failedExchangeEndsRun();
};

// ---- Identification -------------------------------------------------------

void TestFramThread::identifiesChip_data()
{
    // chipId is the id the model answers with. line is the log line that names the chip.
    QTest::addColumn<int>("chipId");
    QTest::addColumn<QString>("line");
    // framType is the value expected in byte 3 of every read block. The two address columns are
    // the addresses expected in the second and the last of the 32 reads.
    QTest::addColumn<int>("framType");
    QTest::addColumn<uint>("secondAddress");
    QTest::addColumn<uint>("lastAddress");

    // With fram_type 2 the address counts 16-bit words, so the 4096-byte read k is at 2048*k and
    // the last read is at 31*2048 = 63488. The other types use byte addresses: 4096*k, and 126976
    // for the last read.
    QTest::newRow("0x1E") << 0x1E << "Find:MX29L1100" << 2 << 2048u << 63488u;
    QTest::newRow("0x1D") << 0x1D << "Find:MX29L1101" << 1 << 4096u << 126976u;
    QTest::newRow("0xF1") << 0xF1 << "Find:MN63F81MPN" << 5 << 4096u << 126976u;
    // Two different ids are expected to give the same name and the same fram_type.
    QTest::newRow("0x8E") << 0x8E << "Find:29L1100KC-15B0" << 1 << 4096u << 126976u;
    QTest::newRow("0x84") << 0x84 << "Find:29L1100KC-15B0" << 1 << 4096u << 126976u;
}

// A read of the whole chip: the chip's line, its fram_type in every read
// block, the address sequence, the progress, the file and its CRC line.
void TestFramThread::identifiesChip()
{
    QFETCH(int, chipId);
    QFETCH(QString, line);
    QFETCH(int, framType);
    QFETCH(uint, secondAddress);
    QFETCH(uint, lastAddress);

    Bench bench{uint8_t(chipId)};
    const QByteArray cells = to_bytes(bench.chip.cells());
    const QString file = work_file("read.sav");
    // Mode 1 reads the whole chip into the file.
    const QStringList events = bench.run(1, file);

    QStringList expected = {log_line(DEVICE_LINE), log_line(line), log_line("Start read FRAM...\n")};
    // There is one progress per 8192 bytes: 16 events, each covering two of the 32 reads of 4096
    // bytes.
    for (int off = 8192; off <= CHIP; off += 8192)
        expected << progress(off, CHIP);
    // The CRC of all the chip's cells. QString::number with base 16 prints it in lowercase with no
    // leading zeros, the form the log line must match.
    const uint32_t crc = calc_crc32(reinterpret_cast<const uint8_t*>(cells.constData()), CHIP);
    expected << log_line("Save file success." + file) << log_line("File CRC: 0x" + QString::number(crc, 16))
             << progress(1, 1) << error_line(1);
    QCOMPARE(events, expected);
    // The saved file must equal the chip byte for byte.
    QCOMPARE(read_file(file), cells);

    // Identification, then read mode, then exactly 32 reads and nothing else.
    QList<uint16_t> commands = {cmd::CMD_FRAM_ID, cmd::CMD_FRAM_READ_MODE};
    for (int i = 0; i < 32; ++i)
        commands << cmd::CMD_FRAM_READ;
    QCOMPARE(bench.commands(), commands);
    const auto reads = bench.blocks(cmd::CMD_FRAM_READ);
    // The address field sits at offset 4, and the first read starts at address 0.
    QCOMPARE(le32(reads[0]->bytes.data() + 4), 0u);
    QCOMPARE(le32(reads[1]->bytes.data() + 4), secondAddress);
    QCOMPARE(le32(reads[31]->bytes.data() + 4), lastAddress);
    for (const auto* block : reads)
        QCOMPARE(int(block->bytes[3]), framType);
}

void TestFramThread::unknownChip_data()
{
    // reply is the 8-byte answer to the ID command. dataLine is how the run is expected to print
    // it.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("dataLine");

    // With an all-zero reply, even the zero bytes print as a single "0" each: eight bytes become
    // eight digits.
    QTest::newRow("all zero") << QByteArray(8, '\0') << "DATA:00000000";
    QTest::newRow("all 0xFF") << QByteArray(8, char(0xFF)) << "DATA:ffffffffffffffff";
    // Each byte without leading zeros: 11 11 80 1 0 c2 5 ab.
    QTest::newRow("mixed") << QByteArray("\x11\x11\x80\x01\x00\xC2\x05\xAB", 8) << "DATA:11118010c25ab";
}

void TestFramThread::unknownChip()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, dataLine);

    // The last reply byte is also the id the model is built with. set_id_reply then sets all eight
    // bytes that it answers with.
    Bench bench{uint8_t(reply[7])};
    std::array<uint8_t, 8> bytes;
    std::copy(reply.begin(), reply.end(), bytes.begin());
    bench.chip.set_id_reply(bytes);
    const QString file = work_file("unknown.sav");

    // An unknown type ends the run after the ID command, as a failure, with no read and no file.
    const QStringList expected = {log_line(DEVICE_LINE), log_line("Unknow FRAM type.\n"), log_line(dataLine),
                                  progress(1, 1), error_line(0)};
    QCOMPARE(bench.run(1, file), expected);
    QCOMPARE(bench.commands(), QList<uint16_t>{cmd::CMD_FRAM_ID});
    QVERIFY(!QFile::exists(file));
}

void TestFramThread::noReader()
{
    Bench bench(FlashChipModel::MX29L1101);
    // With no drive, the run fails before any block is sent, and the device line never appears.
    bench.reader.set_drive_present(false);
    const QStringList expected = {log_line("Can not found device."), progress(1, 1), error_line(0)};
    QCOMPARE(bench.run(1, work_file("none.sav")), expected);
    QVERIFY(bench.reader.blocks().empty());
}

// The program's usual line, then the one that says why the reader cannot be used.
void TestFramThread::readerCannotBeUsed_data()
{
    QTest::addColumn<bool>("hidDenied");  // else the drive is mounted read-only
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("HID device denied, no drive")
        << true
        << QStringList{log_line("Can not found device."),
                       log_line("The reader is plugged in, but this user may not open its HID device "
                                "sim-reader/hidraw0 (permission denied). The udev rule 70-n64-reader.rules gives "
                                "access: the installed program has it in /usr/lib/udev/rules.d. Reload the udev "
                                "rules and plug the reader in again, as the README's section \"Linux: reader "
                                "access\" shows."),
                       progress(1, 1), error_line(0)};
    QTest::newRow("drive mounted read-only")
        << false
        << QStringList{log_line(DEVICE_LINE), log_line("Send FRAM command error."),
                       log_line("The reader's drive /run/sim-reader/ is mounted read-only, so no command can be "
                                "sent to the reader: mount it writable."),
                       progress(1, 1), error_line(0)};
}

void TestFramThread::readerCannotBeUsed()
{
    QFETCH(bool, hidDenied);
    QFETCH(QStringList, expected);
    Bench bench(FlashChipModel::MX29L1101);
    // A HID device that is present but denied, with no drive. The expected line names the
    // simulated hidraw path.
    if (hidDenied) {
        bench.reader.set_hid_present(true);
        bench.reader.deny_hid_access(true);
        bench.reader.set_drive_present(false);
    } else {
        // With a read-only mount, the device line still appears, so the failure comes when the
        // first command would be sent.
        bench.reader.set_drive_write_access(platform::WriteAccess::ReadOnlyMount);
    }
    QCOMPARE(bench.run(1, work_file("unusable.sav")), expected);
    // In both rows nothing reaches the reader.
    QVERIFY(bench.reader.blocks().empty());
}

// ---- Read -----------------------------------------------------------------

void TestFramThread::readGoldenBlock()
{
    // The MX29L1100 has fram_type 2, whose addresses count words, so its second read carries 2048
    // for byte offset 4096.
    Bench bench(FlashChipModel::MX29L1100);
    bench.run(1, work_file("golden.sav"));
    const auto reads = bench.blocks(cmd::CMD_FRAM_READ);
    QCOMPARE(reads.size(), size_t(32));
    const uint8_t expected[12] = {
        0x5A,                    // marker
        0x10, 0x0D,              // CMD_FRAM_READ, little-endian
        0x02,                    // fram_type of the MX29L1100
        0x00, 0x08, 0x00, 0x00,  // address 2048: byte offset 4096 in 16-bit words
        0x00, 0x10,              // length 4096
        0x00, 0x00,              // unused
    };
    // Checks only the second read: its 12 header bytes, then bytes 12 to 509, which must all be
    // zero.
    QCOMPARE(to_bytes(std::vector<uint8_t>(reads[1]->bytes.begin(), reads[1]->bytes.begin() + 12)),
             QByteArray(reinterpret_cast<const char*>(expected), 12));
    for (size_t i = 12; i < 510; ++i)
        QCOMPARE(int(reads[1]->bytes[i]), 0);
}

void TestFramThread::readFileNotWritten()
{
    Bench bench(FlashChipModel::MN63F81MPN);
    // The folder does not exist, so the save fails after a full read. Only the last three events
    // are checked.
    const QString file = QString(TEST_WORK_DIR) + "/no-such-folder/read.sav";
    const QStringList events = bench.run(1, file);
    QCOMPARE(events.mid(events.size() - 3),
             (QStringList{log_line("Save file error." + file), progress(1, 1), error_line(0)}));
}

// Cancel during a read stops it at the next slice; the user's earlier file
// stays as it was. A Cancel after the last slice still writes no file, as
// quitting at once promises.
void TestFramThread::cancelledReadWritesNoFile_data()
{
    QTest::addColumn<QString>("when");  // the progress event at which Cancel comes
    QTest::addColumn<QString>("line");
    // 8192 is one progress slice, made of two 4096-byte reads.
    QTest::newRow("after the first slice")
        << progress(8192, CHIP) << "Cancelled: 8192 of 131072 bytes read; the file was not written.";
    QTest::newRow("after the last slice")
        << progress(CHIP, CHIP) << "Cancelled: all 131072 bytes were read, but the file was not written.";
}

void TestFramThread::cancelledReadWritesNoFile()
{
    QFETCH(QString, when);
    QFETCH(QString, line);
    Bench bench(FlashChipModel::MX29L1101);
    // The hook runs on the worker thread inside the matching emit, so Cancel arrives at an exact
    // point of the read.
    bench.on_progress = [&](int ile, int max) {
        if (progress(ile, max) == when)
            bench.thread.canceled();
    };
    // An earlier 100-byte file sits at the target. After a Cancel it must still hold the same
    // bytes, byte for byte.
    const QString file = save_file("cancelled-read.sav", pattern(100, 7));
    const QStringList events = bench.run(1, file);
    QCOMPARE(events.mid(events.size() - 3), (QStringList{log_line(line), progress(1, 1), error_line(0)}));
    QCOMPARE(read_file(file), pattern(100, 7));
}

// ---- Write ----------------------------------------------------------------

void TestFramThread::writeFiveThousandBytes()
{
    Bench bench(FlashChipModel::MX29L1101);
    const QByteArray data = pattern(5000, 1);
    // Mode 0 writes the 5000-byte file to the chip.
    const QStringList events = bench.run(0, save_file("5000.sav", data));

    QCOMPARE(events, erase_and_write("Find:MX29L1101", 5000) << progress(1, 1) << error_line(1));
    // Two whole steps: the file's bytes, then 3,192 erased bytes.
    QCOMPARE(bench.blocks(cmd::CMD_FRAM_WRITE).size(), size_t(32));
    // The first 5000 cells hold the file, and every later cell reads 0xFF.
    QCOMPARE(to_bytes(bench.chip.cells(), 0, 5000), data);
    QCOMPARE(to_bytes(bench.chip.cells(), 5000), QByteArray(CHIP - 5000, char(0xFF)));
    const auto& last = *bench.blocks(cmd::CMD_FRAM_WRITE).back();
    // The 32nd block starts at 31*256 = 7936. Its 256 bytes all lie past byte 5000, so they are
    // all 0xFF.
    QCOMPARE(le32(last.bytes.data() + 4), 7936u);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(last.bytes.data() + 12), 256), QByteArray(256, char(0xFF)));
}

void TestFramThread::writeLongFileIsCut()
{
    Bench bench(FlashChipModel::MX29L1100);
    const QByteArray data = pattern(200000, 2);
    // A 200000-byte file with verify on.
    const QStringList events = bench.run(0, save_file("200000.sav", data), true);

    QCOMPARE(events, erase_and_write("Find:MX29L1100", CHIP)
                         << log_line("Start verify FRAM...") << log_line("Verify FRAM success.") << progress(1, 1)
                         << error_line(1));
    // 131072 / 256 = 512 blocks. The file's bytes past the chip size are never sent.
    QCOMPARE(bench.blocks(cmd::CMD_FRAM_WRITE).size(), size_t(32 * 16));
    QCOMPARE(to_bytes(bench.chip.cells()), data.left(CHIP));
}

// Sixteen blocks per command file; byte addresses for every fram_type.
void TestFramThread::writeBlockLayout()
{
    Bench bench(FlashChipModel::MX29L1100);
    const QByteArray data = pattern(8192, 3);
    bench.run(0, save_file("layout.sav", data));

    const auto writes = bench.blocks(cmd::CMD_FRAM_WRITE);
    // 8192 bytes in 256-byte blocks give 32 blocks.
    QCOMPARE(writes.size(), size_t(32));
    for (size_t k = 0; k < writes.size(); ++k) {
        const uint8_t* b = writes[k]->bytes.data();
        QCOMPARE(int(b[3]), 2);                      // fram_type
        // Block k is at byte address 256*k. Unlike the reads, this holds for fram_type 2 as well.
        QCOMPARE(le32(b + 4), uint32_t(256 * k));    // byte address
        QCOMPARE(int(b[8] | (b[9] << 8)), 256);      // length
        QCOMPARE(int(b[10] | b[11]), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(b + 12), 256), data.mid(int(256 * k), 256));
        // file_index advances every 16 blocks: blocks 0 to 15 share one command file, and blocks
        // 16 to 31 share the next.
        QCOMPARE(writes[k]->file_index, writes[0]->file_index + k / 16);
    }
    const auto& files = bench.reader.command_files();
    // A command file of 16 blocks is 8192 bytes, which is 512 bytes per block.
    QCOMPARE(files[writes[0]->file_index].size(), size_t(8192));
    const QList<uint16_t> commands = bench.commands();
    // Write mode must be the command just before the first write.
    QCOMPARE(commands.indexOf(cmd::CMD_FRAM_WRITE_MODE) + 1, commands.indexOf(cmd::CMD_FRAM_WRITE));
}

// ---- Erase ----------------------------------------------------------------

void TestFramThread::eraseRetriesThenSucceeds()
{
    Bench bench(FlashChipModel::KC_15B0_8E);
    // The first two erase attempts fail, and the third succeeds.
    bench.chip.spoil_erases(2);
    const QStringList events = bench.run(0, save_file("retry.sav", pattern(4096, 4)));

    // Retry i first sends i/60 and then i/30. Success after attempt 3 reports 3/3, where a
    // first-attempt success reports 1/1.
    const QStringList expected = {log_line(DEVICE_LINE), log_line("Find:29L1100KC-15B0"),
                                  log_line("Start erase FRAM..."), progress(1, 30), progress(2, 60),
                                  progress(2, 30), progress(3, 60), progress(3, 30),
                                  log_line("Erase FRAM success."), progress(3, 3)};
    QCOMPARE(events.mid(0, expected.size()), expected);
    QCOMPARE(events.last(), error_line(1));
    QCOMPARE(bench.chip.erases(), 3);
}

void TestFramThread::eraseTimeOut()
{
    Bench bench(FlashChipModel::MX29L1101);
    // With -1, every attempt fails, as the 30 erases expected below show.
    bench.chip.spoil_erases(-1);
    const QStringList events = bench.run(0, save_file("timeout.sav", pattern(4096, 5)));

    QStringList expected = {log_line(DEVICE_LINE), log_line("Find:MX29L1101"), log_line("Start erase FRAM..."),
                            progress(1, 30)};
    // Attempts 2 to 30 add 29 pairs of i/60 and i/30.
    for (int i = 2; i <= 30; ++i)
        expected << progress(i, 60) << progress(i, 30);
    // A timed-out erase counts the chip as partly erased, with 0 of the file's 4096 bytes written.
    expected << log_line("erase time out.")
             << log_line("The cartridge save is now incomplete (partly erased, 0 of 4096 bytes written).")
             << progress(1, 1) << error_line(0);
    QCOMPARE(events, expected);
    QCOMPARE(bench.chip.erases(), 30);
    // After a failed erase, the write never begins.
    QVERIFY(!bench.commands().contains(cmd::CMD_FRAM_WRITE_MODE));
}

void TestFramThread::eraseStatusFailed()
{
    Bench bench(FlashChipModel::MX29L1101);
    // A status that reports a failed erase ends the run at once with "erase error.", with no
    // retry.
    bench.chip.fail_erases(true);
    const QStringList events = bench.run(0, save_file("failed.sav", pattern(4096, 6)));

    const QStringList expected = {log_line(DEVICE_LINE), log_line("Find:MX29L1101"), log_line("Start erase FRAM..."),
                                  progress(1, 30), log_line("erase error."),
                                  log_line("The cartridge save is now incomplete (partly erased, 0 of 4096 bytes "
                                           "written)."),
                                  progress(1, 1), error_line(0)};
    QCOMPARE(events, expected);
    QCOMPARE(bench.chip.erases(), 1);
}

void TestFramThread::eraseWaitsForBusyStatus()
{
    Bench bench(FlashChipModel::MX29L1101);
    // The model answers busy 1000 times. The thread keeps polling, so there are 1000 busy polls
    // plus 1 final poll, 1001 in all, within one erase.
    bench.chip.set_busy_polls(1000);
    const QStringList events = bench.run(0, save_file("busy.sav", pattern(4096, 7)));
    QVERIFY(events.contains(log_line("Erase FRAM success.")));
    QCOMPARE(events.last(), error_line(1));
    QCOMPARE(bench.chip.erases(), 1);
    QCOMPARE(bench.chip.status_polls(), 1001);
}

// An erase that never reports its end counts as a failed attempt after 30
// seconds (simulated time); after 30 such attempts the run times out.
void TestFramThread::eraseThatNeverEndsIsBounded()
{
    Bench bench(FlashChipModel::MX29L1101);
    bench.chip.never_finish_erases(true);
    // Time here is the simulated reader's clock, not the wall clock.
    const int64_t start = bench.reader.now_ms();
    const QStringList events = bench.run(0, save_file("never.sav", pattern(4096, 8)));

    QCOMPARE(events.mid(events.size() - 6),
             (QStringList{progress(30, 60), progress(30, 30), log_line("erase time out."),
                          log_line("The cartridge save is now incomplete (partly erased, 0 of 4096 bytes written)."),
                          progress(1, 1), error_line(0)}));
    QCOMPARE(bench.chip.erases(), 30);
    const int64_t elapsed = bench.reader.now_ms() - start;
    // 30 attempts, each bounded at 30000 ms, take at least 900000 ms and less than 930000 ms.
    QVERIFY(elapsed >= 30 * 30000);
    QVERIFY(elapsed < 30 * 31000);
    // No attempt ended, so no read-back of the erase was ever sent.
    QVERIFY(!bench.commands().contains(cmd::CMD_FRAM_READ));
}

// ---- Cancel ---------------------------------------------------------------

// Every Cancel of a write ends as a failure whose last line says what the
// chip now holds; the user's file is only read. Points: "log X" (after that
// line), "progress a/b" (after that progress), "poll n" (at the n-th status
// poll of an erase that never ends).
void TestFramThread::cancelledWriteFails_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("eraseWorks");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("chip");  // "unchanged", "erased", "not erased", or "file N": its first N bytes

    // %1 is filled with what the chip now holds.
    const QString incomplete = "Cancelled: the cartridge save is now incomplete (%1).";
    // The Cancel comes after identification and before the erase command.
    QTest::newRow("before the erase") << "log Find:MX29L1101" << true << false
                                      << "Cancelled: the cartridge save is unchanged." << "unchanged";
    // The erase never ends. Its cells stay unchanged, but because an erase was sent, the line says
    // "partly erased".
    QTest::newRow("during the status poll") << "poll 3" << false << false
                                            << incomplete.arg("partly erased, 0 of 20000 bytes written")
                                            << "unchanged";
    QTest::newRow("erase attempt that erased") << progress(1, 30) << true << false
                                               << incomplete.arg("erased, 0 of 20000 bytes written") << "erased";
    QTest::newRow("erase attempt that failed") << progress(1, 30) << false << false
                                               << incomplete.arg("partly erased, 0 of 20000 bytes written")
                                               << "not erased";
    // progress 0/20000 follows the first 4096-byte step, so 4096 bytes are on the chip.
    QTest::newRow("after the first write step") << progress(0, 20000) << true << false
                                                << incomplete.arg("4096 of 20000 bytes written") << "file 4096";
    QTest::newRow("after the first write step, verify on") << progress(0, 20000) << true << true
                                                           << incomplete.arg("4096 of 20000 bytes written")
                                                           << "file 4096";
    // progress 12288/20000 follows the fourth step, so 16384 bytes are written before the fifth
    // step (bytes 16384 to 19999).
    QTest::newRow("before the last write step") << progress(12288, 20000) << true << true
                                                << incomplete.arg("16384 of 20000 bytes written") << "file 16384";
}

void TestFramThread::cancelledWriteFails()
{
    QFETCH(QString, point);
    QFETCH(bool, eraseWorks);
    QFETCH(bool, verify);
    QFETCH(QString, line);
    QFETCH(QString, chip);

    Bench bench(FlashChipModel::MX29L1101);
    const std::vector<uint8_t> before = bench.chip.cells();
    // cancelledAt keeps the simulated time of the first Cancel only. Later calls still call
    // canceled() again.
    int64_t cancelledAt = -1;
    auto cancelNow = [&] {
        if (cancelledAt < 0)
            cancelledAt = bench.reader.now_ms();
        bench.thread.canceled();
    };
    // For "poll n" the erase never ends. The exchange hook cancels once the model has counted n
    // status polls, and cancels again on every later exchange.
    if (point.startsWith("poll ")) {
        bench.chip.never_finish_erases(true);
        const int polls = point.mid(5).toInt();
        bench.reader.on_exchange([&bench, &cancelNow, polls](SimulatedReader::Exchange, int) {
            if (bench.chip.status_polls() >= polls)
                cancelNow();
        });
    } else {
        // The attempt reports its end at the first poll, so a Cancel at its
        // start is seen after its read-back.
        bench.chip.set_busy_polls(0);
        if (!eraseWorks)
            bench.chip.spoil_erases(-1);
    }
    // For the other points, Cancel comes inside the emit of the named event.
    bench.on_event = [&](const QString& event) {
        if (event == point)
            cancelNow();
    };
    const QByteArray data = pattern(20000, 9);
    const QString file = save_file("cancel-write.sav", data);
    const QStringList events = bench.run(0, file, verify);

    // The lists are joined, so a failure prints both as one readable string.
    QCOMPARE(events.mid(events.size() - 3).join("|"),
             (QStringList{log_line(line), progress(1, 1), error_line(0)}).join("|"));
    QVERIFY(!events.contains(log_line("Write FRAM success.")));
    QVERIFY(!events.contains(log_line("Start verify FRAM...")));
    QVERIFY(cancelledAt >= 0);
    // Cancel is seen within 100 ms (simulated time), even in the status poll.
    QVERIFY2(bench.reader.now_ms() - cancelledAt < 100, qPrintable(QString::number(bench.reader.now_ms() - cancelledAt)));
    // The user's file is only read and keeps all its bytes.
    QCOMPARE(read_file(file), data);

    const std::vector<uint8_t>& cells = bench.chip.cells();
    if (chip == "unchanged") {
        QVERIFY(cells == before);
    } else if (chip == "erased") {
        QCOMPARE(to_bytes(cells), QByteArray(CHIP, char(0xFF)));
    } else if (chip == "not erased") {
        QVERIFY(to_bytes(cells) != QByteArray(CHIP, char(0xFF)));
    } else {
        // "file N": the chip holds the file's first N bytes, the rest is erased, and N/256 write
        // blocks were sent. For example, 4096/256 = 16.
        const int written = chip.mid(5).toInt();
        QCOMPARE(to_bytes(cells, 0, size_t(written)), data.left(written));
        QCOMPARE(to_bytes(cells, size_t(written)), QByteArray(CHIP - written, char(0xFF)));
        QCOMPARE(bench.blocks(cmd::CMD_FRAM_WRITE).size(), size_t(written / 256));
    }
    if (!chip.startsWith("file"))
        QVERIFY(!bench.commands().contains(cmd::CMD_FRAM_WRITE));
    // Only a Cancel before the erase leaves the erase count at 0. The poll row has one erase that
    // never ended, and the other rows have one attempt each.
    QCOMPARE(bench.chip.erases(), chip == "unchanged" && !point.startsWith("poll") ? 0 : 1);
}

// ---- Verify ---------------------------------------------------------------

void TestFramThread::verifyPasses()
{
    Bench bench(FlashChipModel::MN63F81MPN);
    const QStringList events = bench.run(0, save_file("verify.sav", pattern(5000, 11)), true);
    QCOMPARE(events, erase_and_write("Find:MN63F81MPN", 5000)
                         << log_line("Start verify FRAM...") << log_line("Verify FRAM success.") << progress(1, 1)
                         << error_line(1));
    // Read mode, then the whole chip in 32 reads after the last write step.
    const QList<uint16_t> commands = bench.commands();
    // After the last write there is read mode, followed by exactly 32 reads. These cover the whole
    // chip, not only the 5000 written bytes.
    const int mode = commands.lastIndexOf(cmd::CMD_FRAM_READ_MODE);
    QVERIFY(mode > commands.lastIndexOf(cmd::CMD_FRAM_WRITE));
    QCOMPARE(commands.size() - mode - 1, 32);
}

void TestFramThread::verifyFindsBadCell()
{
    Bench bench(FlashChipModel::MN63F81MPN);
    bench.chip.dead_cell(4321);
    QByteArray data = pattern(5000, 12);
    // The file puts 0x12 at the dead cell's offset, and verify is expected to fail on that byte.
    data[4321] = 0x12;
    const QStringList events = bench.run(0, save_file("bad-cell.sav", data), true);
    // Only the last four events are checked.
    QCOMPARE(events.mid(events.size() - 4), (QStringList{log_line("Start verify FRAM..."),
                                                         log_line("Verify FRAM error."), progress(1, 1),
                                                         error_line(0)}));
}

// ---- A save chip is never erased for a file that cannot replace it ---------

void TestFramThread::unusableSaveFileLeavesChip_data()
{
    QTest::addColumn<QString>("file");
    // work_file removes the file, so this path does not exist.
    QTest::newRow("missing") << work_file("missing.sav");
    QTest::newRow("empty") << save_file("empty.sav", QByteArray());
    // The path of a folder, not of a file.
    QTest::newRow("a folder") << QString(TEST_WORK_DIR);
}

void TestFramThread::unusableSaveFileLeavesChip()
{
    QFETCH(QString, file);

    Bench bench(FlashChipModel::MX29L1101);
    const std::vector<uint8_t> before = bench.chip.cells();
    const QStringList expected = {log_line(DEVICE_LINE), log_line("Find:MX29L1101"),
                                  log_line("sram/fram file size error."), progress(1, 1), error_line(0)};
    // The file is checked after identification and before any erase, so the chip is never touched.
    QCOMPARE(bench.run(0, file), expected);
    QCOMPARE(bench.chip.erases(), 0);
    QVERIFY(bench.chip.cells() == before);
}

// ---- A failed exchange ends the run ---------------------------------------

// The last lines say what was read, or what the chip now holds: partly
// erased once an erase went out and was not seen to finish.
void TestFramThread::failedExchangeEndsRun_data()
{
    QTest::addColumn<int>("mode");
    // The fault is injected when the progress or the command file named in "when" is reached.
    QTest::addColumn<QString>("when");    // "progress a/b" or "command n" (the nth command file) injects the fault
    QTest::addColumn<QString>("fault");   // "reply" or "command"
    QTest::addColumn<QStringList>("lines");  // the last log lines
    QTest::addColumn<QString>("chip");    // "unchanged", "erase begun" (one erase, no write) or "file N"

    const QString read = "%1 of 131072 bytes read; the file was not written.";
    const QString incomplete = "The cartridge save is now incomplete (%1).";
    const QString notErased = incomplete.arg("partly erased, 0 of 9000 bytes written");
    // An empty "when" injects the fault before the run, so the ID reply is lost.
    QTest::newRow("ID reply lost") << 1 << QString() << "reply" << QStringList{"Read FRAM error."} << "unchanged";
    QTest::newRow("read reply lost") << 1 << progress(8192, CHIP) << "reply"
                                     << QStringList{"Read FRAM error.", read.arg(8192)} << "unchanged";
    QTest::newRow("read command not written") << 1 << progress(8192, CHIP) << "command"
                                              << QStringList{"Send FRAM command error.", read.arg(8192)}
                                              << "unchanged";
    // ID, read mode, then the fourth read: the second half of a slice.
    QTest::newRow("read command not written mid-slice") << 1 << "command 6" << "command"
                                                        << QStringList{"Send FRAM command error.", read.arg(12288)}
                                                        << "unchanged";
    QTest::newRow("erase status lost") << 0 << progress(1, 30) << "reply"
                                       << QStringList{"Read FRAM error.", notErased} << "erase begun";
    QTest::newRow("erase command not written") << 0 << progress(1, 30) << "command"
                                               << QStringList{"Send FRAM command error."} << "unchanged";
    // ID, erase, then the read mode of the read-back.
    QTest::newRow("erase read-back not sent") << 0 << "command 3" << "command"
                                              << QStringList{"Send FRAM command error.", notErased} << "erase begun";
    // A step that fails after others went through leaves the chip part written.
    QTest::newRow("write step not written")
        << 0 << progress(0, 9000) << "command"
        << QStringList{"Send FRAM command error.", incomplete.arg("4096 of 9000 bytes written")} << "file 4096";
}

void TestFramThread::failedExchangeEndsRun()
{
    QFETCH(int, mode);
    QFETCH(QString, when);
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    QFETCH(QString, chip);

    Bench bench(FlashChipModel::MX29L1101);
    const std::vector<uint8_t> before = bench.chip.cells();
    // "reply" makes the chip lose replies from then on. "command" makes the reader fail to write
    // command files.
    auto inject = [&bench, fault]() {
        if (fault == "reply")
            bench.chip.lose_replies(-1);
        else
            bench.reader.fail_command_writes(true);
    };
    if (when.isEmpty())
        inject();
    bench.on_progress = [&](int ile, int max) {
        if (progress(ile, max) == when)
            inject();
    };
    if (when.startsWith("command ")) {
        const int nth = when.mid(8).toInt();
        // The hook counts command files only. A match on their number injects the fault at that
        // exchange.
        bench.reader.on_exchange([&inject, nth](SimulatedReader::Exchange kind, int number) {
            if (kind == SimulatedReader::Exchange::CommandFile && number == nth)
                inject();
        });
    }
    // work_file removes the target first. For a write, save_file recreates the same path with the
    // data, so it is the source. For a read, the path must stay absent.
    const QString target = work_file("failed-exchange.sav");
    const QByteArray data = pattern(9000, 13);
    const QString file = mode == 0 ? save_file("failed-exchange.sav", data) : target;
    const QStringList events = bench.run(mode, file);

    QStringList expected;
    for (const QString& line : lines)
        expected << log_line(line);
    expected << progress(1, 1) << error_line(0);
    // Only the tail of the list is checked: the expected log lines, then 1/1 and error 0.
    QCOMPARE(events.mid(events.size() - expected.size()), expected);
    QVERIFY(!events.contains(log_line("Write FRAM success.")));
    if (mode == 1)
        QVERIFY(!QFile::exists(target));
    else
        QCOMPARE(read_file(file), data);

    // "unchanged" also requires that no erase reached the chip.
    if (chip == "unchanged") {
        QVERIFY(bench.chip.cells() == before);
        QCOMPARE(bench.chip.erases(), 0);
    } else if (chip == "erase begun") {
        // "erase begun" means one erase and no write command.
        QCOMPARE(bench.chip.erases(), 1);
        QVERIFY(!bench.commands().contains(cmd::CMD_FRAM_WRITE));
    } else {
        // "file N": the file's first N bytes, then erased cells.
        const int written = chip.mid(5).toInt();
        QCOMPARE(to_bytes(bench.chip.cells(), 0, size_t(written)), data.left(written));
        QCOMPARE(to_bytes(bench.chip.cells(), size_t(written)), QByteArray(CHIP - written, char(0xFF)));
    }
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestFramThread)
#include "test_fram_thread.moc"
