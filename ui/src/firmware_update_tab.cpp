#include "ui/firmware_update_tab.h"

#include "firmware/update_thread.h"
#include "ui/console.h"
#include "ui/operation_guard.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FirmwareUpdateTab::FirmwareUpdateTab(QWidget* parent, OperationGuard* guard)
    : QWidget(parent), guard_(guard ? guard : new OperationGuard(this))
{
    console = new Console(this);
    progressBar = new QProgressBar(this);
    updateButton = new QPushButton(tr("Update Firmware"), this);

    buttonLayout = new QVBoxLayout;
    consoleLayout = new QVBoxLayout;
    progressLayout = new QHBoxLayout;
    mainLayout = new QVBoxLayout;
    buttonLayout->addWidget(updateButton);
    consoleLayout->addWidget(console);
    progressLayout->addWidget(progressBar);
    mainLayout->addLayout(buttonLayout);
    mainLayout->addLayout(consoleLayout);
    mainLayout->addLayout(progressLayout);
    setLayout(mainLayout);

    connect(updateButton, SIGNAL(clicked(bool)), this, SLOT(push_update()));

    createWorker();

    // Another tab's operation disables the button until it ends.
    connect(guard_, &OperationGuard::busyChanged, this, [this] {
        if (!guard_->heldBy(this))
            setIdle(true);
    });

    log_ = OperationLog(console, progressBar);
    log_.resetProgress();

    console->appendText(tr("First turn off anti-virus software."));
    console->appendText(tr("Next press \"Update Firmware\" to update firmware."));
    console->appendText(tr("\r\n"));
}

// No parent and never deleted: the worker lasts until the process ends (it
// may still run when the window has gone).
void FirmwareUpdateTab::createWorker()
{
    updateThread = new UpdateThread();
    connect(updateThread, SIGNAL(set_progress(int,int)), this, SLOT(setProgress(int,int)));
    connect(updateThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(updateThread, SIGNAL(log(QString)), this, SLOT(info(QString)));
}

void FirmwareUpdateTab::push_update()
{
    if (!guard_->begin(this))
        return;
    setIdle(false);
    // The button comes back when the final error signal is handled, a
    // moment before the previous run returns; start() would ignore a thread
    // that still runs.
    updateThread->wait();
    updateThread->start(QThread::NormalPriority);
    info(tr("Starting update firmware , pelase wait..."));
}

RunningOperation FirmwareUpdateTab::runningOperation() const
{
    const bool running = updateThread->isRunning() || guard_->heldBy(this);
    return running ? RunningOperation::FirmwareUpdate : RunningOperation::None;
}

void FirmwareUpdateTab::info(QString text)
{
    log_.line(text);
}

void FirmwareUpdateTab::setProgress(int ile, int max)
{
    log_.progress(ile, max);
}

void FirmwareUpdateTab::print_error(int err)
{
    log_.end(err);
    emit operationEnded(err == 1);
    guard_->end(this);
    setIdle(true);
}

void FirmwareUpdateTab::setIdle(bool idle)
{
    updateButton->setEnabled(idle && !guard_->busyElsewhere(this));
}
