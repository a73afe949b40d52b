// The drive scan over a fake /proc and /sys tree written at test time.
#include "mount_table.h"
#include "ordinary_user.h"
#include "platform/linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Creates the missing parent folders and replaces any earlier content. A failing QVERIFY leaves
// only this helper and marks the running test as failed, so callers go on past it.
void write_text(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// mountinfo lines: id, parent, major:minor, root, mount point, options,
// optional fields, "-", type, source, super options.
const char* const MOUNTINFO =
    "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "22 21 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "23 21 8:1 / /boot/efi rw,relatime shared:2 - vfat /dev/sda1 rw\n"
    "40 21 8:17 / /media/user/N64\\040DUMPER rw,nosuid shared:30 master:7 - vfat /dev/sdb1 rw\n"
    "41 21 8:32 / /media/user/WHOLE rw - vfat /dev/sdc rw\n"
    "42 21 179:1 / /media/user/CARD rw - exfat /dev/mmcblk0p1 rw\n"
    "43 21 11:0 / /media/user/DISC ro - iso9660 /dev/sr0 ro\n"
    "44 21 8:17 /saves /home/user/saves rw - vfat /dev/sdb1 rw\n";

}  // namespace

// Every step reads the same fake tree: proc_ and sys_ are set once in initTestCase and handed to
// each new platform::LinuxFiles.
class DriveScanTest : public QObject {
    Q_OBJECT

private:
    QString proc_;
    QString sys_;

private slots:
    // sda is a fixed disk with two partitions and sdb a removable one with one partition. sdc is
    // removable with no partition folders, mmcblk0 reports 0 despite its partition, and sr0
    // reports 1 but also has a device type file. The rows of removableByParentDisk rely on each of
    // these shapes.
    void initTestCase()
    {
        const QString root = TEST_WORK_DIR;
        // Leftovers from an earlier run would add folders the scan might pick up.
        QDir(root).removeRecursively();
        proc_ = root + "/proc";
        sys_ = root + "/sys";
        write_text(proc_ + "/self/mountinfo", MOUNTINFO);
        write_text(sys_ + "/block/sda/removable", "0\n");
        QDir().mkpath(sys_ + "/block/sda/sda1");
        QDir().mkpath(sys_ + "/block/sda/sda2");
        write_text(sys_ + "/block/sdb/removable", "1\n");
        QDir().mkpath(sys_ + "/block/sdb/sdb1");
        write_text(sys_ + "/block/sdc/removable", "1\n");
        write_text(sys_ + "/block/mmcblk0/removable", "0\n");
        QDir().mkpath(sys_ + "/block/mmcblk0/mmcblk0p1");
        write_text(sys_ + "/block/sr0/removable", "1\n");
        write_text(sys_ + "/block/sr0/device/type", "5\n");
    }

    // Seven roots from eight mountinfo lines. The bind mount of /saves is dropped, the octal
    // escape \040 becomes a space, and each root gains a trailing slash.
    void rootsFollowMountinfoOrder()
    {
        platform::LinuxFiles files(proc_.toStdString(), sys_.toStdString());
        const std::vector<std::string> expected = {
            "/", "/proc/", "/boot/efi/", "/media/user/N64 DUMPER/", "/media/user/WHOLE/", "/media/user/CARD/",
            "/media/user/DISC/"};
        // Comparing whole vectors checks order and count as well as content.
        QVERIFY(files.drive_roots() == expected);
    }

    void bindMountOfASubFolderIsNoDrive()
    {
        // Parsing keeps all eight lines, the bind mount included; only the drive list leaves it
        // out.
        const std::vector<platform::MountEntry> mounts = platform::parse_mountinfo(MOUNTINFO);
        QCOMPARE(mounts.size(), size_t(8));
        QCOMPARE(QString::fromStdString(mounts[3].fs_root), QString("/"));
        QCOMPARE(QString::fromStdString(mounts[7].fs_root), QString("/saves"));
        // fs_root is the folder inside the file system, while root is the mount point with a slash
        // added.
        QCOMPARE(QString::fromStdString(mounts[7].root), QString("/home/user/saves/"));
    }

    void removableByParentDisk_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("removable");
        QTest::newRow("system disk") << "/" << false;
        QTest::newRow("pseudo file system") << "/proc/" << false;
        QTest::newRow("partition of a fixed disk") << "/boot/efi/" << false;
        QTest::newRow("partition of a removable disk") << "/media/user/N64 DUMPER/" << true;
        QTest::newRow("whole removable disk") << "/media/user/WHOLE/" << true;
        // mmcblk0p1 belongs to mmcblk0, whose removable file says 0, so the card reader counts as
        // fixed.
        QTest::newRow("card reader reporting 0") << "/media/user/CARD/" << false;
        QTest::newRow("optical drive") << "/media/user/DISC/" << false;
        // A root must match a mount point of the table exactly, trailing slash included; otherwise
        // the answer is false.
        QTest::newRow("not mounted") << "/media/user/OTHER/" << false;
        QTest::newRow("mount point without slash") << "/media/user/WHOLE" << false;
    }

    void removableByParentDisk()
    {
        QFETCH(QString, root);
        QFETCH(bool, removable);
        platform::LinuxFiles files(proc_.toStdString(), sys_.toStdString());
        QCOMPARE(files.is_removable(root.toStdString()), removable);
    }

    // An unreadable mount table yields an empty list rather than an error.
    void missingProcGivesNoDrives()
    {
        platform::LinuxFiles files((proc_ + "/absent").toStdString(), sys_.toStdString());
        QVERIFY(files.drive_roots().empty());
    }

    // Why a command file could not be written on the reader's drive: the
    // mount table's read-only mounts, then this user's permissions.
    void writeAccess_data()
    {
        QTest::addColumn<QString>("options");        // of the mount
        QTest::addColumn<QString>("super_options");  // of its file system
        QTest::addColumn<int>("folder_mode");
        QTest::addColumn<int>("file_mode");  // 0: no command file yet
        QTest::addColumn<bool>("mounted");   // the folder is a mount point of the table
        QTest::addColumn<int>("access");
        using platform::WriteAccess;
        QTest::newRow("writable drive") << "rw,nosuid" << "rw" << 0777 << 0666 << true << int(WriteAccess::Writable);
        QTest::newRow("writable, no command file yet")
            << "rw" << "rw" << 0777 << 0 << true << int(WriteAccess::Writable);
        QTest::newRow("mounted read-only") << "ro,nosuid" << "rw" << 0755 << 0644 << true << int(WriteAccess::ReadOnlyMount);
        QTest::newRow("file system read-only")
            << "rw" << "ro,errors=remount-ro" << 0755 << 0644 << true << int(WriteAccess::ReadOnlyMount);
        QTest::newRow("an option that only starts with ro")
            << "rw,relatime" << "rw" << 0777 << 0666 << true << int(WriteAccess::Writable);
        QTest::newRow("folder not writable by this user")
            << "rw" << "rw" << 0555 << 0 << true << int(WriteAccess::NotPermitted);
        QTest::newRow("command file not writable by this user")
            << "rw" << "rw" << 0777 << 0444 << true << int(WriteAccess::NotPermitted);
        // The table's ro mount lies at another folder, so the drive folder falls under the rw root
        // mount and only permissions decide.
        QTest::newRow("not a mount point, writable") << "ro" << "ro" << 0777 << 0 << false << int(WriteAccess::Writable);
    }

    // Each row builds its own temporary folder with a READER folder and an optional CMD.CMD, plus
    // a two-line mountinfo whose second mount carries the row's options. Only the proc root
    // changes; sys_ is the tree built in initTestCase.
    void writeAccess()
    {
        QFETCH(QString, options);
        QFETCH(QString, super_options);
        QFETCH(int, folder_mode);
        QFETCH(int, file_mode);
        QFETCH(bool, mounted);
        QFETCH(int, access);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Opens the temporary folder to other users so that the ordinary user can reach the READER
        // folder inside it.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString drive = dir.path() + "/READER";
        QVERIFY(QDir().mkpath(drive));
        if (file_mode) {
            // 512 zero bytes stand in for an existing command file; no file is made when file_mode
            // is 0.
            write_text(drive + "/CMD.CMD", QByteArray(512, '\0'));
            QCOMPARE(::chmod(QFile::encodeName(drive + "/CMD.CMD").constData(), mode_t(file_mode)), 0);
        }
        // The folder mode is set after the file is written, because modes such as 0555 would keep
        // even the writer from creating CMD.CMD.
        QCOMPARE(::chmod(QFile::encodeName(drive).constData(), mode_t(folder_mode)), 0);
        // With mounted false the mount entry points at a folder that does not hold the drive.
        const QString point = mounted ? drive : dir.path() + "/elsewhere";
        write_text(dir.path() + "/proc/self/mountinfo",
                   "21 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n"
                   "40 21 8:17 / " + QFile::encodeName(point) + " " + options.toUtf8() + " - vfat /dev/sdb1 " +
                       super_options.toUtf8() + "\n");
        platform::LinuxFiles files((dir.path() + "/proc").toStdString(), sys_.toStdString());
        platform::WriteAccess result;
        {
            // Permissions bind root only where the mount does.
            OrdinaryUser user;
            // The same path is asked about whether or not CMD.CMD exists, so a missing file is
            // judged by its folder.
            result = files.write_access((drive + "/CMD.CMD").toStdString());
        }
        QCOMPARE(int(result), access);
    }

    void diskOfSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("disk");
        QTest::newRow("partition") << "/dev/sdb1" << "sdb";
        QTest::newRow("whole disk") << "/dev/sdc" << "sdc";
        QTest::newRow("mmc partition") << "/dev/mmcblk0p1" << "mmcblk0";
        // sdq has no folder under the fake sys/block, so no disk is named.
        QTest::newRow("unknown device") << "/dev/sdq9" << "";
        // A source outside /dev names no disk.
        QTest::newRow("no device") << "tmpfs" << "";
    }

    void diskOfSource()
    {
        QFETCH(QString, source);
        QFETCH(QString, disk);
        QCOMPARE(QString::fromStdString(platform::disk_of(sys_.toStdString(), source.toStdString())), disk);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(DriveScanTest)
#include "test_drive_scan.moc"
