// The "N64" tab: settings panel, the five action buttons, log view,
// progress bar and Cancel. Owns the two cartridge worker objects for the
// life of the program and follows their signals. GUI thread only.
#pragma once

#include "ui/file_chooser.h"
#include "ui/operation_log.h"
#include "ui/running_operation.h"

#include <QString>
#include <QWidget>

class Console;
class FamicomThread;
class N64FramThread;
class OperationGuard;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QThread;
class QVBoxLayout;
class Settings;

class MainTab : public QWidget {
    Q_OBJECT

public:
    // guard is shared with the other tabs; without one the tab makes its own.
    explicit MainTab(QWidget* parent = nullptr, OperationGuard* guard = nullptr);

    // Replaces the file dialogs (tests).
    void setFileChooser(FileChooser chooser);
    // The folder that holds "mapper/n64.nut"; empty means the program's own
    // folder. Tests point it elsewhere.
    void setScriptBaseDir(const QString& dir);
    // Application dir + "/mapper/" + "n64.nut".
    QString scriptPath() const;

    // Sets the cancel flag of both workers, as the Cancel button does.
    void requestCancel();
    // The operation that this tab started, until its end has been shown and
    // its worker has returned; None when idle.
    RunningOperation runningOperation() const;
    FamicomThread* famicomWorker() const { return famicomThread; }
    N64FramThread* framWorker() const { return framThread; }

public slots:
    void push_info();
    void push_read_rom();
    void push_read_ram();
    void push_write_flash();
    void push_write_ram();
    void info(QString);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool stan);
    void print_error(int err);

signals:
    // The tab's operation has ended and its result line is in the log; sent
    // before the tab lets other operations start.
    void operationEnded(bool succeeded);

private:
    // What a starting button asks for and which worker it runs.
    struct StartRequest {
        QString caption;
        QString filter;
        QString logText;
        bool openExisting;  // the file is read (save write), not written
        int famicomOperation;
        int framMode;       // -1: the operation never goes to the FRAM worker
        RunningOperation famicomRuns;  // what it is when FamicomThread runs it
    };

    void createWorkers();
    void startOperation(const StartRequest& request);
    void startFamicom(const StartRequest& request, const QString& file);
    void startFram(const StartRequest& request, const QString& file);
    void showCartridgeInfo();
    void infoAccessProblem();
    void followGuard();

    Settings* settings;
    Console* console;
    QProgressBar* progressBar;
    QPushButton* cancelButton;
    QPushButton* infoButton;
    QPushButton* dumpButton;
    QPushButton* readRamButton;
    QPushButton* flashButton;
    QPushButton* writeRamButton;
    QVBoxLayout* buttonsLayout;
    QHBoxLayout* topLayout;
    QVBoxLayout* consoleLayout;
    QHBoxLayout* bottomLayout;
    QVBoxLayout* mainLayout;
    FamicomThread* famicomThread;
    N64FramThread* framThread;

    OperationLog log_;
    OperationGuard* guard_;
    FileChooser fileChooser_;
    QString scriptBaseDir_;
    RunningOperation started_ = RunningOperation::None;
    QThread* startedWorker_ = nullptr;
};
