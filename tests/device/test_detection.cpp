// Finding the reader: HID before the drive, two HID tries, the label rules
// and the first-removable-drive rule.
#include "device/device.h"
#include "simulated_reader.h"

#include <QDir>
#include <QtTest>

class DetectionTest : public QObject {
    Q_OBJECT

private slots:
    // When the HID device answers, detection stops there and never scans for a drive.
    void hidComesBeforeTheDrive()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        QVERIFY(find_device());
        const DeviceState& state = device_state();
        QVERIFY(state.use_hid);
        QCOMPARE(QString::fromStdString(state.device_label), QString("N64_KTB03_FW320"));
        QVERIFY(state.root_path.empty());
        QVERIFY(state.volume_label.empty());
        QVERIFY(!state.in_bootloader);
        // One enumeration and one 64-byte report are sent: the label request in byte 0, and every
        // other byte zero.
        QCOMPARE(reader.hid_enumerations(), 1);
        QCOMPARE(reader.hid_reports().size(), size_t(1));
        QCOMPARE(reader.hid_reports()[0][0], hidcmd::HID_GET_LABEL);
        for (size_t i = 1; i < 64; ++i)
            QCOMPARE(reader.hid_reports()[0][i], uint8_t(0));
    }

    // Only a HID label is set, with no HID device present, so both HID tries fail and detection
    // falls back to the drive. The label then comes from the drive.
    void driveAfterTwoHidTries()
    {
        sim::SimulatedReader reader;
        reader.set_hid_label("HID ONLY");
        QVERIFY(find_device());
        const DeviceState& state = device_state();
        QCOMPARE(reader.hid_enumerations(), 2);
        QVERIFY(!state.use_hid);
        QCOMPARE(QString::fromStdString(state.root_path), QString(sim::SimulatedReader::DRIVE_ROOT));
        QCOMPARE(QString::fromStdString(state.volume_label), QString("N64DUMPER"));
        QCOMPARE(QString::fromStdString(state.device_label), QString("N64_KTB03_FW320"));
    }

    void noReaderAtAll()
    {
        sim::SimulatedReader reader;
        reader.set_drive_present(false);
        QVERIFY(!find_device());
        // Detection still makes both HID tries before reporting that nothing was found.
        QCOMPARE(reader.hid_enumerations(), 2);
    }

    void labelRules_data()
    {
        QTest::addColumn<bool>("hid");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("boot");
        const QString long_label(100, QChar('A'));
        for (bool hid : {true, false}) {
            const char* link = hid ? "HID: " : "drive: ";
            QTest::newRow(QByteArray(link) + "board label") << hid << "N64_KTB03_FW320" << "N64_KTB03_FW320" << false;
            // The bootloader flag is set for "BOOTLOADER_V2" but not for the lower-case form or
            // for "BOO" alone. It is checked case by case on both links.
            QTest::newRow(QByteArray(link) + "bootloader") << hid << "BOOTLOADER_V2" << "BOOTLOADER_V2" << true;
            QTest::newRow(QByteArray(link) + "boot in lower case") << hid << "bootloader" << "bootloader" << false;
            QTest::newRow(QByteArray(link) + "BOO only") << hid << "BOO" << "BOO" << false;
            // A 100-character label is cut to its first 63 characters.
            QTest::newRow(QByteArray(link) + "at most 63 characters") << hid << long_label << long_label.left(63) << false;
            // An empty label still counts as found.
            QTest::newRow(QByteArray(link) + "empty") << hid << "" << "" << false;
        }
    }

    void labelRules()
    {
        QFETCH(bool, hid);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        QFETCH(bool, boot);
        sim::SimulatedReader reader;
        reader.set_hid_present(hid);
        reader.set_label(label.toStdString());
        QVERIFY(find_device());
        QCOMPARE(device_state().use_hid, hid);
        QCOMPARE(QString::fromStdString(device_state().device_label), expected);
        QCOMPARE(device_state().in_bootloader, boot);
    }

    // Each label byte is one character: 0xE9 is U+00E9 on both links.
    void labelBytesAreCharacters_data()
    {
        QTest::addColumn<bool>("hid");
        QTest::newRow("HID") << true;
        QTest::newRow("drive") << false;
    }

    void labelBytesAreCharacters()
    {
        QFETCH(bool, hid);
        sim::SimulatedReader reader;
        reader.set_hid_present(hid);
        reader.set_label("N64_KTB03_FW320\xE9");
        QVERIFY(find_device());
        QCOMPARE(QString::fromStdString(device_state().device_label), QString("N64_KTB03_FW320") + QChar(0xE9));
    }

    void hidLabelWithoutReply()
    {
        sim::SimulatedReader reader;
        reader.set_hid_present(true);
        reader.set_label("BOOTLOADER");
        // With the one reply lost, the reader is still found over HID, but the label stays empty.
        // The "BOOTLOADER" label was never received, so the bootloader flag stays false.
        reader.lose_hid_replies(1);
        QVERIFY(find_device());
        QVERIFY(device_state().use_hid);
        QVERIFY(device_state().device_label.empty());
        QVERIFY(!device_state().in_bootloader);
    }

    void volumeLabelKeeps62Characters()
    {
        sim::SimulatedReader reader;
        reader.set_volume_label(std::string(80, 'V'));
        QVERIFY(find_device());
        // The volume label is cut at 62 characters, one fewer than the device label's 63.
        QCOMPARE(device_state().volume_label, std::string(62, 'V'));
    }

    // A drive without the reader's files before the reader's drive is
    // passed over, removable or not.
    void theReaderIsTheDriveWithItsFiles_data()
    {
        QTest::addColumn<bool>("removable");
        QTest::newRow("removable drive before the reader") << true;
        QTest::newRow("fixed drive before the reader") << false;
    }

    void theReaderIsTheDriveWithItsFiles()
    {
        QFETCH(bool, removable);
        const QString other = QString(TEST_WORK_DIR) + "/other-drive/";
        QDir().mkpath(other);
        sim::SimulatedReader reader;
        // The extra drive is an empty folder listed before the reader's drive. It lacks the
        // reader's files, so the scan must pass over it.
        reader.add_drive_before(other.toStdString(), removable);
        QVERIFY(find_device());
        QCOMPARE(QString::fromStdString(device_state().root_path), QString(sim::SimulatedReader::DRIVE_ROOT));
    }

    void informationSectorMustBeWhole_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("found");
        // The information sector starts at byte 8192 and must be present as a full 1024 bytes.
        // 8192 + 512 bytes does not count.
        QTest::newRow("whole sector") << 8192 + 1024 << true;
        QTest::newRow("half a sector") << 8192 + 512 << false;
        QTest::newRow("no sector") << 8192 << false;
    }

    void informationSectorMustBeWhole()
    {
        QFETCH(int, size);
        QFETCH(bool, found);
        sim::SimulatedReader reader;
        reader.set_response_file_size(size_t(size));
        QCOMPARE(find_device(), found);
    }

    void hidDetectionForgetsAnEarlierDrive()
    {
        sim::SimulatedReader reader;
        QVERIFY(find_device());
        QVERIFY(!device_state().root_path.empty());
        // Running detection again with HID present must clear the drive root and volume label left
        // by the earlier drive detection.
        reader.set_hid_present(true);
        QVERIFY(find_device());
        QVERIFY(device_state().use_hid);
        QVERIFY(device_state().root_path.empty());
        QVERIFY(device_state().volume_label.empty());
    }

    void separateLabelsPerLink()
    {
        sim::SimulatedReader reader;
        // Each link keeps its own label: the drive reads the information-sector label, and HID
        // reads the HID label.
        reader.set_hid_label("GEN_KTB02_FW318");
        reader.set_info_label("N64_KTB03_FW318");
        QVERIFY(find_device());
        QCOMPARE(QString::fromStdString(device_state().device_label), QString("N64_KTB03_FW318"));
        reader.set_hid_present(true);
        QVERIFY(find_device());
        QCOMPARE(QString::fromStdString(device_state().device_label), QString("GEN_KTB02_FW318"));
    }

    // After a failed detection or initialisation, the line that says why
    // the reader cannot be used, when the user can mend it.
    void accessProblemLine_data()
    {
        QTest::addColumn<bool>("hid");
        QTest::addColumn<bool>("hid_denied");
        QTest::addColumn<bool>("drive");
        QTest::addColumn<int>("drive_access");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("initialised");
        QTest::addColumn<QString>("line");
        using platform::WriteAccess;
        const int writable = int(WriteAccess::Writable);
        QTest::newRow("HID device denied, no drive")
            << true << true << false << writable << false << false
            << "The reader is plugged in, but this user may not open its HID device sim-reader/hidraw0 "
               "(permission denied). The udev rule 70-n64-reader.rules gives access: the installed program has it "
               "in /usr/lib/udev/rules.d. Reload the udev rules and plug the reader in again, as the README's "
               "section \"Linux: reader access\" shows.";
        // A denied HID device gives no problem line when the drive then finds and initialises the
        // reader.
        QTest::newRow("HID device denied, reader found as a drive")
            << true << true << true << writable << true << true << "";
        QTest::newRow("drive mounted read-only")
            << false << false << true << int(WriteAccess::ReadOnlyMount) << true << false
            << "The reader's drive /run/sim-reader/ is mounted read-only, so no command can be sent to the "
               "reader: mount it writable.";
        QTest::newRow("drive not writable by this user")
            << false << false << true << int(WriteAccess::NotPermitted) << true << false
            << "The reader's drive /run/sim-reader/ is not writable by this user, so no command can be sent "
               "to the reader.";
        QTest::newRow("no reader at all") << false << false << false << writable << false << false << "";
        // The reader is found over HID but not initialised, and still no line is given.
        QTest::newRow("reader over HID") << true << false << false << writable << true << false << "";
    }

    void accessProblemLine()
    {
        QFETCH(bool, hid);
        QFETCH(bool, hid_denied);
        QFETCH(bool, drive);
        QFETCH(int, drive_access);
        QFETCH(bool, found);
        QFETCH(bool, initialised);
        QFETCH(QString, line);
        sim::SimulatedReader reader;
        reader.set_hid_present(hid);
        reader.deny_hid_access(hid_denied);
        reader.set_drive_present(drive);
        reader.set_drive_write_access(platform::WriteAccess(drive_access));
        QCOMPARE(find_device(), found);
        // init_device is only tried after a successful detection, and its result is compared
        // against the initialised column.
        if (found)
            QCOMPARE(init_device() != 0, initialised);
        QCOMPARE(QString::fromStdString(reader_access_problem()), line);
    }

    // A command file that fails on a writable drive has no cause to name.
    void otherCommandFailureHasNoLine()
    {
        sim::SimulatedReader reader;
        reader.fail_command_writes(true);
        QVERIFY(find_device());
        // The drive is writable but the command write fails, so initialisation returns 0 without
        // an access line.
        QCOMPARE(init_device(), 0);
        QVERIFY(reader_access_problem().empty());
    }

    void vanishedReaderIsNotFound()
    {
        sim::SimulatedReader reader;
        // With 0 the reader vanishes before detection finishes, so it is not found. With -1 it
        // stays connected.
        reader.disconnect_after(0);
        QVERIFY(!find_device());
        reader.disconnect_after(-1);
        QVERIFY(find_device());
    }
};

QTEST_GUILESS_MAIN(DetectionTest)
#include "test_detection.moc"
