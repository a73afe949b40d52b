// The main window: the "N64", "Update" and "About" tabs. GUI thread only.
#pragma once

#include "ui/running_operation.h"

#include <QDialog>
#include <QString>

#include <functional>

class FirmwareUpdateTab;
class MainTab;
class OperationGuard;
class QTabWidget;

class TabDialog : public QDialog {
    Q_OBJECT

public:
    explicit TabDialog(QWidget* parent = nullptr);

    // "N64 Driver 3.0 build - " followed by buildDate in the compiler's
    // date form ("May  6 2021").
    static QString titleFor(const QString& buildDate);

    // Asked at the first close while an operation runs; true closes the
    // window once the operation has ended. Tests replace the question box.
    void setCloseConfirmation(std::function<bool()> confirm);
    // Asked at a further close while the window waits, with the text that
    // says what quitting at once leaves incomplete; true quits at once.
    // Tests replace the question box.
    void setQuitNowConfirmation(std::function<bool(const QString& question)> confirm);
    // How long quitting at once waits for a cancelled worker to stop before
    // the window closes all the same (milliseconds).
    void setQuitNowWait(int ms);

    // True while a worker thread runs, also in the moment between its last
    // signal and the end of its run.
    bool workersRunning() const;

    // Closing (the close button or Escape) while an operation runs asks
    // first; when the user still closes, the window stays open, readable,
    // and closes when the operation has ended, unless it failed: then the
    // close is called off and the failure stays in view. Nothing is
    // cancelled, so a save or firmware write is never cut off. A further
    // close asks whether to quit at once.
    void reject() override;

private:
    enum class Closing { No, WhenEnded, Now };

    bool operationRunning() const;
    RunningOperation runningOperation() const;
    void closeWhenEnded();
    void quitNow();
    void operationEnded(QWidget* tab, bool succeeded);
    void closeIfEnded();
    void tellRunningTab(const QString& line);

    QTabWidget* tabWidget;

    OperationGuard* guard_;
    MainTab* mainTab_;
    FirmwareUpdateTab* updateTab_;
    std::function<bool()> confirmClose_;
    std::function<bool(const QString&)> confirmQuitNow_;
    int quitNowWaitMs_ = 3000;
    Closing closing_ = Closing::No;
    bool asking_ = false;  // a question box is open
    bool closeCalledOff_ = false;  // by a failure while the question was open
};
