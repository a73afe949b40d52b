// The starting actions of the cartridge tab: Dump, Read RAM and Write RAM.
#include "ui/main_tab.h"

#include "cartridge/famicom_thread.h"
#include "cartridge/fram_thread.h"
#include "cartridge/operations.h"
#include "ui/operation_guard.h"
#include "ui/settings.h"

#include <QFile>

void MainTab::push_read_rom()
{
    startOperation({tr("Read ROM to..."), tr("N64 Rom (*.n64)"), tr("Reading data from ROM to file:"), false,
                    OP_DUMP_ROM, -1, RunningOperation::RomDump});
}

void MainTab::push_read_ram()
{
    startOperation({tr("Read save to..."), tr("N64 save (*.sav)"), tr("Reading data from save to file:"), false,
                    OP_DUMP_SAVE, 1, RunningOperation::SaveRead});
}

void MainTab::push_write_ram()
{
    startOperation({tr("Get Save File."), tr("N64 Save (*.sav)"), tr("Writing save to cartridge from file:"), true,
                    OP_WRITE_SAVE, 0, RunningOperation::SaveWrite});
}

RunningOperation MainTab::runningOperation() const
{
    if (startedWorker_ == nullptr || !(startedWorker_->isRunning() || guard_->heldBy(this)))
        return RunningOperation::None;
    return started_;
}

void MainTab::startOperation(const StartRequest& request)
{
    // Only one device operation at a time; the buttons are disabled then,
    // so this is reached only by a direct call.
    if (guard_->busy())
        return;

    const QString script = scriptPath();
    if (!QFile(script).exists()) {
        info(tr("Not exists script file :"));
        info(script);
        log_.rule();
        return;
    }

    const FileChooser::Ask& ask = request.openExisting ? fileChooser_.openFileName : fileChooser_.saveFileName;
    const QString file = ask(this, request.caption, QStringLiteral("."), request.filter);
    if (file == QString())
        return;
    if (!guard_->begin(this))
        return;

    if (request.framMode >= 0 && settings->getEEPType() == RAM_FRAM)
        startFram(request, file);
    else
        startFamicom(request, file);
    info(request.logText + QStringLiteral("\n") + file);
}

void MainTab::startFamicom(const StartRequest& request, const QString& file)
{
    // The buttons come back when the final error signal is handled, a
    // moment before the previous run returns; start() would ignore a thread
    // that still runs.
    famicomThread->wait();
    famicomThread->scriptName = scriptPath();
    famicomThread->fileName = file;
    famicomThread->operation = request.famicomOperation;
    famicomThread->ramType = settings->getEEPType();
    famicomThread->romSize = settings->getRomSize();
    famicomThread->ramSize = settings->getRamSize();
    started_ = request.famicomRuns;
    startedWorker_ = famicomThread;
    setEnabledButtons(false);
    famicomThread->start(QThread::NormalPriority);
}

void MainTab::startFram(const StartRequest& request, const QString& file)
{
    framThread->wait();
    framThread->fileName = file;
    framThread->mode = request.framMode;
    framThread->verify = settings->getCheckType();
    started_ = request.framMode == 0 ? RunningOperation::FlashRamWrite : RunningOperation::SaveRead;
    startedWorker_ = framThread;
    setEnabledButtons(false);
    framThread->start(QThread::NormalPriority);
}
