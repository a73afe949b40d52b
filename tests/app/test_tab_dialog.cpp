// The main window: title, tabs, and closing while an operation runs.
#include "app/tab_dialog.h"

#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "cartridge_model.h"
#include "firmware/update_thread.h"
#include "simulated_reader.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/tab_about.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using sim::CartridgeModel;
using sim::SimulatedReader;

class TestTabDialog : public QObject {
    Q_OBJECT

private slots:
    void title_data();
    void title();
    void titleOfThisBuild();
    void tabsInOrder();
    void closesAtOnceWhenIdle();
    void refusedCloseKeepsWindowAndOperation();
    void confirmedCloseWaitsForOperation();
    void escapeAsksLikeClose();
};

void TestTabDialog::title_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("title");
    QTest::newRow("one-digit day") << "May  6 2021" << "N64 Driver 3.0 build - May  6 2021";
    QTest::newRow("two-digit day") << "Dec 16 2026" << "N64 Driver 3.0 build - Dec 16 2026";
}

void TestTabDialog::title()
{
    QFETCH(QString, date);
    QTEST(TabDialog::titleFor(date), "title");
}

void TestTabDialog::titleOfThisBuild()
{
    TabDialog dialog;
    const QString title = dialog.windowTitle();
    QVERIFY(title.startsWith("N64 Driver 3.0 build - "));
    // "Mmm dd yyyy", the day right-aligned in two characters.
    QVERIFY2(QRegExp("[A-Z][a-z]{2} [ 123]\\d \\d{4}").exactMatch(title.mid(23)), qPrintable(title));
}

void TestTabDialog::tabsInOrder()
{
    TabDialog dialog;
    auto* tabs = dialog.findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("N64"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Update"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("About"));
    QVERIFY(qobject_cast<MainTab*>(tabs->widget(0)));
    QVERIFY(qobject_cast<FirmwareUpdateTab*>(tabs->widget(1)));
    QVERIFY(qobject_cast<TabAbout*>(tabs->widget(2)));
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestTabDialog::closesAtOnceWhenIdle()
{
    TabDialog dialog;
    int asked = 0;
    dialog.setCloseConfirmation([&] { ++asked; return false; });
    dialog.show();
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(asked, 0);
}

void TestTabDialog::refusedCloseKeepsWindowAndOperation()
{
    SimulatedReader reader;
    reader.set_drive_present(false);
    TabDialog dialog;
    auto* updateTab = dialog.findChild<FirmwareUpdateTab*>();
    int asked = 0;
    dialog.setCloseConfirmation([&] { ++asked; return false; });
    dialog.show();
    buttonNamed(updateTab, "Update Firmware")->click();
    QVERIFY(!dialog.close());
    QCOMPARE(asked, 1);
    QVERIFY(dialog.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(updateTab, "Update Firmware")->isEnabled(), 10000);
    updateTab->updateWorker()->wait();
}

// The cartridge tab's worker is still running when the user confirms: the
// window sets the cancel flags, waits for the end and only then closes.
void TestTabDialog::confirmedCloseWaitsForOperation()
{
    SimulatedReader reader;
    CartridgeModel cart(reader);
    QTemporaryDir work;
    TabDialog dialog;
    auto* mainTab = dialog.findChild<MainTab*>();
    const QString file = work.filePath("dump.n64");
    auto ask = [file](QWidget*, const QString&, const QString&, const QString&) { return file; };
    mainTab->setFileChooser(FileChooser{ask, ask});
    mainTab->setScriptBaseDir(SOURCE_ROOT);
    int asked = 0;
    dialog.setCloseConfirmation([&] { ++asked; return true; });
    dialog.show();

    buttonNamed(mainTab, "Dump")->click();
    QVERIFY(dialog.close());
    QCOMPARE(asked, 1);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!mainTab->famicomWorker()->isRunning());
    QCOMPARE(mainTab->framWorker()->cancel.load(), 1);
    QVERIFY(logLines(mainTab).contains(">Success!"));  // the dump ended whole
}

void TestTabDialog::escapeAsksLikeClose()
{
    SimulatedReader reader;
    reader.set_drive_present(false);
    TabDialog dialog;
    auto* updateTab = dialog.findChild<FirmwareUpdateTab*>();
    int asked = 0;
    dialog.setCloseConfirmation([&] { ++asked; return false; });
    dialog.show();
    buttonNamed(updateTab, "Update Firmware")->click();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(asked, 1);
    QVERIFY(dialog.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(updateTab, "Update Firmware")->isEnabled(), 10000);
    updateTab->updateWorker()->wait();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(asked, 1);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestTabDialog)
#include "test_tab_dialog.moc"
