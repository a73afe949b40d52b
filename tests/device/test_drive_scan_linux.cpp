// The drive scan on Linux: the real mount table reader over a fake /proc
// and /sys tree, and mount points on a real folder with and without the
// reader's response file.
#include "device/device.h"
#include "platform/linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int RESPONSE_FILE_SIZE = 8192 + 1024;

bool write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A response file with label at the information sector, size bytes long.
QByteArray response_file(const QByteArray& label, int size)
{
    QByteArray bytes(RESPONSE_FILE_SIZE, '\0');
    bytes.replace(8192, label.size(), label);
    return bytes.left(size);
}

// The Linux drive scan over the fake tree. Where the test folder's file
// system refuses unbuffered reads, the reads go buffered: the scan's
// choices are what this test is about.
class FakeTreeFiles : public platform::LinuxFiles {
public:
    FakeTreeFiles(const QString& proc, const QString& sys, bool direct)
        : LinuxFiles(proc.toStdString(), sys.toStdString()), direct_(direct)
    {
    }
    int read_unbuffered(const std::string& path, void* buf, size_t len, int64_t offset) override
    {
        return direct_ ? LinuxFiles::read_unbuffered(path, buf, len, offset)
                       : LinuxFiles::read_buffered(path, buf, len, offset);
    }

private:
    bool direct_;
};

}  // namespace

class DriveScanLinuxTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString media_;
    bool direct_ = true;

    // A mountinfo line mounting source's fs_root at media_/name.
    QByteArray mount(int id, const QString& name, const char* source, const char* fs_root = "/") const
    {
        const QString point = name == "/" ? "/" : media_ + "/" + name;
        return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " " + fs_root + " " +
               QFile::encodeName(point) + " rw,nosuid shared:" + QByteArray::number(id) + " - vfat " + source +
               " rw\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const QString sys = dir_.path() + "/sys/block/";
        media_ = dir_.path() + "/media";
        // sda: fixed system disk; sdb .. sdf: removable; sr0: a disc drive.
        QVERIFY(write_file(sys + "sda/removable", "0\n"));
        QVERIFY(QDir().mkpath(sys + "sda/sda1"));
        for (const char* disk : {"sdb", "sdc", "sdd", "sde", "sdf"}) {
            QVERIFY(write_file(sys + disk + "/removable", "1\n"));
            QVERIFY(QDir().mkpath(sys + disk + "/" + disk + "1"));
        }
        // The drives' contents.
        QVERIFY(QDir().mkpath(media_ + "/STICK/photos"));
        QVERIFY(write_file(media_ + "/READER/D-DRIVER.DMP", response_file("N64_KTB03_FW320", RESPONSE_FILE_SIZE)));
        QVERIFY(write_file(media_ + "/READER/DUMP.ROM", QByteArray(4096, '\xFF')));
        QVERIFY(write_file(media_ + "/SECOND/D-DRIVER.DMP", response_file("N64_KTB03_FW318", RESPONSE_FILE_SIZE)));
        QVERIFY(write_file(media_ + "/SHORT/D-DRIVER.DMP", response_file("N64_KTB03_FW320", 8192 + 512)));
        QVERIFY(write_file(media_ + "/FIXED/D-DRIVER.DMP", response_file("COPY_ON_DISK", RESPONSE_FILE_SIZE)));
        // A sub-folder of a stick holding a copy of the reader's files,
        // bind-mounted on its own.
        QVERIFY(write_file(media_ + "/BACKUP/D-DRIVER.DMP", response_file("BACKUP_COPY", RESPONSE_FILE_SIZE)));

        int probe = ::open(QFile::encodeName(media_ + "/READER/D-DRIVER.DMP").constData(), O_RDONLY | O_DIRECT);
        direct_ = probe >= 0;
        if (probe >= 0)
            ::close(probe);
    }

    void cleanup()
    {
        platform::install(nullptr, nullptr, nullptr);
        device_state() = DeviceState();
    }

    void findsTheReaderAmongTheMounts_data()
    {
        QTest::addColumn<QByteArray>("mountinfo");
        QTest::addColumn<QString>("root");  // empty: no reader found
        QTest::addColumn<QString>("label");
        const QByteArray system = mount(1, "/", "/dev/sda1");
        const QByteArray reader = mount(20, "READER", "/dev/sdc1");
        QTest::newRow("the reader alone") << system + reader << "READER" << "N64_KTB03_FW320";
        QTest::newRow("a stick before the reader")
            << system + mount(10, "STICK", "/dev/sdb1") + reader << "READER" << "N64_KTB03_FW320";
        QTest::newRow("a removable root file system")
            << mount(1, "/", "/dev/sdd1") + reader << "READER" << "N64_KTB03_FW320";
        QTest::newRow("a sub-folder bind mount first")
            << system + mount(10, "BACKUP", "/dev/sdb1", "/backup") + reader << "READER" << "N64_KTB03_FW320";
        QTest::newRow("two readers: the first in mount order")
            << system + mount(10, "SECOND", "/dev/sde1") + reader << "SECOND" << "N64_KTB03_FW318";
        QTest::newRow("a reader's files on a fixed disk first")
            << system + mount(10, "FIXED", "/dev/sda1") + reader << "READER" << "N64_KTB03_FW320";
        QTest::newRow("a short information sector first")
            << system + mount(10, "SHORT", "/dev/sdf1") + reader << "READER" << "N64_KTB03_FW320";
        QTest::newRow("only a stick") << system + mount(10, "STICK", "/dev/sdb1") << "" << "";
        QTest::newRow("the reader's files on a fixed disk only")
            << system + mount(10, "FIXED", "/dev/sda1") << "" << "";
        QTest::newRow("only the sub-folder bind mount")
            << system + mount(10, "BACKUP", "/dev/sdb1", "/backup") << "" << "";
        QTest::newRow("no mounts") << QByteArray() << "" << "";
    }

    void findsTheReaderAmongTheMounts()
    {
        QFETCH(QByteArray, mountinfo);
        QFETCH(QString, root);
        QFETCH(QString, label);
        const QString proc = dir_.path() + "/proc";
        QVERIFY(write_file(proc + "/self/mountinfo", mountinfo));
        FakeTreeFiles files(proc, dir_.path() + "/sys", direct_);
        platform::install(nullptr, &files, nullptr);
        device_state() = DeviceState();

        const bool found = msc_find_drive();
        QCOMPARE(found, !root.isEmpty());
        if (!found)
            return;
        const DeviceState& state = device_state();
        QCOMPARE(QString::fromStdString(state.root_path), media_ + "/" + root + "/");
        QCOMPARE(QString::fromStdString(state.device_label), label);
        QVERIFY(!state.in_bootloader);
        // The exchange files are reached on the drive found.
        std::vector<uint8_t> window(1024);
        QCOMPARE(msc_read_dump(0, window.data(), 1024), root == "READER" ? 1024 : 0);
    }
};

QTEST_GUILESS_MAIN(DriveScanLinuxTest)
#include "test_drive_scan_linux.moc"
