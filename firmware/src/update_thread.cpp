// The firmware update run: board and version check, restart into the
// bootloader, bank loop, restart into the application.
#include "firmware/update_thread.h"

#include "device/device.h"
#include "firmware/bootloader.h"
#include "firmware/image.h"
#include "platform/platform.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int RESTART_STEPS = 20;
constexpr int RESTART_STEP_MS = 1000;
// After the fixed restart wait, how much longer and how often to look for
// the bootloader's drive.
constexpr int64_t MOUNT_WAIT_MS = 60000;
constexpr int MOUNT_POLL_MS = 1000;
constexpr int ERASE_PAUSE_MS = 100;
constexpr int BANK_WAIT_MS = 100;

// True when both texts are at least n characters long and agree in their
// first n; a shorter text never matches.
bool samePrefix(const QByteArray& text, const QByteArray& expected, int n)
{
    return text.size() >= n && expected.size() >= n && text.left(n) == expected.left(n);
}

// The device link keeps the label as UTF-8 text.
QString deviceLabel()
{
    return QString::fromStdString(device_state().device_label);
}

// The version number at character 12 of the label, read as atoi reads it;
// a number beyond the int range saturates instead of wrapping.
int labelVersion(const QByteArray& label8)
{
    const long value = std::strtol(label8.constData() + BOARD_PREFIX_LENGTH, nullptr, 10);
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

uint32_t bankAddress(int bank)
{
    return FW_BASE_ADDR + FW_BANK_SIZE * uint32_t(bank);
}

}  // namespace

void UpdateThread::run()
{
    emit log(tr("Start Update firmware."));
    // Held across the restarts into the bootloader and back.
    const ReaderLock lock;
    if (!lock.held()) {
        emit log(QString::fromStdString(lock.problem()));
        return finish(1, 1, 0);
    }
    if (!find_device()) {
        emit log(tr("Can not found dump device."));
        logAccessProblem();
        return finish(1, 1, 0);
    }
    const QString label = deviceLabel();
    emit log(tr("Device: ") + label);

    if (!device_state().in_bootloader) {
        if (!checkApplication(label))
            return;
        const bool overDrive = !device_state().use_hid;
        waitForBootloader();
        if (overDrive && !waitForDrive())
            return;
    }

    if (!find_device()) {
        emit log(tr("Can not found dump device."));
        logAccessProblem();
        return finish(1, 1, 0);
    }
    if (!device_state().in_bootloader) {
        emit log(tr("Please try again."));
        logAccessProblem();
        return finish(1, 1, 0);
    }
    if (!checkBootloader())
        return;

    emit log(tr("Start update firmware."));
    if (device_state().use_hid) {
        emit log(tr("Updating...(HID)"));
    } else {
        if (boot_update_init() == 0) {
            emit log(tr("Update init error."));
            logAccessProblem();
            return finish(1, 1, 0);
        }
        emit log(tr("Updating...(USB MSC)"));
    }

    boot_erase_bank(FW_BASE_ADDR);
    platform::clock().sleep_ms(ERASE_PAUSE_MS);
    for (int k = 1; k <= FW_BANK_COUNT; ++k) {
        if (!updateBank(k))
            return;
        emit set_progress(k, FW_BANK_COUNT);
    }

    // Every bank holds the image now; the update is done only once the
    // reader is told to leave its bootloader.
    if (reboot_device(0) == 0) {
        emit log(tr("The firmware is written, but the reader could not be told to restart into it. "
                    "Run the update again to restart it."));
        return finish(1, 1, 0);
    }
    emit log(tr("Update firmware successful."));
    finish(100, 100, 1);
}

void UpdateThread::finish(int ile, int max, int err)
{
    emit set_progress(ile, max);
    emit error(err);
}

// Why the reader could not be used, when the user can mend it.
void UpdateThread::logAccessProblem()
{
    const std::string line = reader_access_problem();
    if (!line.empty())
        emit log(QString::fromStdString(line));
}

// The reader runs its application: it must be the image's board with an
// older version. Ends the run (the reader left alone) when it is not: a
// board the image is not for is a refusal (failure); a current firmware
// needs nothing (success).
bool UpdateThread::checkApplication(const QString& label)
{
    const QByteArray label8 = label.toLocal8Bit();
    if (!samePrefix(label8, QByteArray(fw_image_label), BOARD_LABEL_COMPARED)) {
        emit log(tr("Not support your device: ") + label);
        finish(1, 1, 0);
        return false;
    }
    const int fw_version = labelVersion(label8);
    if (fw_version >= CURRENT_FW_VERSION) {
        emit log(tr("Do not need update firmware: ") + label);
        finish(1, 1, 1);
        return false;
    }
    return true;
}

// Restarts the reader into its bootloader and gives it a fixed 20 seconds.
void UpdateThread::waitForBootloader()
{
    emit log(tr("Reboot to bootloader mode, please wait..."));
    reboot_device(1);
    emit set_progress(0, RESTART_STEPS);
    for (int n = 1; n <= RESTART_STEPS; ++n) {
        emit set_progress(n, RESTART_STEPS);
        platform::clock().sleep_ms(RESTART_STEP_MS);
    }
}

// After a restart over the drive link the bootloader is reached through its
// own drive, which the desktop has to mount first; that may take longer
// than the fixed wait. Looks for the reader once a second for up to a
// minute more. Ends the run when it does not appear: the reader is then in
// its bootloader, where a later run carries on.
bool UpdateThread::waitForDrive()
{
    if (find_device())
        return true;
    emit log(tr("Waiting up to 60 seconds for the reader's drive to be mounted..."));
    platform::Clock& clock = platform::clock();
    const int64_t start = clock.monotonic_ms();
    while (clock.monotonic_ms() - start < MOUNT_WAIT_MS) {
        clock.sleep_ms(MOUNT_POLL_MS);
        if (find_device())
            return true;
    }
    emit log(tr("The reader is in its bootloader, but its drive was not mounted. "
                "Run the update again once the drive is mounted."));
    finish(1, 1, 0);
    return false;
}

bool UpdateThread::checkBootloader()
{
    const QByteArray label8 = deviceLabel().toLocal8Bit();
    const bool ok = device_state().use_hid
        ? samePrefix(label8, QByteArray(HID_BOOT_LABEL), HID_BOOT_LABEL_COMPARED)
        : samePrefix(label8, QByteArray(MSC_BOOT_LABEL), MSC_BOOT_LABEL_COMPARED);
    if (ok)
        return true;
    emit log(tr("Bootloader not support."));
    finish(1, 1, 0);
    return false;
}

// Step k of the bank loop handles bank 30 - k: left alone when its checksum
// already matches, else erased (unless it reads as erased), written, and
// checked again. Ends the run on a failed check.
bool UpdateThread::updateBank(int k)
{
    const int bank = FW_BANK_COUNT - k;
    const uint32_t addr = bankAddress(bank);
    const bool hid = device_state().use_hid;
    const uint32_t expected = hid ? bank_crc32[bank] : bank_crc16[bank];
    const uint32_t erased = hid ? ERASED_CRC32 : ERASED_CRC16;

    uint32_t crc = boot_bank_crc(addr);
    if (crc == expected)
        return true;
    if (crc != erased) {
        boot_erase_bank(addr);
        busyWaitMs(BANK_WAIT_MS);
    }
    boot_write(addr, fw_image + FW_BANK_SIZE * uint32_t(bank), FW_BANK_SIZE);
    busyWaitMs(BANK_WAIT_MS);
    crc = boot_bank_crc(addr);
    if (crc == expected) {
        emit log(tr("Update success for bank: ") + QString::number(bank, 10));
        return true;
    }
    emit log(tr("Error Write Firmware: ") + QString::number(bank, 10));
    emit log(tr("Upgrade firmware failed!"));
    finish(1, 1, 0);
    return false;
}
