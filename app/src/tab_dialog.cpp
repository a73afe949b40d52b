#include "app/tab_dialog.h"

#include "app_icon.h"
#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "closing_texts.h"
#include "firmware/update_thread.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/operation_guard.h"
#include "ui/tab_about.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

bool askYesNo(QWidget* parent, const QString& question)
{
    const auto answer = QMessageBox::question(parent, TabDialog::tr("N64 Driver"), question,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

}  // namespace

TabDialog::TabDialog(QWidget* parent) : QDialog(parent), guard_(new OperationGuard(this))
{
    setWindowTitle(titleFor(QStringLiteral(__DATE__)));
    setWindowIcon(applicationIcon());

    tabWidget = new QTabWidget;
    mainTab_ = new MainTab(nullptr, guard_);
    tabWidget->addTab(mainTab_, tr("N64"));
    updateTab_ = new FirmwareUpdateTab(nullptr, guard_);
    tabWidget->addTab(updateTab_, tr("Update"));
    tabWidget->addTab(new TabAbout(nullptr), tr("About"));

    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    setLayout(layout);

    confirmClose_ = [this] {
        return askYesNo(this, tr("An operation is still running. Close when it has ended?"));
    };
    confirmQuitNow_ = [this](const QString& question) { return askYesNo(this, question); };

    for (QThread* worker : {static_cast<QThread*>(mainTab_->famicomWorker()),
                            static_cast<QThread*>(mainTab_->framWorker()),
                            static_cast<QThread*>(updateTab_->updateWorker())}) {
        connect(worker, &QThread::finished, this, [this, worker] {
            if (closing_ == Closing::No)
                return;
            // finished is sent a moment before the run has fully returned.
            worker->wait();
            closeIfEnded();
        });
    }
    connect(guard_, &OperationGuard::busyChanged, this, [this] {
        if (closing_ != Closing::No)
            closeIfEnded();
    });
    connect(mainTab_, &MainTab::operationEnded, this,
            [this](bool succeeded) { operationEnded(mainTab_, succeeded); });
    connect(updateTab_, &FirmwareUpdateTab::operationEnded, this,
            [this](bool succeeded) { operationEnded(updateTab_, succeeded); });
}

QString TabDialog::titleFor(const QString& buildDate)
{
    return tr("N64 Driver 3.0 build - ") + buildDate;
}

void TabDialog::setCloseConfirmation(std::function<bool()> confirm)
{
    confirmClose_ = std::move(confirm);
}

void TabDialog::setQuitNowConfirmation(std::function<bool(const QString&)> confirm)
{
    confirmQuitNow_ = std::move(confirm);
}

void TabDialog::setQuitNowWait(int ms)
{
    quitNowWaitMs_ = ms;
}

bool TabDialog::workersRunning() const
{
    return mainTab_->famicomWorker()->isRunning() || mainTab_->framWorker()->isRunning()
           || updateTab_->updateWorker()->isRunning();
}

// From the start of an operation until its end has been shown in its tab
// and its worker has returned.
bool TabDialog::operationRunning() const
{
    return guard_->held() || workersRunning();
}

RunningOperation TabDialog::runningOperation() const
{
    const RunningOperation cartridge = mainTab_->runningOperation();
    return cartridge != RunningOperation::None ? cartridge : updateTab_->runningOperation();
}

void TabDialog::reject()
{
    if (asking_ || closing_ == Closing::Now)
        return;
    if (!operationRunning()) {
        QDialog::reject();
        return;
    }
    asking_ = true;
    closeCalledOff_ = false;
    const bool yes = closing_ == Closing::No ? confirmClose_() : confirmQuitNow_(quitNowQuestion(runningOperation()));
    asking_ = false;
    if (closeCalledOff_)  // it failed while the question was open
        return;
    if (!operationRunning()) {  // it ended while the question was open
        if (yes || closing_ != Closing::No)
            QDialog::reject();
        return;
    }
    if (!yes)
        return;
    if (closing_ == Closing::No)
        closeWhenEnded();
    else
        quitNow();
}

// The window stays as it is, logs readable, while the operation runs on;
// only new operations are kept from starting.
void TabDialog::closeWhenEnded()
{
    closing_ = Closing::WhenEnded;
    guard_->shutDown();
    tellRunningTab(waitingLine(runningOperation()));
}

// A dump or save read stops without writing its file, a save write at its
// next step; the firmware update cannot be stopped. The window closes when
// the workers have stopped, or after a short wait all the same.
void TabDialog::quitNow()
{
    closing_ = Closing::Now;
    mainTab_->requestCancel();
    QTimer::singleShot(quitNowWaitMs_, this, [this] {
        if (isVisible())
            QDialog::reject();
    });
}

// A failure is not closed away: when the operation that the window waits
// for (or asks about) fails, the window stays open with its tab in front,
// and a later close is a close with nothing running.
void TabDialog::operationEnded(QWidget* tab, bool succeeded)
{
    if (succeeded || closing_ == Closing::Now || (closing_ == Closing::No && !asking_))
        return;
    closing_ = Closing::No;
    closeCalledOff_ = true;
    guard_->reopen();
    tabWidget->setCurrentWidget(tab);
}

void TabDialog::closeIfEnded()
{
    if (asking_ || operationRunning() || !isVisible())
        return;
    QDialog::reject();
}

void TabDialog::tellRunningTab(const QString& line)
{
    if (mainTab_->runningOperation() != RunningOperation::None) {
        tabWidget->setCurrentWidget(mainTab_);
        mainTab_->info(line);
    } else {
        tabWidget->setCurrentWidget(updateTab_);
        updateTab_->info(line);
    }
}
