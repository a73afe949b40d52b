/*
 * Builds the cartridge tab and wires it to two long-lived workers, FamicomThread and
 * N64FramThread, whose progress, log and error signals all feed one OperationLog. The shared
 * OperationGuard decides what can be pressed: its busyChanged signal calls followGuard, and
 * setEnabledButtons combines the tab's own idle state with whether the guard is busy elsewhere or
 * shut down. A worker's error signal marks the end of an operation: print_error writes the result
 * line, emits operationEnded, releases the guard and re-enables the buttons, in that order. Tests
 * can replace the file dialogs and the script folder.
 */
#include "ui/main_tab.h"

#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "ui/console.h"
#include "ui/operation_guard.h"
#include "ui/settings.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

MainTab::MainTab(QWidget* parent, OperationGuard* guard)
    : QWidget(parent), guard_(guard ? guard : new OperationGuard(this)), fileChooser_(FileChooser::dialogs())
{
    settings = new Settings(this);
    console = new Console(this);
    progressBar = new QProgressBar(this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    infoButton = new QPushButton(tr("Info"), this);
    dumpButton = new QPushButton(tr("Dump"), this);
    flashButton = new QPushButton(tr("FLASH"), this);
    readRamButton = new QPushButton(tr("Read RAM"), this);
    writeRamButton = new QPushButton(tr("Write RAM"), this);

    infoButton->setToolTip(tr("Show cartridge information!"));
    dumpButton->setToolTip(tr("Dump ROM from cartridge!"));
    readRamButton->setToolTip(tr("Read SRAM from cartridge!"));
    flashButton->setToolTip(tr("Flash ROM to a writeable cartridge!"));
    writeRamButton->setToolTip(tr("Write SRAM to cartridge!"));

    buttonsLayout = new QVBoxLayout;
    topLayout = new QHBoxLayout;
    consoleLayout = new QVBoxLayout;
    bottomLayout = new QHBoxLayout;
    mainLayout = new QVBoxLayout;

    buttonsLayout->addWidget(infoButton);
    buttonsLayout->addWidget(dumpButton);
    buttonsLayout->addWidget(flashButton);
    buttonsLayout->addWidget(readRamButton);
    buttonsLayout->addWidget(writeRamButton);
    consoleLayout->addWidget(console);
    bottomLayout->addWidget(progressBar);
    bottomLayout->addWidget(cancelButton);
    topLayout->addWidget(settings);
    topLayout->addLayout(buttonsLayout);
    mainLayout->addLayout(topLayout);
    mainLayout->addLayout(consoleLayout);
    mainLayout->addLayout(bottomLayout);
    setLayout(mainLayout);

    connect(infoButton, SIGNAL(clicked(bool)), this, SLOT(push_info()));
    connect(dumpButton, SIGNAL(clicked(bool)), this, SLOT(push_read_rom()));
    connect(readRamButton, SIGNAL(clicked(bool)), this, SLOT(push_read_ram()));
    connect(flashButton, SIGNAL(clicked(bool)), this, SLOT(push_write_flash()));
    connect(writeRamButton, SIGNAL(clicked(bool)), this, SLOT(push_write_ram()));

    // This must come after cancelButton is created, because both workers' canceled slots are
    // connected to its clicked signal.
    createWorkers();
    connect(guard_, &OperationGuard::busyChanged, this, &MainTab::followGuard);

    // Until this assignment log_ holds null widget pointers; here it gets the console and bar it
    // writes to.
    log_ = OperationLog(console, progressBar);
    log_.resetProgress();
    // Start idle: the actions are on unless the guard is busy elsewhere, and Cancel is off.
    setEnabledButtons(true);

    console->appendText(tr("Dravo Driver Series for N64 3.0 started."));
    console->appendText(tr("Not all functions support all dumper device.\r\n"));
    console->appendText(tr("\r\n"));
}

// The workers have no parent and are never deleted: they last until the
// process ends (a worker may still run when the window has gone), and every
// operation reuses them.
void MainTab::createWorkers()
{
    famicomThread = new FamicomThread();
    framThread = new N64FramThread();

    connect(famicomThread, SIGNAL(set_progress(int,int)), this, SLOT(setProgress(int,int)));
    connect(famicomThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(famicomThread, SIGNAL(log(QString)), this, SLOT(info(QString)));
    // Cancel goes to both workers, so it reaches whichever one is running.
    connect(cancelButton, SIGNAL(clicked()), famicomThread, SLOT(canceled()));
    connect(framThread, SIGNAL(set_progress(int,int)), this, SLOT(setProgress(int,int)));
    connect(framThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(framThread, SIGNAL(log(QString)), this, SLOT(info(QString)));
    connect(cancelButton, SIGNAL(clicked()), framThread, SLOT(canceled()));
}

void MainTab::setFileChooser(FileChooser chooser)
{
    fileChooser_ = std::move(chooser);
}

void MainTab::setScriptBaseDir(const QString& dir)
{
    scriptBaseDir_ = dir;
}

QString MainTab::scriptPath() const
{
    // For example, with no base set and the program in /opt/app, the result is
    // /opt/app/mapper/n64.nut.
    const QString base = scriptBaseDir_.isEmpty() ? QCoreApplication::applicationDirPath() : scriptBaseDir_;
    return base + tr("/mapper/") + tr("n64.nut");
}

void MainTab::requestCancel()
{
    // These are direct calls, like the button's two connections: both flags are set whichever
    // worker runs.
    famicomThread->canceled();
    framThread->canceled();
}

void MainTab::info(QString text)
{
    log_.line(text);
}

void MainTab::setProgress(int ile, int max)
{
    log_.progress(ile, max);
}

// The action buttons also stay disabled while another tab's operation holds
// the guard. Cancel stays disabled while the window waits to close: the user
// asked for the operation to finish.
void MainTab::setEnabledButtons(bool stan)
{
    // For example, with this tab idle (stan true) while the update tab holds the guard,
    // busyElsewhere is true and every action is disabled.
    const bool actions = stan && !guard_->busyElsewhere(this);
    infoButton->setEnabled(actions);
    dumpButton->setEnabled(actions);
    readRamButton->setEnabled(actions);
    flashButton->setEnabled(actions);
    writeRamButton->setEnabled(actions);
    cancelButton->setEnabled(!stan && !guard_->isShutDown());
}

void MainTab::print_error(int err)
{
    // The result line and rule are written first, so operationEnded listeners already find them in
    // the log; guard_->end does nothing if this tab did not hold the guard.
    log_.end(err);
    emit operationEnded(err == 1);
    guard_->end(this);
    setEnabledButtons(true);
}

void MainTab::push_write_flash()
{
    // Only logs a line: no guard is claimed and no worker starts, so no result line or rule
    // follows.
    info(tr("Not enabled in this client"));
}

// Another tab's operation started or ended, this tab is idle then; or the
// window began or stopped waiting to close.
void MainTab::followGuard()
{
    // While this tab holds the guard it passes false, keeping its actions off. Otherwise, if the
    // guard is shut down while idle, busyElsewhere is still true, so the actions stay off and
    // Cancel is off too.
    setEnabledButtons(!guard_->heldBy(this));
}
