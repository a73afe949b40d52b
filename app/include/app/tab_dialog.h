// The main window: the "N64", "Update" and "About" tabs. GUI thread only.
#pragma once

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

    // Asked before the window closes while an operation runs; true closes.
    // Tests replace the question box.
    void setCloseConfirmation(std::function<bool()> confirm);

    // Closing (the close button or Escape) while an operation runs asks
    // first; when the user still closes, the workers are told to cancel and
    // the window waits for them, so a save or firmware write is never cut
    // off in the middle.
    void reject() override;

private:
    bool operationRunning() const;
    void stopOperations();

    QTabWidget* tabWidget;

    OperationGuard* guard_;
    MainTab* mainTab_;
    FirmwareUpdateTab* updateTab_;
    std::function<bool()> confirmClose_;
    bool closing_ = false;
};
