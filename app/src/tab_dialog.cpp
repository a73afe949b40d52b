#include "app/tab_dialog.h"

#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "firmware/update_thread.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/operation_guard.h"
#include "ui/tab_about.h"
#include "wait_for_threads.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

bool askBeforeClosing(QWidget* parent)
{
    const auto answer = QMessageBox::question(
        parent, TabDialog::tr("N64 Driver"),
        TabDialog::tr("An operation is still running. Close when it has ended?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

}  // namespace

TabDialog::TabDialog(QWidget* parent) : QDialog(parent), guard_(new OperationGuard(this))
{
    setWindowTitle(titleFor(QStringLiteral(__DATE__)));

    tabWidget = new QTabWidget;
    mainTab_ = new MainTab(nullptr, guard_);
    tabWidget->addTab(mainTab_, tr("N64"));
    updateTab_ = new FirmwareUpdateTab(nullptr, guard_);
    tabWidget->addTab(updateTab_, tr("Update"));
    tabWidget->addTab(new TabAbout(nullptr), tr("About"));

    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    setLayout(layout);

    confirmClose_ = [this] { return askBeforeClosing(this); };
}

QString TabDialog::titleFor(const QString& buildDate)
{
    return tr("N64 Driver 3.0 build - ") + buildDate;
}

void TabDialog::setCloseConfirmation(std::function<bool()> confirm)
{
    confirmClose_ = std::move(confirm);
}

void TabDialog::reject()
{
    if (closing_)
        return;
    if (operationRunning()) {
        if (!confirmClose_())
            return;
        closing_ = true;
        tabWidget->setEnabled(false);  // nothing new starts while it waits
        stopOperations();
        closing_ = false;
    }
    QDialog::reject();
}

bool TabDialog::operationRunning() const
{
    return guard_->busy() || mainTab_->famicomWorker()->isRunning() || mainTab_->framWorker()->isRunning()
           || updateTab_->updateWorker()->isRunning();
}

// A FlashRAM write stops at its next step; every other operation (and the
// firmware update, which cannot be cancelled) runs to its end.
void TabDialog::stopOperations()
{
    mainTab_->requestCancel();
    waitForThreads({mainTab_->famicomWorker(), mainTab_->framWorker(), updateTab_->updateWorker()});
}
