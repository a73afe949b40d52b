// The "Update" tab: one button that starts the firmware update worker, its
// log view and progress bar. Owns the worker for the life of the program.
// GUI thread only.
#pragma once

#include "ui/operation_log.h"
#include "ui/running_operation.h"

#include <QString>
#include <QWidget>

class Console;
class OperationGuard;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class UpdateThread;

class FirmwareUpdateTab : public QWidget {
    Q_OBJECT

public:
    // guard is shared with the other tabs; without one the tab makes its own.
    explicit FirmwareUpdateTab(QWidget* parent = nullptr, OperationGuard* guard = nullptr);

    UpdateThread* updateWorker() const { return updateThread; }
    // FirmwareUpdate from the start of an update until its end has been
    // shown and its worker has returned, else None.
    RunningOperation runningOperation() const;

public slots:
    void push_update();
    void info(QString);
    void setProgress(int ile, int max);
    void print_error(int err);

signals:
    // The update has ended and its result line is in the log; sent before
    // the tab lets other operations start.
    void operationEnded(bool succeeded);

private:
    void createWorker();
    void setIdle(bool idle);

    Console* console;
    QProgressBar* progressBar;
    QPushButton* updateButton;
    QVBoxLayout* buttonLayout;
    QVBoxLayout* consoleLayout;
    QHBoxLayout* progressLayout;
    QVBoxLayout* mainLayout;
    UpdateThread* updateThread;

    OperationLog log_;
    OperationGuard* guard_;
};
