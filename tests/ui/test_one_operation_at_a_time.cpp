// One device operation at a time across the "N64" and "Update" tabs, which
// share one guard as in the main window.
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/operation_guard.h"

#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "cartridge_model.h"
#include "firmware/update_thread.h"
#include "simulated_reader.h"
#include "ui_test_support.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using sim::CartridgeModel;
using sim::SimulatedReader;

namespace {

const QStringList ACTIONS = {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"};

bool actionsEnabled(MainTab& tab)
{
    for (const QString& text : ACTIONS) {
        if (!buttonNamed(&tab, text)->isEnabled())
            return false;
    }
    return true;
}

bool actionsDisabled(MainTab& tab)
{
    for (const QString& text : ACTIONS) {
        if (buttonNamed(&tab, text)->isEnabled())
            return false;
    }
    return true;
}

QAbstractButton* updateButton(FirmwareUpdateTab& tab)
{
    return buttonNamed(&tab, "Update Firmware");
}

}  // namespace

class TestOneOperationAtATime : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateBlocksCartridgeActions();
    void cartridgeOperationBlocksUpdate();
    void infoReleasesTheGuard();
    void strayEndOfOperationKeepsOtherTabsOperation();

private:
    void waitUntilFree();

    std::unique_ptr<SimulatedReader> reader;
    std::unique_ptr<CartridgeModel> cart;
    std::unique_ptr<OperationGuard> guard;
    std::unique_ptr<MainTab> mainTab;
    std::unique_ptr<FirmwareUpdateTab> updateTab;
    int dialogs = 0;
    QTemporaryDir work;
};

void TestOneOperationAtATime::init()
{
    reader = std::make_unique<SimulatedReader>();
    cart = std::make_unique<CartridgeModel>(*reader);
    guard = std::make_unique<OperationGuard>();
    mainTab = std::make_unique<MainTab>(nullptr, guard.get());
    updateTab = std::make_unique<FirmwareUpdateTab>(nullptr, guard.get());
    dialogs = 0;
    const QString file = work.filePath("out.bin");
    auto ask = [this, file](QWidget*, const QString&, const QString&, const QString&) {
        ++dialogs;
        return file;
    };
    mainTab->setFileChooser(FileChooser{ask, ask});
    mainTab->setScriptBaseDir(SOURCE_ROOT);
}

void TestOneOperationAtATime::cleanup()
{
    waitUntilFree();
    updateTab.reset();
    mainTab.reset();
    guard.reset();
    cart.reset();
    reader.reset();
}

void TestOneOperationAtATime::waitUntilFree()
{
    QTRY_VERIFY_WITH_TIMEOUT(!guard->busy(), 30000);
    mainTab->famicomWorker()->wait();
    mainTab->framWorker()->wait();
    updateTab->updateWorker()->wait();
}

void TestOneOperationAtATime::updateBlocksCartridgeActions()
{
    reader->set_label("N64_KTB03_FW320");  // up to date: the update ends after its checks
    const int before = logLines(mainTab.get()).size();
    updateButton(*updateTab)->click();

    // The update's end has not been handled yet: it still holds the guard.
    QVERIFY(guard->heldBy(updateTab.get()));
    QVERIFY(actionsDisabled(*mainTab));
    QVERIFY(!buttonNamed(mainTab.get(), "Cancel")->isEnabled());
    mainTab->push_info();
    mainTab->push_read_rom();
    mainTab->push_read_ram();
    mainTab->push_write_ram();
    QCOMPARE(logLines(mainTab.get()).size(), before);
    QCOMPARE(dialogs, 0);
    QVERIFY(!mainTab->famicomWorker()->isRunning());

    waitUntilFree();
    QVERIFY(actionsEnabled(*mainTab));
    QVERIFY(updateButton(*updateTab)->isEnabled());
}

void TestOneOperationAtATime::cartridgeOperationBlocksUpdate()
{
    buttonNamed(mainTab.get(), "Dump")->click();
    QCOMPARE(dialogs, 1);
    QVERIFY(guard->heldBy(mainTab.get()));
    QVERIFY(!updateButton(*updateTab)->isEnabled());
    const int before = logLines(updateTab.get()).size();
    updateTab->push_update();
    QCOMPARE(logLines(updateTab.get()).size(), before);
    QVERIFY(!updateTab->updateWorker()->isRunning());

    waitUntilFree();
    QVERIFY(updateButton(*updateTab)->isEnabled());
    QVERIFY(actionsEnabled(*mainTab));
    QVERIFY(logLines(mainTab.get()).contains(">Success!"));
}

void TestOneOperationAtATime::infoReleasesTheGuard()
{
    mainTab->push_info();
    QVERIFY(logLines(mainTab.get()).contains("--Device information--"));
    QVERIFY(!guard->busy());
    QVERIFY(actionsEnabled(*mainTab));
    QVERIFY(updateButton(*updateTab)->isEnabled());
}

void TestOneOperationAtATime::strayEndOfOperationKeepsOtherTabsOperation()
{
    reader->set_label("N64_KTB03_FW320");
    updateButton(*updateTab)->click();
    mainTab->print_error(1);  // not the cartridge tab's operation
    QVERIFY(guard->heldBy(updateTab.get()));
    QVERIFY(actionsDisabled(*mainTab));
    waitUntilFree();
    QVERIFY(actionsEnabled(*mainTab));
}

QTEST_MAIN(TestOneOperationAtATime)
#include "test_one_operation_at_a_time.moc"
