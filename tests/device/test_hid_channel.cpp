// The HID channel: opening with filters, transfer limits, time-outs and
// the error line.
#include "device/device.h"
#include "platform/platform.h"
#include "simulated_reader.h"

#include <QtTest>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Several HID interfaces, to check the enumeration filters; it records
// which paths were opened and which are open now.
class FakeHid : public platform::Hid {
public:
    // Devices that enumerate() hands back, in this order; each test fills it before installing the
    // fake, and expected open lists follow this order.
    std::vector<platform::HidDeviceInfo> devices;
    // Every path passed to open(), in call order and with repeats kept, so a test can tell that a
    // non-matching device was never opened at all.
    std::vector<std::string> opened;
    // Paths open at this moment; open handles point at the strings stored here, and close() erases
    // them, so an empty set means every handle was closed.
    std::set<std::string> open_now;
    // Counts enumerate() calls; a max-0 call that leaves this unchanged has closed devices without
    // looking for new ones.
    int enumerations = 0;

    std::vector<platform::HidDeviceInfo> enumerate() override
    {
        ++enumerations;
        return devices;
    }
    // Returns a pointer to the string node inside open_now as the handle; std::set nodes keep
    // their address while other paths are added, so the handle stays usable until close() erases
    // that path.
    platform::HidHandle* open(const std::string& path) override
    {
        opened.push_back(path);
        auto inserted = open_now.insert(path);
        // If the path is already open, insert() returns the existing node, so both handles share
        // it and closing either one erases it.
        return reinterpret_cast<platform::HidHandle*>(const_cast<std::string*>(&*inserted.first));
    }
    // Turns the handle back into the stored path and removes that path from the open set.
    void close(platform::HidHandle* device) override
    {
        open_now.erase(*reinterpret_cast<std::string*>(device));
    }
    // Nothing is ever received, and every write reports its whole length, so these tests only
    // exercise opening and closing.
    int read(platform::HidHandle*, unsigned char*, size_t, int) override { return 0; }
    int write(platform::HidHandle*, const unsigned char*, size_t len) override { return int(len); }
    long last_error_code(platform::HidHandle*) override { return 0; }
    std::string last_error_text(platform::HidHandle*) override { return {}; }
};

// Builds an interface description from a path, vendor and product ids, usage page and usage; other
// fields keep their defaults.
platform::HidDeviceInfo device(const char* path, unsigned short vid, unsigned short pid, unsigned short page,
                               unsigned short usage)
{
    platform::HidDeviceInfo info;
    info.path = path;
    info.vendor_id = vid;
    info.product_id = pid;
    info.usage_page = page;
    info.usage = usage;
    return info;
}

// Captures what the process writes to stdout during its lifetime.
class StdoutCapture {
public:
    // Flushes first so text buffered before the capture is not swept into it, keeps a duplicate of
    // descriptor 1 to restore later, then points descriptor 1 at a temporary file, which also
    // catches writes that bypass stdio.
    StdoutCapture()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    // Flushes again so buffered text reaches the file before descriptor 1 is restored, then
    // rewinds and reads the whole file in 256-byte chunks; it must be called exactly once.
    std::string finish()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::rewind(file_);
        std::string text;
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            text.append(chunk, n);
        std::fclose(file_);
        return text;
    }

private:
    // Duplicate of the original stdout descriptor, restored and closed by finish().
    int saved_;
    std::FILE* file_;
};

}  // namespace

class HidChannelTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function; max 0 closes whatever devices the previous test left open,
    // so a failed test does not leak an open device into the next.
    void cleanup() { hid_open_devices(0, 0, 0, 0, 0); }

    // Zero and -1 both act as "any" in the id, page and usage columns, as the rows show: "two
    // readers" passes 0 for page and usage and still gets both readers.
    void filtersChooseDevices_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("usage");
        QTest::addColumn<QStringList>("open");
        // With max 1 only the first match is opened, and reader-a comes before reader-b in the
        // device list.
        QTest::newRow("reader, any usage") << 1 << 0x0483 << 0x5750 << -1 << -1 << QStringList{"reader-a"};
        QTest::newRow("two readers, max 2") << 2 << 0x0483 << 0x5750 << 0 << 0 << QStringList{"reader-a", "reader-b"};
        // Vendor alone matches three devices, opened in list order, because max 5 leaves room for
        // all of them.
        QTest::newRow("vendor only") << 5 << 0x0483 << 0 << 0 << 0 << QStringList{"st-other", "reader-a", "reader-b"};
        QTest::newRow("usage page") << 5 << -1 << -1 << 0xFF00 << -1 << QStringList{"reader-b"};
        QTest::newRow("usage") << 5 << 0 << 0 << 0 << 6 << QStringList{"keyboard"};
        QTest::newRow("nothing matches") << 5 << 0x1234 << 0 << 0 << 0 << QStringList{};
        // Max 0 opens nothing even though every filter is "any".
        QTest::newRow("max 0") << 0 << 0 << 0 << 0 << 0 << QStringList{};
    }

    void filtersChooseDevices()
    {
        QFETCH(int, max);
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(int, page);
        QFETCH(int, usage);
        QFETCH(QStringList, open);
        FakeHid hid;
        hid.devices = {device("keyboard", 0x046D, 0xC31C, 0x0001, 6), device("st-other", 0x0483, 0x1111, 1, 1),
                       device("reader-a", 0x0483, 0x5750, 0xFF01, 1), device("reader-b", 0x0483, 0x5750, 0xFF00, 1)};
        platform::install(&hid, nullptr, nullptr);
        // Returns how many devices were opened; the opened list must match exactly, in order.
        int n = hid_open_devices(max, vid, pid, page, usage);
        QStringList opened;
        for (const std::string& path : hid.opened)
            opened << QString::fromStdString(path);
        QCOMPARE(opened, open);  // no other device is even opened
        QCOMPARE(n, open.size());
        // A max-0 call with any filters closes the devices from the call before.
        hid_open_devices(0, 0, 0, 0, 0);
        QVERIFY(hid.open_now.empty());  // every device of the last call closed
        // Uninstalls the fake before it goes out of scope, so no later call can reach a destroyed
        // object.
        platform::install(nullptr, nullptr, nullptr);
    }

    void maxZeroOnlyClosesTheLastDevices()
    {
        FakeHid hid;
        hid.devices = {device("reader-a", 0x0483, 0x5750, 0xFF00, 1), device("reader-b", 0x0483, 0x5750, 0xFF00, 1)};
        platform::install(&hid, nullptr, nullptr);
        QCOMPARE(hid_open_devices(2, 0x0483, 0x5750, -1, -1), 2);
        QCOMPARE(hid.open_now.size(), size_t(2));
        // Closes both devices but leaves the enumeration count at 1, so max 0 only closes and
        // never enumerates.
        QCOMPARE(hid_open_devices(0, 0x0483, 0x5750, -1, -1), 0);
        QVERIFY(hid.open_now.empty());
        QCOMPARE(hid.enumerations, 1);
        uint8_t report[64] = {};
        // Device 0 no longer exists after the close, so sending to it fails with -1.
        QCOMPARE(hid_send_report(0, report, 64, 100), -1);  // the list is empty now
        platform::install(nullptr, nullptr, nullptr);
    }

    // 515 bytes pass and 516 fail, so the transfer buffer holds at most 515 bytes; a negative
    // device number falls back to device 0, and device 1 is out of range when one device is open.
    void transferLimits_data()
    {
        QTest::addColumn<unsigned>("len");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("sent");
        QTest::newRow("64 bytes") << 64u << 0 << 64;
        QTest::newRow("515 bytes fit the buffer") << 515u << 0 << 515;
        QTest::newRow("516 bytes do not") << 516u << 0 << -1;
        QTest::newRow("negative device is device 0") << 64u << -3 << 64;
        QTest::newRow("device beyond the list") << 64u << 1 << -1;
    }

    void transferLimits()
    {
        QFETCH(unsigned, len);
        QFETCH(int, num);
        QFETCH(int, sent);
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QCOMPARE(hid_open_devices(1, 0x0483, 0x5750, -1, -1), 1);
        std::vector<uint8_t> data(len, 0x20);
        QCOMPARE(hid_send_report(num, data.data(), len, 100), sent);
        // The reader records a report only when the send was accepted.
        QCOMPARE(reader.hid_reports().size(), size_t(sent > 0 ? 1 : 0));
        // With no reply queued, an accepted receive times out and returns 0, while a refused one
        // returns -1.
        QCOMPARE(hid_recv_report(num, data.data(), len, 100), sent > 0 ? 0 : -1);
    }

    // The largest len must not pass the buffer check by wrapping around.
    void largestLengthIsRefused()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QCOMPARE(hid_open_devices(1, 0x0483, 0x5750, -1, -1), 1);
        uint8_t report[64] = {};
        // A 64-byte buffer with UINT_MAX as length: both directions must return -1 without using
        // the buffer, and the reader records nothing.
        QCOMPARE(hid_send_report(0, report, UINT_MAX, 100), -1);
        QCOMPARE(hid_recv_report(0, report, UINT_MAX, 100), -1);
        QVERIFY(reader.hid_reports().empty());
    }

    void timeOutThenWorkingTransfer()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QCOMPARE(hid_open_devices(1, 0x0483, 0x5750, -1, -1), 1);
        uint8_t report[64] = {0x55};
        // now_ms() reads the simulated reader's clock, which the wait for a reply advances.
        const int64_t before = reader.now_ms();
        // No reply is queued, so the receive gives 0 only after the full 100 ms time-out has
        // passed on that clock.
        QCOMPARE(hid_recv_report(0, report, 64, 100), 0);
        QVERIFY(reader.now_ms() >= before + 100);

        uint8_t reply[64];
        // Bytes 0xC0 to 0xFF are all different, so a shifted or partial copy fails the final
        // memcmp.
        for (int i = 0; i < 64; ++i)
            reply[i] = uint8_t(0xC0 + i);
        reader.queue_hid_reply(reply);
        // The next queued reply is dropped, so the first receive after it times out with 0 even
        // though a reply was queued.
        reader.lose_hid_replies(1);
        QCOMPARE(hid_recv_report(0, report, 64, 100), 0);  // the reply is lost
        reader.queue_hid_reply(reply);
        QCOMPARE(hid_send_report(0, report, 64, 100), 64);
        // After the time-out and the lost reply, a fresh reply still arrives whole, so earlier
        // failures leave no state behind.
        QCOMPARE(hid_recv_report(0, report, 64, 100), 64);
        QVERIFY(std::memcmp(report, reply, 64) == 0);
    }

    void replyLongerThanBufferIsCut()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QCOMPARE(hid_open_devices(1, 0x0483, 0x5750, -1, -1), 1);
        uint8_t reply[64];
        std::memset(reply, 0x3C, sizeof reply);
        reader.queue_hid_reply(reply);
        // The buffer is larger than the requested 10 bytes; its untouched tail shows whether the
        // receive wrote past len.
        uint8_t buf[16];
        std::memset(buf, 0, sizeof buf);
        // A 64-byte reply into a 10-byte request returns 10: byte 9 holds reply data and byte 10
        // keeps its zero.
        QCOMPARE(hid_recv_report(0, buf, 10, 100), 10);
        QCOMPARE(buf[9], uint8_t(0x3C));
        QCOMPARE(buf[10], uint8_t(0));
    }

    void reportIdGoesInFront()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        std::vector<uint8_t> seen;
        // The handler registered for this command byte copies the 64 bytes the reader received.
        reader.on_hid_report(hidcmd::HID_REBOOT, [&](const uint8_t* report) { seen.assign(report, report + 64); });
        QCOMPARE(hid_open_devices(1, 0x0483, 0x5750, -1, -1), 1);
        uint8_t report[64] = {hidcmd::HID_REBOOT, 1, 2, 3};
        QCOMPARE(hid_send_report(0, report, 64, 100), 64);
        QCOMPARE(seen.size(), size_t(64));
        // The reader sees exactly the 64 bytes passed in, command byte first, so nothing is added
        // in front or taken off.
        QVERIFY(std::memcmp(seen.data(), report, 64) == 0);
    }

    void failedTransferPrintsErrorLine()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QCOMPARE(hid_open_devices(1, 0x0483, 0x5750, -1, -1), 1);
        // The reader drops off before the next exchange, so both transfers fail.
        reader.disconnect_after(0);
        uint8_t report[64] = {};
        // Capture starts after opening, so only the output of the two failing transfers is
        // collected.
        StdoutCapture capture;
        int sent = hid_send_report(0, report, 64, 100);
        int received = hid_recv_report(0, report, 64, 100);
        // Restores stdout before any comparison, because a failed QCOMPARE leaves the function and
        // would otherwise leave stdout redirected.
        const std::string text = capture.finish();
        QCOMPARE(sent, -1);
        QCOMPARE(received, -1);
        // Each failed call prints one line with the error code and its text.
        QCOMPARE(QString::fromStdString(text), QString("err 19: No such device\nerr 19: No such device\n"));
    }
};

// Builds a main() without a GUI application that runs every private slot above.
QTEST_GUILESS_MAIN(HidChannelTest)
#include "test_hid_channel.moc"
