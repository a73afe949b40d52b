// The "Update" tab: start-up state, the end of an update and a whole update
// through the simulated reader's bootloader.
#include "ui/firmware_update_tab.h"

#include "bootloader_model.h"
#include "firmware/image.h"
#include "firmware/update_thread.h"
#include "simulated_reader.h"
#include "ui_test_support.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

using sim::BootloaderModel;
using sim::SimulatedReader;

namespace {

// The log at start-up: two instruction lines, then two empty entries. Tests skip exactly these
// four before comparing.
const QStringList GREETING = {"First turn off anti-virus software.",
                              "Next press \"Update Firmware\" to update firmware.", "", ""};

QPushButton* updateButton(FirmwareUpdateTab& tab)
{
    return buttonNamed<QPushButton>(&tab, "Update Firmware");
}

// Renders the bar as "value of min..max", so one compare checks all three numbers; an idle bar
// reads "0 of 0..1".
QString progressOf(FirmwareUpdateTab& tab)
{
    auto* bar = tab.findChild<QProgressBar*>();
    return QStringLiteral("%1 of %2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
}

}  // namespace

class TestFirmwareUpdateTab : public QObject {
    Q_OBJECT

private slots:
    void startUpState();
    void layoutTopToBottom();
    void printError_data();
    void printError();
    void setProgress_data();
    void setProgress();
    void updateRunsToItsEnd();
    void secondUpdateReusesTheWorker();
};

void TestFirmwareUpdateTab::startUpState()
{
    FirmwareUpdateTab tab;
    QCOMPARE(logLines(&tab), GREETING);
    QVERIFY(updateButton(tab)->isEnabled());
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
}

void TestFirmwareUpdateTab::layoutTopToBottom()
{
    FirmwareUpdateTab tab;
    tab.show();
    const int button = updateButton(tab)->geometry().top();
    const int log = tab.findChild<QTextEdit*>()->geometry().top();
    const int bar = tab.findChild<QProgressBar*>()->geometry().top();
    QVERIFY(button < log);
    QVERIFY(log < bar);
}

void TestFirmwareUpdateTab::printError_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("success") << 1 << QStringList{">Success!"};
    QTest::newRow("failure") << 0 << QStringList{">Operation failure."};
    // Codes other than 1 and 0 print no result line, but the rest of the closing steps still run.
    QTest::newRow("other value") << 7 << QStringList{};
}

void TestFirmwareUpdateTab::printError()
{
    QFETCH(int, err);
    QFETCH(QStringList, lines);
    FirmwareUpdateTab tab;
    // The button is disabled and progress set first, as during a run, so the test can see
    // print_error undo both.
    updateButton(tab)->setEnabled(false);
    tab.setProgress(5, 20);
    tab.print_error(err);
    // Only as many lines as the row expects are compared after the greeting; for the row with none
    // this compare is empty.
    QCOMPARE(logLines(&tab).mid(GREETING.size(), lines.size()), lines);
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
    QVERIFY(updateButton(tab)->isEnabled());
}

void TestFirmwareUpdateTab::setProgress_data()
{
    QTest::addColumn<int>("ile");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("shown");
    // 5 of 20 must read 25%, and 30 of 30 must read 100%.
    QTest::newRow("a quarter") << 5 << 20 << "25%";
    QTest::newRow("full") << 30 << 30 << "100%";
}

void TestFirmwareUpdateTab::setProgress()
{
    QFETCH(int, ile);
    QFETCH(int, max);
    FirmwareUpdateTab tab;
    tab.setProgress(ile, max);
    QCOMPARE(progressOf(tab), QStringLiteral("%1 of 0..%2").arg(ile).arg(max));
    QTEST(tab.findChild<QProgressBar*>()->text(), "shown");
}

void TestFirmwareUpdateTab::updateRunsToItsEnd()
{
    SimulatedReader reader;
    // The image's board with an older version, and old flash contents.
    const std::string board = std::string(fw_image_label).substr(0, BOARD_PREFIX_LENGTH);
    BootloaderModel model(reader, board + "318");
    // XOR with a nonzero constant changes every byte. The final compare can only pass if the
    // update rewrote the whole image.
    std::vector<uint8_t> old(fw_image, fw_image + FW_IMAGE_SIZE);
    for (uint8_t& byte : old)
        byte ^= 0x5A;
    model.load_flash(old.data());

    FirmwareUpdateTab tab;
    updateButton(tab)->click();
    // The click disables the button and prints the start line at once, before any line from the
    // worker.
    QVERIFY(!updateButton(tab)->isEnabled());
    QCOMPARE(logLines(&tab).mid(GREETING.size()), QStringList{"Starting update firmware , pelase wait..."});

    // The button returns at the end of the run. The worker is then joined so its writes to the
    // model's flash are complete before the checks.
    QTRY_VERIFY_WITH_TIMEOUT(updateButton(tab)->isEnabled(), 30000);
    tab.updateWorker()->wait();
    const QStringList lines = logLines(&tab).mid(GREETING.size());
    // Index 0 is the start line printed by the click; the worker's own first line must follow it
    // directly.
    QCOMPARE(lines.at(1), QStringLiteral("Start Update firmware."));
    QVERIFY(lines.contains("Update firmware successful."));
    // The success result line must come right after the worker's success message.
    QCOMPARE(lines.indexOf(">Success!"), lines.indexOf("Update firmware successful.") + 1);
    QCOMPARE(ruleCount(&tab), 1);
    QCOMPARE(progressOf(tab), QStringLiteral("0 of 0..1"));
    QVERIFY(std::equal(fw_image, fw_image + FW_IMAGE_SIZE, model.flash()));
}

void TestFirmwareUpdateTab::secondUpdateReusesTheWorker()
{
    SimulatedReader reader;
    reader.set_drive_present(false);  // no reader: each run ends at once
    FirmwareUpdateTab tab;
    // The pointer is taken once before any run. Comparing it after each run shows the tab reuses
    // the same worker object.
    UpdateThread* worker = tab.updateWorker();
    for (int run = 1; run <= 2; ++run) {
        updateButton(tab)->click();
        QTRY_VERIFY_WITH_TIMEOUT(updateButton(tab)->isEnabled(), 10000);
        worker->wait();
        QCOMPARE(tab.updateWorker(), worker);
    }
    const QStringList lines = logLines(&tab).mid(GREETING.size());
    QCOMPARE(lines.count("Starting update firmware , pelase wait..."), 2);
    QCOMPARE(lines.count("Can not found dump device."), 2);
    QCOMPARE(lines.count(">Operation failure."), 2);
    QCOMPARE(ruleCount(&tab), 2);
    // Searching from the second start line shows the second run printed its own missing-device
    // line after starting.
    QVERIFY(lines.indexOf("Can not found dump device.", lines.lastIndexOf("Starting update firmware , pelase wait..."))
            > 0);
}

QTEST_MAIN(TestFirmwareUpdateTab)
#include "test_firmware_update_tab.moc"
