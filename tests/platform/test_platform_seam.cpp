// The process-wide implementation switch and the Linux clock.
#include "ordinary_user.h"
#include "platform/linux.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>

namespace {

// Counts requested sleeps and reports a fixed time of 42, so the test can tell this clock answers
// in place of the Linux one.
class NullClock : public platform::Clock {
public:
    void sleep_ms(int ms) override { slept += ms; }
    int64_t monotonic_ms() override { return 42; }
    int slept = 0;
};

}  // namespace

class PlatformSeamTest : public QObject {
    Q_OBJECT

private slots:
    void linuxIsTheDefault()
    {
        QVERIFY(dynamic_cast<platform::LinuxHid*>(&platform::hid()));
        QVERIFY(dynamic_cast<platform::LinuxFiles*>(&platform::files()));
        QVERIFY(dynamic_cast<platform::LinuxClock*>(&platform::clock()));
    }

    void installSwapsAndRestores()
    {
        NullClock clock;
        platform::install(nullptr, nullptr, &clock);
        platform::clock().sleep_ms(5);
        QCOMPARE(clock.slept, 5);
        QCOMPARE(platform::clock().monotonic_ms(), int64_t(42));
        QVERIFY(dynamic_cast<platform::LinuxFiles*>(&platform::files()));
        // Installing null for all three returns the clock to the Linux default.
        platform::install(nullptr, nullptr, nullptr);
        QVERIFY(dynamic_cast<platform::LinuxClock*>(&platform::clock()));
    }

    void monotonicClockNeverGoesBack()
    {
        platform::LinuxClock clock;
        int64_t first = clock.monotonic_ms();
        clock.sleep_ms(1);
        // Only "not earlier" is checked; a 1 ms sleep need not show as a larger value.
        QVERIFY(clock.monotonic_ms() >= first);
    }

    // A hidraw node that this user may not open (no udev rule) is told
    // apart from one that is gone.
    void hidNodeWithoutPermissionIsDenied()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString node = dir.path() + "/hidraw0";
        QFile file(node);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Mode 0 denies every user but root, hence the OrdinaryUser scope below.
        QCOMPARE(::chmod(QFile::encodeName(node).constData(), 0), 0);
        platform::LinuxHid hid;
        long denied = 0;
        long missing = 0;
        {
            OrdinaryUser user;
            QVERIFY(hid.open(node.toStdString()) == nullptr);
            // Read straight after each open, before a later call can change the last error.
            denied = hid.last_error_code(nullptr);
            QVERIFY(hid.open((dir.path() + "/hidraw9").toStdString()) == nullptr);
            missing = hid.last_error_code(nullptr);
        }
        QCOMPARE(denied, long(EACCES));
        // A missing node must not be mistaken for a permission problem.
        QVERIFY(missing != EACCES && missing != EPERM);
    }

    void hidErrorTextIsNeverEmpty()
    {
        platform::LinuxHid hid;
        QVERIFY(hid.open("/dev/no-such-hidraw") == nullptr);
        QVERIFY(!hid.last_error_text(nullptr).empty());
    }
};

QTEST_GUILESS_MAIN(PlatformSeamTest)
#include "test_platform_seam.moc"
