// The simulated reader's firmware: application restart and bootloader.
#include "bootloader_model.h"

#include "device/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sim {

namespace {

// A HID_REBOOT with these four bytes at report offsets 4..7 restarts into the bootloader; any
// other bytes there restart the application.
constexpr uint8_t BOOT_MARKER[4] = {'T', 'O', 'O', 'B'};
// HID reports carry only three address bytes, so the base is masked to 24 bits before comparing:
// BASE_ADDR 0x08004000 becomes 0x004000.
constexpr uint32_t HID_ADDR_MASK = 0xFFFFFF;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Drive handlers read their fields by byte offset through this view of the command block.
const uint8_t* block_bytes(const CmdBlock& block)
{
    return reinterpret_cast<const uint8_t*>(&block);
}

}  // namespace

BootloaderModel::BootloaderModel(SimulatedReader& reader, const std::string& app_label)
    : reader_(reader), app_label_(app_label)
{
    // Flash starts erased; since in_bootloader_ starts false, apply_labels shows the application
    // label.
    flash_.fill(0xFF);
    attach_hid();
    attach_drive();
    apply_labels();
}

// ---- State ------------------------------------------------------------------

bool BootloaderModel::in_bootloader() const
{
    return in_bootloader_;
}

void BootloaderModel::restart(bool into_bootloader)
{
    // stay_in_application_ overrides a bootloader request, so such a restart is recorded as
    // "restart application".
    in_bootloader_ = into_bootloader && !stay_in_application_;
    // Every restart drops an armed CMD_REBOOT, so a later CMD_REBOOT_GO does nothing until
    // CMD_REBOOT arms it again.
    armed_reboot_mode_ = -1;
    record(in_bootloader_ ? "restart bootloader" : "restart application");
    apply_labels();
    // A negative delay hides the drive for good; delay 500 at time 1000 hides it until 1500; zero
    // leaves it visible.
    if (mount_delay_ != 0)
        reader_.hide_drive_until(mount_delay_ < 0 ? INT64_MAX : reader_.now_ms() + mount_delay_);
}

void BootloaderModel::set_boot_labels(const std::string& hid_label, const std::string& msc_label)
{
    hid_boot_label_ = hid_label;
    msc_boot_label_ = msc_label;
    apply_labels();
}

void BootloaderModel::set_app_label(const std::string& label)
{
    app_label_ = label;
    apply_labels();
}

void BootloaderModel::apply_labels()
{
    // In the application one label covers both links; boot labels only show while the bootloader
    // runs, so set_boot_labels outside it takes effect at the next restart into it.
    if (!in_bootloader_) {
        reader_.set_label(app_label_);
        return;
    }
    reader_.set_hid_label(hid_boot_label_);
    reader_.set_info_label(msc_boot_label_);
}

// ---- Flash ------------------------------------------------------------------

void BootloaderModel::load_flash(const uint8_t* image)
{
    std::memcpy(flash_.data(), image, FLASH_SIZE);
}

void BootloaderModel::set_bank(int bank, const uint8_t* data)
{
    // Bank n starts n * 1024 bytes into flash_, so bank 2 covers offsets 2048..3071.
    std::memcpy(flash_.data() + bank * BANK_SIZE, data, BANK_SIZE);
}

void BootloaderModel::fill_bank(int bank, uint8_t value)
{
    std::memset(flash_.data() + bank * BANK_SIZE, value, BANK_SIZE);
}

const uint8_t* BootloaderModel::bank(int bank) const
{
    return flash_.data() + bank * BANK_SIZE;
}

const uint8_t* BootloaderModel::flash() const
{
    return flash_.data();
}

long BootloaderModel::hid_offset(const uint8_t* report) const
{
    // Report bytes 1..3 hold a little-endian 24-bit address: 00 48 00 is 0x004800, offset 0x800,
    // bank 2.
    const uint32_t addr = uint32_t(report[1]) | uint32_t(report[2]) << 8 | uint32_t(report[3]) << 16;
    const uint32_t base = BASE_ADDR & HID_ADDR_MASK;
    // The range check comes before the subtraction so it cannot wrap; -1 makes erase and write do
    // nothing and the checksums return 0.
    if (addr < base || addr - base >= FLASH_SIZE)
        return -1;
    return long(addr - base);
}

long BootloaderModel::msc_offset(uint32_t addr) const
{
    if (addr < BASE_ADDR || addr - BASE_ADDR >= FLASH_SIZE)
        return -1;
    return long(addr - BASE_ADDR);
}

void BootloaderModel::erase(long offset)
{
    if (offset < 0)
        return;
    // Any offset inside a bank erases the whole bank.
    const int bank = int(offset / long(BANK_SIZE));
    fill_bank(bank, 0xFF);
    ++erase_counts_[bank];
    record("erase " + std::to_string(bank));
}

// NOR flash: programming clears bits only, so a bank that was not erased
// ends up with the AND of old and new data.
void BootloaderModel::write(long offset, const uint8_t* data, size_t len)
{
    if (offset < 0)
        return;
    // The write is cut at the end of flash: offset 30700 with 100 bytes writes 20, as FLASH_SIZE
    // is 30720.
    len = std::min(len, FLASH_SIZE - size_t(offset));
    const int bank = int(offset / long(BANK_SIZE));
    const std::string event = "write " + std::to_string(bank);
    // A new entry is recorded unless the last event is this bank's write and this write starts
    // where the previous one ended; a gap, a jump back or another event between them starts a new
    // entry.
    if (events_.empty() || events_.back() != event || last_write_end_ != offset)
        record(event);
    last_write_end_ = offset + long(len);
    for (size_t i = 0; i < len; ++i) {
        const size_t at = size_t(offset) + i;
        // Refusal is checked per byte, so a write running into a refused bank still changes the
        // bytes before it; the write is recorded and answered as usual.
        if (refused_banks_.count(int(at / BANK_SIZE)) == 0)
            flash_[at] &= data[i];
    }
}

uint16_t BootloaderModel::bank_crc16(long offset) const
{
    if (offset < 0)
        return 0;
    // The checksum covers the whole bank holding the offset.
    return crc16_xmodem(bank(int(offset / long(BANK_SIZE))), BANK_SIZE);
}

uint32_t BootloaderModel::bank_crc32(long offset) const
{
    if (offset < 0)
        return 0;
    return crc32_iso_hdlc(bank(int(offset / long(BANK_SIZE))), BANK_SIZE);
}

// ---- Records ----------------------------------------------------------------

const std::vector<std::string>& BootloaderModel::events() const
{
    return events_;
}

int BootloaderModel::erase_count(int bank) const
{
    return erase_counts_[bank];
}

void BootloaderModel::clear_events()
{
    events_.clear();
    erase_counts_.fill(0);
    // Resetting this makes the next write always record a new entry.
    last_write_end_ = -1;
}

void BootloaderModel::record(const std::string& event)
{
    events_.push_back(event);
}

// ---- Faults -----------------------------------------------------------------

void BootloaderModel::refuse_writes(int bank, bool refused)
{
    if (refused)
        refused_banks_.insert(bank);
    else
        refused_banks_.erase(bank);
}

void BootloaderModel::lose_next_crc_reply(int bank)
{
    lost_crc_replies_.insert(bank);
}

void BootloaderModel::stay_in_application(bool stay)
{
    stay_in_application_ = stay;
}

void BootloaderModel::set_mount_delay(int64_t ms)
{
    mount_delay_ = ms;
}

// ---- The two links ------------------------------------------------------------

// Erase and write replies echo the command byte; the checksum reply carries
// the CRC-32 in bytes 0..3.
void BootloaderModel::reply(uint8_t command, uint32_t crc)
{
    // Every reply is a full zeroed report; only its first bytes are filled.
    uint8_t report[hidcmd::REPORT_SIZE] = {};
    if (command == hidcmd::HID_BANK_CRC) {
        for (int i = 0; i < 4; ++i)
            report[i] = uint8_t(crc >> (8 * i));
    } else {
        report[0] = command;
    }
    reader_.queue_hid_reply(report);
}

void BootloaderModel::attach_hid()
{
    reader_.on_hid_report(hidcmd::HID_REBOOT, [this](const uint8_t* report) {
        restart(std::memcmp(report + 4, BOOT_MARKER, sizeof BOOT_MARKER) == 0);
    });
    reader_.on_hid_report(hidcmd::HID_ERASE_BANK, [this](const uint8_t* report) {
        // Outside the bootloader bank commands get no reply at all.
        if (!in_bootloader_)
            return;
        erase(hid_offset(report));
        // An out-of-range address still gets a reply although nothing is erased.
        reply(hidcmd::HID_ERASE_BANK);
    });
    reader_.on_hid_report(hidcmd::HID_WRITE, [this](const uint8_t* report) {
        if (!in_bootloader_)
            return;
        // The byte count in report bytes 4..5 is capped at the space after the 6-byte header,
        // where the data starts.
        const size_t count = std::min<size_t>(le16(report + 4), hidcmd::REPORT_SIZE - 6);
        write(hid_offset(report), report + 6, count);
        reply(hidcmd::HID_WRITE);
    });
    reader_.on_hid_report(hidcmd::HID_BANK_CRC, [this](const uint8_t* report) {
        if (!in_bootloader_)
            return;
        const long offset = hid_offset(report);
        // Erasing the bank from the set makes the loss happen once; the next query for that bank
        // is answered.
        if (offset >= 0 && lost_crc_replies_.erase(int(offset / long(BANK_SIZE))) > 0)
            return;
        reply(hidcmd::HID_BANK_CRC, bank_crc32(offset));
    });
}

void BootloaderModel::attach_drive()
{
    reader_.on_command(cmd::CMD_REBOOT, [this](const CmdBlock& block) {
        // Only the mode from byte 3 is stored; nothing restarts until CMD_REBOOT_GO brings the
        // same mode.
        armed_reboot_mode_ = block_bytes(block)[3];
    });
    reader_.on_command(cmd::CMD_REBOOT_GO, [this](const CmdBlock& block) {
        const int mode = block_bytes(block)[3];
        // A mismatched mode also disarms; mode 0 restarts the application, any other mode the
        // bootloader.
        if (mode == armed_reboot_mode_)
            restart(mode != 0);
        armed_reboot_mode_ = -1;
    });
    reader_.on_command(cmd::CMD_UPDATE_INIT, [this](const CmdBlock&) {
        if (in_bootloader_)
            record("update init");
    });
    reader_.on_command(cmd::CMD_ERASE_BANK, [this](const CmdBlock& block) {
        // Drive commands carry the full 32-bit address at bytes 3..6, checked against BASE_ADDR
        // without the 24-bit mask.
        if (in_bootloader_)
            erase(msc_offset(le32(block_bytes(block) + 3)));
    });
    reader_.on_command(cmd::CMD_WRITE_BANK, [this](const CmdBlock& block) {
        if (!in_bootloader_)
            return;
        const uint8_t* b = block_bytes(block);
        // Length at bytes 7..8, capped at 256 bytes; the data starts at byte 12.
        const size_t count = std::min<size_t>(le16(b + 7), 256);
        write(msc_offset(le32(b + 3)), b + 12, count);
    });
    reader_.on_command(cmd::CMD_BANK_CRC, [this](const CmdBlock& block) {
        if (!in_bootloader_)
            return;
        const uint16_t crc = bank_crc16(msc_offset(le32(block_bytes(block) + 3)));
        // The CRC-16 goes into the response little-endian; an out-of-range address answers 0.
        const uint8_t bytes[2] = {uint8_t(crc), uint8_t(crc >> 8)};
        reader_.set_response(bytes, sizeof bytes);
    });
}

// ---- Checksums ----------------------------------------------------------------

uint16_t BootloaderModel::crc16_xmodem(const uint8_t* data, size_t len)
{
    // CRC-16/XMODEM: most significant bit first, polynomial 0x1021, start value 0, no final XOR.
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

uint32_t BootloaderModel::crc32_iso_hdlc(const uint8_t* data, size_t len)
{
    // CRC-32 in reflected form, polynomial 0xEDB88320, with start value and final XOR all ones.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

}  // namespace sim
