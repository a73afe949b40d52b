// The firmware update worker: checks the reader's board and version against
// the image, restarts the reader into its bootloader, rewrites the
// application flash bank by bank from bank 29 down to 0 with checksum checks,
// and restarts it into its application.
#pragma once

#include <QString>
#include <QThread>

// Bootloader labels required over each link and how many of their first
// characters are compared.
constexpr const char* HID_BOOT_LABEL = "BOOT_N64_K2_V002";
constexpr int HID_BOOT_LABEL_COMPARED = 15;
constexpr const char* MSC_BOOT_LABEL = "BOOT_N64_K2_400";
constexpr int MSC_BOOT_LABEL_COMPARED = 13;
// Characters of the board label compared with the image's: the 12-character
// board prefix and the first digit of the version.
constexpr int BOARD_LABEL_COMPARED = 13;
constexpr int BOARD_PREFIX_LENGTH = 12;

// Created once by the firmware update tab, without a parent; each start()
// runs one update. Signals are emitted on the worker thread. Nothing cancels
// a running update.
class UpdateThread : public QThread {
    Q_OBJECT

signals:
    void log(QString text);
    void set_progress(int ile, int max);
    void error(int err);

protected:
    void run() override;

private:
    void finish(int ile, int max, int err);
    void logAccessProblem();
    bool checkApplication(const QString& label);
    void waitForBootloader();
    bool waitForDrive();
    bool checkBootloader();
    bool updateBank(int k);
};
