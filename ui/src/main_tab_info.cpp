// The Info action: the reader's labels and the inserted cartridge's row of
// the title database, read synchronously on the GUI thread.
#include "ui/main_tab.h"

#include "cartridge/cart_db.h"
#include "cartridge/operations.h"
#include "device/device.h"
#include "ui/operation_guard.h"
#include "ui/settings.h"

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t HEADER_BYTES = 8192;
constexpr uint32_t CART_ROM_ADDRESS = 0x10000000;  // start of the cartridge ROM on the N64 bus

// The ROM SIZE to select for the found title, with a line for the log when
// the list has no row of that size.
struct RomSizeChoice {
    int value;
    QString note;  // empty when the list has the exact size
};

// A size without a row of its own gets the smallest row that holds the
// whole ROM, so a smaller size left selected never cuts a dump short;
// beyond the largest row the note says that no dump can hold it whole.
RomSizeChoice romSizeChoiceFor(int romBytes)
{
    if (romBytes <= 0)
        return {romBytes, QString()};  // no size known: the list stays as it is
    const SettingItem& row = romSizeRowFor(romBytes);
    const QString romKb = QString::number(romBytes / 1024, 10);
    const QString rowName = QString(row.name);
    if (row.value == romBytes)
        return {row.value, QString()};
    if (row.value > romBytes)
        return {row.value, MainTab::tr("The ROM SIZE list has no entry of %1KB: selected %2, "
                                       "the smallest size that holds the whole ROM.")
                               .arg(romKb, rowName)};
    return {row.value, MainTab::tr("A ROM of %1KB cannot be dumped whole: selected %2, the largest size, "
                                   "which holds only its first %3KB.")
                           .arg(romKb, rowName, QString::number(row.value / 1024, 10))};
}

}  // namespace

void MainTab::push_info()
{
    // The reader is shared without a lock: never while a worker runs.
    if (!guard_->begin(this))
        return;
    showCartridgeInfo();
    guard_->end(this);
}

// Why the reader could not be used, when the user can mend it.
void MainTab::infoAccessProblem()
{
    const std::string line = reader_access_problem();
    if (!line.empty())
        info(QString::fromStdString(line));
}

void MainTab::showCartridgeInfo()
{
    std::vector<uint8_t> header(HEADER_BYTES, 0);

    const ReaderLock lock;
    if (!lock.held()) {
        info(QString::fromStdString(lock.problem()));
        return;
    }
    if (!find_device()) {
        info(tr("Can not found dump device."));
        infoAccessProblem();
        return;
    }
    info(tr("--Device information--"));
    info(tr("Driver label: ") + QString::fromStdString(device_state().volume_label));
    info(tr("Device firmware: ") + QString::fromStdString(device_state().device_label));
    info(tr("\r\n"));

    if (init_device() == 0) {
        info(tr("Initialize device error."));
        infoAccessProblem();
        return;
    }
    CartAccess& access = cart_access();
    access.read(0, header.data(), 512);
    access.set_address(CART_ROM_ADDRESS);
    if (access.read(0, header.data(), HEADER_BYTES) != int(HEADER_BYTES)) {
        info(tr("Read ROM error."));
        return;
    }

    CartridgeInfo cart;
    if (detect_cart_info(header.data(), cart) == 0) {
        info(tr("Can not auto detect cartridge information."));
        info(tr("Make sure:"));
        info(tr(" 1.Insert a n64 cartridge."));
        info(tr(" 2.Turn off anti-virus software."));
        info(tr(" 3.Cartrodge damaged or dirty."));
        info(tr(" 4.Unknow cartridge(Try to set by yourself)."));
        info(tr(" 5.Click <info> again to retry."));
        log_.rule();
        return;
    }

    info(tr("--N64 Cartridge information--"));
    info(tr("Title: ") + cart.title);
    if (!cart.year.isEmpty())
        info(tr("Year: ") + cart.year);
    if (!cart.publisher.isEmpty())
        info(tr("Publisher: ") + cart.publisher);
    if (!cart.altName.isEmpty())
        info(tr("Alt Name: ") + cart.altName);
    if (!cart.serial.isEmpty())
        info(tr("Serial: ") + cart.serial);
    info(tr("ROM Size: ") + QString::number(cart.romSize / 1024, 10) + tr("KB"));
    if (cart.ramSize != 0) {
        if (cart.ramType == RAM_SRAM)
            info(tr("RAM Type: ") + tr("SRAM"));
        else if (cart.ramType == RAM_EEP)
            info(tr("RAM Type: ") + tr("EEP"));
        else if (cart.ramType == RAM_FRAM)
            info(tr("RAM Type: ") + tr("FRAM"));
        info(tr("RAM Size: ") + QString::number(cart.ramSize, 10) + tr("B"));
        settings->selectRamType(cart.ramType);
        settings->selectRamSize(cart.ramSize);
    }
    const RomSizeChoice romSize = romSizeChoiceFor(cart.romSize);
    if (!romSize.note.isEmpty())
        info(romSize.note);
    log_.rule();
    settings->selectRomSize(romSize.value);
}
