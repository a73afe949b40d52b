// The Linux files and drives: O_DIRECT reads, buffered reads, the two ways
// of writing, and the drive scan over a fake /proc and /sys tree.
#include "file_replacement.h"
#include "file_size_limit.h"
#include "mount_table.h"
#include "platform/linux.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// Byte i is (13·i + i/256) mod 256. The i/256 term shifts each 256-byte block: byte 0 is 0 and
// byte 256 is 1. A read from the wrong sector therefore gives different bytes.
QByteArray pattern(int size)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
    return bytes;
}

// Fails the running test if fewer bytes are written than given.
void write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// A file that cannot be opened reads as empty.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


}  // namespace

class LinuxFilesTest : public QObject {
    Q_OBJECT

private:
    QString work_;
    // One default-built LinuxFiles serves every step.
    platform::LinuxFiles files_;

    std::string path(const char* name) const { return (work_ + "/" + name).toStdString(); }

private slots:
    void initTestCase()
    {
        work_ = TEST_WORK_DIR;
        QDir(work_).removeRecursively();
        QVERIFY(QDir().mkpath(work_));
    }

    // The file is 8192 bytes, 16 sectors of 512. Counts or offsets that are not whole sectors give
    // 0. At 7680 only 512 bytes remain, so asking for 1024 gives 512, and at 8192 nothing is left.
    void unbufferedReadKeepsSectorAlignment_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("shift");  // caller's buffer misaligned by this
        QTest::addColumn<int>("expected");
        QTest::newRow("one sector") << qint64(0) << 512 << 0 << 512;
        QTest::newRow("two sectors at 512") << qint64(512) << 1024 << 0 << 1024;
        QTest::newRow("misaligned caller buffer") << qint64(1024) << 4096 << 1 << 4096;
        QTest::newRow("count not whole sectors") << qint64(0) << 1000 << 0 << 0;
        QTest::newRow("offset not whole sectors") << qint64(100) << 512 << 0 << 0;
        QTest::newRow("short at end of file") << qint64(7680) << 1024 << 0 << 512;
        QTest::newRow("beyond end of file") << qint64(8192) << 512 << 0 << 0;
    }

    void unbufferedReadKeepsSectorAlignment()
    {
        QFETCH(qint64, offset);
        QFETCH(int, len);
        QFETCH(int, shift);
        QFETCH(int, expected);
        const QByteArray content = pattern(8192);
        write_file(work_ + "/direct.bin", content);
        // Some file systems refuse O_DIRECT opens; the step is skipped there, not failed.
        int probe = ::open(path("direct.bin").c_str(), O_RDONLY | O_DIRECT);
        if (probe < 0)
            QSKIP("this file system refuses O_DIRECT");
        ::close(probe);

        // One spare byte, filled with 0xEE, lets the buffer start at shift 1 and still hold len
        // bytes.
        std::vector<uint8_t> storage(static_cast<size_t>(len) + 1, 0xEE);
        int n = files_.read_unbuffered(path("direct.bin"), storage.data() + shift, static_cast<size_t>(len), offset);
        QCOMPARE(n, expected);
        // Only the n bytes reported are compared with the file at the same offset.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage.data() + shift), n), content.mid(offset, n));
    }

    void unbufferedReadOfMissingFileGivesZero()
    {
        std::vector<uint8_t> buf(512);
        QCOMPARE(files_.read_unbuffered(path("missing.bin"), buf.data(), 512, 0), 0);
    }

    void bufferedReadTakesAnyOffset()
    {
        const QByteArray content = pattern(3000);
        write_file(work_ + "/buffered.bin", content);
        std::vector<uint8_t> buf(1000);
        QCOMPARE(files_.read_buffered(path("buffered.bin"), buf.data(), 1000, 7), 1000);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf.data()), 1000), content.mid(7, 1000));
        // From 2500 in a 3000-byte file only 500 bytes remain.
        QCOMPARE(files_.read_buffered(path("buffered.bin"), buf.data(), 1000, 2500), 500);
        QCOMPARE(files_.read_buffered(path("missing.bin"), buf.data(), 1000, 0), 0);
    }

    // The write truncates: a 2048-byte file becomes exactly the 512 new bytes, and a zero-length
    // write empties it. A missing folder gives -1.
    void createAndWriteReplacesContent()
    {
        write_file(work_ + "/cmd.bin", pattern(2048));
        const QByteArray fresh(512, 'x');
        QCOMPARE(files_.create_and_write(path("cmd.bin"), fresh.constData(), 512), 512);
        QCOMPARE(read_file(work_ + "/cmd.bin"), fresh);
        QCOMPARE(files_.create_and_write(path("cmd.bin"), nullptr, 0), 0);
        QCOMPARE(QFileInfo(work_ + "/cmd.bin").size(), qint64(0));
        QCOMPARE(files_.create_and_write(path("no-such-dir/cmd.bin"), fresh.constData(), 512), -1);
    }

    void replaceFileWritesWholeFile()
    {
        write_file(work_ + "/save.sav", "old");
        const QByteArray fresh = pattern(4096);
        QCOMPARE(files_.replace_file(path("save.sav"), fresh.constData(), 4096), 4096);
        QCOMPARE(read_file(work_ + "/save.sav"), fresh);
        QCOMPARE(files_.replace_file(path("no-such-dir/save.sav"), fresh.constData(), 4096), -1);
    }

    // The temporary file's name is cut from the target's: never inside a
    // UTF-8 character, which a file system may refuse as a name.
    void cutNameKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("max_bytes");
        QTest::addColumn<QString>("cut");
        // The euro sign is three bytes in UTF-8, so "ab" plus euro is 5 bytes. A limit of 4 falls
        // inside the euro and cuts back to "ab". A limit of 5 keeps "ab€" and drops "c".
        const QString euro(QChar(0x20AC));  // 3 bytes
        QTest::newRow("short enough") << "game.sav" << 8 << "game.sav";
        QTest::newRow("ASCII") << "game.sav" << 4 << "game";
        QTest::newRow("before a 3-byte character") << "ab" + euro << 2 << "ab";
        QTest::newRow("inside a 3-byte character") << "ab" + euro << 4 << "ab";
        QTest::newRow("after a 3-byte character") << "ab" + euro + "c" << 5 << "ab" + euro;
        // No whole character fits in 2 bytes, so the cut is empty.
        QTest::newRow("nothing left") << euro << 2 << "";
    }

    void cutNameKeepsWholeCharacters()
    {
        QFETCH(QString, name);
        QFETCH(int, max_bytes);
        QFETCH(QString, cut);
        QCOMPARE(QString::fromStdString(platform::cut_name(name.toStdString(), size_t(max_bytes))), cut);
    }

    void volumeLabelOfNoDriveIsEmpty()
    {
        QVERIFY(files_.volume_label(path("no-such-dir") + "/").empty());
    }

    // A 4096-byte file-size limit makes the 64 KiB write fail part way. The old save must keep its
    // content, and no temporary file may be left beside it.
    void replaceFileKeepsOldFileWhenWriteFails()
    {
        QDir(work_ + "/keep").removeRecursively();
        write_file(work_ + "/keep/save.sav", "the user's old save");
        const QByteArray fresh = pattern(64 * 1024);
        int n;
        {
            FileSizeLimit limit(4096);
            n = files_.replace_file((work_ + "/keep/save.sav").toStdString(), fresh.constData(), fresh.size());
        }
        // The count is whatever was written before the limit, so only its range is checked.
        QVERIFY(n >= 0 && n < fresh.size());
        QCOMPARE(read_file(work_ + "/keep/save.sav"), QByteArray("the user's old save"));
        QCOMPARE(QDir(work_ + "/keep").entryList(QDir::Files), QStringList{"save.sav"});
    }
};

QTEST_GUILESS_MAIN(LinuxFilesTest)
#include "test_linux_files.moc"
