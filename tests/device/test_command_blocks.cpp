// Command blocks, their CRC-16, the command file and the exchange-file
// reads (the 1024-byte rule), the user's data files.
#include "../platform/file_size_limit.h"
#include "device/device.h"
#include "platform/platform.h"
#include "simulated_reader.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace {

// Byte i is (i * 31 + seed) mod 256; because 31 is odd, any 256 consecutive bytes are all
// different, so a read from the wrong offset shows up. For example, seed 5 gives 5, 36, 67, and so
// on.
std::vector<uint8_t> numbered(size_t size, int seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    return bytes;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a comparison against expected
    // content fails rather than crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class CommandBlocksTest : public QObject {
    Q_OBJECT

private:
    QString work_;

private slots:
    void initTestCase()
    {
        // The whole work folder is removed and made again, so files left by an earlier run cannot
        // satisfy a check.
        work_ = TEST_WORK_DIR;
        QDir(work_).removeRecursively();
        QVERIFY(QDir().mkpath(work_));
    }

    void crc16Xmodem_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("crc");
        // For "123456789" the result 0x31C3 is the standard CRC-16/XMODEM check value.
        QTest::newRow("check value") << QByteArray("123456789") << 0x31C3;
        // Empty input must give 0, which pins the initial register value at zero.
        QTest::newRow("empty") << QByteArray() << 0x0000;
        // With a zero start, one byte of value 1 gives the polynomial 0x1021 itself. Bytes 2 and 3
        // give its shifted and combined forms.
        QTest::newRow("table entry 1") << QByteArray(1, '\x01') << 0x1021;
        QTest::newRow("table entry 2") << QByteArray(1, '\x02') << 0x2042;
        QTest::newRow("table entry 3") << QByteArray(1, '\x03') << 0x3063;
    }

    void crc16Xmodem()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, crc);
        QCOMPARE(int(crc16_xmodem(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()))), crc);
    }

    void initBlockIsStampedAndWritten()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        CmdBlock block;
        std::memset(&block, 0xAA, sizeof block);  // builders never set magic or CRC
        // Only bytes 0 to 2 and the CRC are non-zero in the golden image, so cmd_block_init must
        // also clear the 0xAA fill from every other byte.
        cmd_block_init(block, cmd::CMD_INIT);
        QCOMPARE(msc_send_cmd(&block, 512), 512);

        QCOMPARE(reader.command_files().size(), size_t(1));
        std::vector<uint8_t> golden(512, 0);
        golden[0] = 0x5A;    // magic
        golden[1] = 0x10;    // command 0x0110, little-endian
        golden[2] = 0x01;
        golden[510] = 0xB3;  // CRC-16/XMODEM of bytes 0..509, high byte first
        golden[511] = 0x7F;
        QVERIFY(reader.command_files()[0] == golden);
        QCOMPARE(block.crc[0], uint8_t(0xB3));  // stamped in place too
        // One parsed block and no rejects show that the simulated reader accepted the CRC it
        // recomputed.
        QCOMPARE(reader.blocks().size(), size_t(1));
        QCOMPARE(reader.rejected_blocks(), 0);
    }

    void threeBlocksGoInOneFile()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        CmdBlock blocks[3];
        const uint16_t commands[3] = {cmd::CMD_SET_ADDRESS, cmd::CMD_WRITE, cmd::CMD_EEP_READ};
        for (int k = 0; k < 3; ++k) {
            cmd_block_init(blocks[k], commands[k]);
            // Each block gets different params (0x11223344 times 1, 2 and 3, wrapping at 32 bits),
            // so the three CRCs differ and a CRC copied from another block would fail.
            put_le32(blocks[k].params, 0x11223344u * uint32_t(k + 1));
        }
        // Three 512-byte blocks give 1536, all written in one call.
        QCOMPARE(msc_send_cmd(blocks, sizeof blocks), 1536);

        QCOMPARE(reader.command_files().size(), size_t(1));
        const std::vector<uint8_t>& file = reader.command_files()[0];
        QCOMPARE(file.size(), size_t(1536));
        for (size_t k = 0; k < 3; ++k) {
            const uint8_t* block = file.data() + 512 * k;
            QCOMPARE(block[0], uint8_t(0x5A));
            uint16_t crc = crc16_xmodem(block, 510);  // each block from 0
            QCOMPARE(block[510], uint8_t(crc >> 8));
            QCOMPARE(block[511], uint8_t(crc & 0xFF));
            QCOMPARE(reader.blocks()[k].command, commands[k]);
            // A file_index of 0 for all three blocks means they arrived in the single command
            // file, not one file per block.
            QCOMPARE(reader.blocks()[k].file_index, size_t(0));
        }
        QCOMPARE(reader.rejected_blocks(), 0);
    }

    void zeroLengthLeavesEmptyCommandFile()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        // A zero length still writes the command file, left empty, and returns 0 with nothing for
        // the reader to parse.
        QCOMPARE(msc_send_cmd(nullptr, 0), 0);
        QCOMPARE(reader.command_files().size(), size_t(1));
        QVERIFY(reader.command_files()[0].empty());
        QVERIFY(reader.blocks().empty());
    }

    void failedCommandWriteGivesZero()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        reader.fail_command_writes(true);
        CmdBlock block;
        cmd_block_init(block, cmd::CMD_INIT);
        // cart_send_cmd also reports a failed command-file write as 0, not as a partial count.
        QCOMPARE(cart_send_cmd(&block, 512), 0);
        QVERIFY(reader.blocks().empty());
    }

    // A full drive cuts the command file short: the reader would act on
    // the blocks that landed, so anything but the whole run is a failure.
    void incompleteCommandFileIsAFailure_data()
    {
        QTest::addColumn<long>("room");  // bytes the drive takes
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("blocks_taken");
        // A room of -1 means the drive takes everything.
        QTest::newRow("whole run") << -1L << 1536 << 3;
        QTest::newRow("room for exactly the run") << 1536L << 1536 << 3;
        // One byte short still lets two whole blocks land, which the reader acts on, yet the call
        // must return 0.
        QTest::newRow("one byte short") << 1535L << 0 << 2;
        QTest::newRow("two of three blocks") << 1024L << 0 << 2;
        QTest::newRow("nothing fits") << 0L << 0 << 0;
    }

    void incompleteCommandFileIsAFailure()
    {
        QFETCH(long, room);
        QFETCH(int, expected);
        QFETCH(int, blocks_taken);
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        reader.limit_command_writes(room);
        CmdBlock blocks[3];
        for (CmdBlock& block : blocks)
            cmd_block_init(block, cmd::CMD_WRITE);
        QCOMPARE(msc_send_cmd(blocks, sizeof blocks), expected);
        // The run is sent twice, once through msc_send_cmd and once through cart_send_cmd, against
        // the same limit.
        QCOMPARE(cart_send_cmd(blocks, sizeof blocks), expected);
        // The reader's block list builds up over both sends, so it holds twice the blocks taken by
        // one send.
        QCOMPARE(int(reader.blocks().size()), 2 * blocks_taken);
    }

    // The same on a real file system: a write cut short by the file-size
    // limit, as a full drive would.
    void shortCommandFileOnDiskIsAFailure()
    {
        const QString drive = work_ + "/full-drive/";
        QDir(drive).removeRecursively();
        QVERIFY(QDir().mkpath(drive));
        // No SimulatedReader is set up here, so a fresh state pointing at a real folder sends the
        // writes through the real platform file layer.
        device_state() = DeviceState();
        device_state().root_path = drive.toStdString();
        CmdBlock blocks[3];
        for (CmdBlock& block : blocks)
            cmd_block_init(block, cmd::CMD_WRITE);
        // This unlimited send first leaves a complete 1536-byte command file in the folder.
        QCOMPARE(msc_send_cmd(blocks, sizeof blocks), 1536);

        int n = 0;
        {
            // The inner scope ends the limit before the checks and before anything else writes.
            FileSizeLimit limit(1024);
            n = msc_send_cmd(blocks, sizeof blocks);
        }
        // The state is reset so later tests do not keep writing into this folder.
        device_state() = DeviceState();

        QCOMPARE(n, 0);
        // The file now holds 1024 bytes, not the earlier 1536, so the short write replaced the old
        // command file instead of leaving it whole.
        QCOMPARE(QFileInfo(drive + CMD_FILE_NAME).size(), qint64(1024));
    }

    void readerRejectsCorruptBlocks()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        CmdBlock blocks[2];
        cmd_block_init(blocks[0], cmd::CMD_INIT);
        cmd_block_init(blocks[1], cmd::CMD_INIT);
        // This first, intact send puts two good blocks into the reader.
        QCOMPARE(msc_send_cmd(blocks, sizeof blocks), 1024);
        blocks[0].params[10] ^= 1;  // CRC no longer matches
        blocks[1].magic = 0x5B;
        const std::string path = std::string(sim::SimulatedReader::DRIVE_ROOT) + CMD_FILE_NAME;
        // The corrupted copy is written straight to the command-file path, bypassing the stamping,
        // so the reader sees a bad CRC and a bad magic.
        QCOMPARE(platform::files().create_and_write(path, blocks, sizeof blocks), 1024);
        QCOMPARE(reader.rejected_blocks(), 2);
        QCOMPARE(reader.blocks().size(), size_t(2));  // the two good ones of the first file
    }

    void responseReadFollowsTheSectorRule_data()
    {
        QTest::addColumn<unsigned>("len");
        QTest::addColumn<long>("limit");  // bytes the reader delivers per read
        QTest::addColumn<int>("expected");
        // A limit of -1 lets each read deliver everything. Lengths below 1024 go through a sector
        // read, and lengths from 1024 up are read straight.
        QTest::newRow("2 bytes via a sector") << 2u << -1L << 2;
        QTest::newRow("1023 bytes via a sector") << 1023u << -1L << 1023;
        QTest::newRow("1024 bytes straight") << 1024u << -1L << 1024;
        QTest::newRow("4096 bytes straight") << 4096u << -1L << 4096;
        QTest::newRow("short sector covering len") << 500u << 512L << 500;
        // Any length read through a sector needs the delivered bytes to cover the length,
        // otherwise the result is 0. A straight read instead returns whatever count arrived.
        QTest::newRow("short sector not covering len") << 1000u << 512L << 0;
        QTest::newRow("straight read gives the count") << 2048u << 512L << 512;
        QTest::newRow("nothing delivered") << 2u << 0L << 0;
    }

    void responseReadFollowsTheSectorRule()
    {
        QFETCH(unsigned, len);
        QFETCH(long, limit);
        QFETCH(int, expected);
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        // The whole response area is filled with the numbered pattern, so any shift in the copy
        // shows up in the memcmp.
        const std::vector<uint8_t> response = numbered(sim::SimulatedReader::RESPONSE_AREA, 5);
        reader.set_response(response.data(), response.size());
        reader.limit_reads(limit);
        // The 16 spare bytes, set to 0xEE, catch any copy of a full sector past len.
        std::vector<uint8_t> buf(len + 16, 0xEE);
        QCOMPARE(msc_read_response(0, buf.data(), len), expected);
        // The bytes compared are the lesser of limit and len. For example, 2048 with a limit of
        // 512 compares 512, and a limit of -1 compares all of len.
        size_t delivered = limit >= 0 && size_t(limit) < len ? size_t(limit) : len;
        if (expected > 0)
            QVERIFY(std::memcmp(buf.data(), response.data(), delivered) == 0);
        QCOMPARE(buf[len], uint8_t(0xEE));  // nothing written past len
    }

    void dumpReadUsesTheDataWindow()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        std::vector<uint32_t> offsets;
        // The window callback records each offset it is asked for and fills with 0x77.
        reader.set_data_window([&](uint32_t offset, uint8_t* buf, size_t len) {
            offsets.push_back(offset);
            std::memset(buf, 0x77, len);
            return len;
        });
        uint8_t small[2];
        QCOMPARE(msc_read_dump(4096, small, 2), 2);
        std::vector<uint8_t> big(2048);
        QCOMPARE(msc_read_dump(8192, big.data(), 2048), 2048);
        QCOMPARE(small[1], uint8_t(0x77));
        // Both the 2-byte read and the 2048-byte read reach the data window once each, at the
        // offset the caller gave, so dumps have no sector-read path.
        QVERIFY((offsets == std::vector<uint32_t>{4096, 8192}));
    }

    void missingExchangeFilesGiveZero_data()
    {
        QTest::addColumn<unsigned>("len");
        QTest::newRow("2") << 2u;
        QTest::newRow("1023") << 1023u;
        QTest::newRow("1024") << 1024u;
    }

    void missingExchangeFilesGiveZero()
    {
        QFETCH(unsigned, len);
        // The root points at an existing folder without the exchange files, so every length must
        // give 0 on both read paths.
        device_state().root_path = (work_ + "/empty-drive/").toStdString();
        QDir().mkpath(work_ + "/empty-drive");
        std::vector<uint8_t> buf(1024);
        QCOMPARE(msc_read_response(0, buf.data(), len), 0);
        QCOMPARE(msc_read_dump(0, buf.data(), len), 0);
        // The state is reset so later tests do not use this folder as the drive.
        device_state() = DeviceState();
    }

    void nullBufferOpensNothing()
    {
        // A null buffer gives 0 from both file readers.
        QCOMPARE(read_device_file("/etc/hostname", nullptr, 512, 0), 0);
        QCOMPARE(read_data_file("/etc/hostname", nullptr, 512, 0), 0);
    }

    void readerOverHidTouchesNoFile()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QVERIFY(find_device());
        // Over HID no drive root is set, so relative paths would resolve against the current
        // directory.
        QVERIFY(device_state().root_path.empty());
        const QString saved = QDir::currentPath();
        QDir().mkpath(work_ + "/cwd");
        // The current directory is switched to an empty folder, so any file a drive call creates
        // relative to an empty root lands here and is caught at the end.
        QDir::setCurrent(work_ + "/cwd");
        CmdBlock block;
        cmd_block_init(block, cmd::CMD_INIT);
        QCOMPARE(msc_send_cmd(&block, 512), 0);
        std::vector<uint8_t> buf(1024);
        QCOMPARE(msc_read_response(0, buf.data(), 2), 0);
        QCOMPARE(msc_read_dump(0, buf.data(), 1024), 0);
        // init_device returns 0 over HID here, and the drive-only calls above also return 0.
        QCOMPARE(init_device(), 0);
        QVERIFY(QDir(work_ + "/cwd").entryList(QDir::Files).isEmpty());
        QDir::setCurrent(saved);
        QVERIFY(reader.command_files().empty());
    }

    void dataFileRoundTrip()
    {
        const std::vector<uint8_t> data = numbered(3000, 9);
        const std::string path = (work_ + "/dump.n64").toStdString();
        QCOMPARE(write_data_file(path, data.data(), 3000), 3000);
        std::vector<uint8_t> back(1000);
        // A read of 1000 bytes at offset 2500 of a 3000-byte file stops at the end and returns the
        // remaining 500.
        QCOMPARE(read_data_file(path, back.data(), 1000, 2500), 500);
        QVERIFY(std::memcmp(back.data(), data.data() + 2500, 500) == 0);
        // Writing into a folder that does not exist returns 0.
        QCOMPARE(write_data_file((work_ + "/no-dir/x.sav").toStdString(), data.data(), 3000), 0);
    }

    void failedDataWriteKeepsTheOldFile()
    {
        const QString dir = work_ + "/keep";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QFile old(dir + "/game.sav");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old save");
        old.close();

        const std::vector<uint8_t> data = numbered(32 * 1024, 1);
        // SIGXFSZ is ignored, so going past the size limit makes the write fail instead of ending
        // the test process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = 1024;  // the write fails part way
        setrlimit(RLIMIT_FSIZE, &lowered);
        int n = write_data_file((dir + "/game.sav").toStdString(), data.data(), unsigned(data.size()));
        // The limit is restored before the checks, so QtTest's own output and later tests can
        // write normally.
        setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(n, 0);
        QCOMPARE(read_file(dir + "/game.sav"), QByteArray("old save"));
        // Only game.sav remains in the folder, so the failed write leaves no partial or temporary
        // file beside the kept one.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"game.sav"});
    }
};

QTEST_GUILESS_MAIN(CommandBlocksTest)
#include "test_command_blocks.moc"
