// The reader's firmware side for firmware-update tests: an application that
// restarts into the bootloader on request, and a bootloader with 30 flash
// banks of 1024 bytes that erases, writes and reports bank checksums.
//
// Attaches to a SimulatedReader and answers over both links:
// - HID: HID_REBOOT (with "TOOB" at bytes 4..7 into the bootloader, without
//   into the application), HID_ERASE_BANK, HID_WRITE and HID_BANK_CRC, each
//   with one 64-byte reply; addresses are bits 0..23 of the flash address.
// - Drive: CMD_REBOOT arms a restart with the mode in byte 3, CMD_REBOOT_GO
//   with the same mode carries it out; CMD_UPDATE_INIT, CMD_ERASE_BANK,
//   CMD_WRITE_BANK and CMD_BANK_CRC (CRC-16 at offset 0 of the response file).
// Bank commands are answered only while the bootloader runs. Flash behaves
// like NOR flash: an erase sets a bank to 0xFF, a write can only clear bits.
#pragma once

#include "simulated_reader.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sim {

class BootloaderModel {
public:
    static constexpr uint32_t BASE_ADDR = 0x08004000;
    static constexpr int BANK_COUNT = 30;
    static constexpr size_t BANK_SIZE = 1024;
    static constexpr size_t FLASH_SIZE = BANK_COUNT * BANK_SIZE;
    static constexpr const char* HID_BOOT_LABEL = "BOOT_N64_K2_V002";
    static constexpr const char* MSC_BOOT_LABEL = "BOOT_N64_K2_400";

    // The reader runs its application labelled app_label; the flash is
    // erased.
    BootloaderModel(SimulatedReader& reader, const std::string& app_label);

    // ---- State --------------------------------------------------------------
    bool in_bootloader() const;
    // Restarts the reader at once into its bootloader or its application.
    void restart(bool into_bootloader);
    // Labels the bootloader reports over HID and in the info sector.
    void set_boot_labels(const std::string& hid_label, const std::string& msc_label);
    void set_app_label(const std::string& label);

    // ---- Flash ----------------------------------------------------------------
    void load_flash(const uint8_t* image);  // FLASH_SIZE bytes
    void set_bank(int bank, const uint8_t* data);  // BANK_SIZE bytes
    void fill_bank(int bank, uint8_t value);
    const uint8_t* bank(int bank) const;
    const uint8_t* flash() const;

    // ---- Records --------------------------------------------------------------
    // What the reader did, in order: "restart bootloader", "restart
    // application", "update init", "erase N", "write N" (consecutive write
    // commands that continue each other in one bank make one entry). Checksum queries are not listed.
    const std::vector<std::string>& events() const;
    int erase_count(int bank) const;
    void clear_events();

    // ---- Faults -----------------------------------------------------------------
    // Writes to this bank change nothing (until refused is false).
    void refuse_writes(int bank, bool refused = true);
    // The next checksum query over HID for this bank gets no reply.
    void lose_next_crc_reply(int bank);
    // A restart into the bootloader comes back in the application.
    void stay_in_application(bool stay);
    // After each restart the reader's drive is mounted ms later on the
    // simulated clock (-1: never; 0: at once).
    void set_mount_delay(int64_t ms);

    // The checksums the bootloader reports.
    static uint16_t crc16_xmodem(const uint8_t* data, size_t len);
    static uint32_t crc32_iso_hdlc(const uint8_t* data, size_t len);

private:
    void attach_hid();
    void attach_drive();
    void apply_labels();
    // Flash offset of a HID (24-bit) or drive (32-bit) address; -1 outside.
    long hid_offset(const uint8_t* report) const;
    long msc_offset(uint32_t addr) const;
    void erase(long offset);
    void write(long offset, const uint8_t* data, size_t len);
    uint16_t bank_crc16(long offset) const;
    uint32_t bank_crc32(long offset) const;
    void reply(uint8_t command, uint32_t crc = 0);
    void record(const std::string& event);

    SimulatedReader& reader_;
    std::string app_label_;
    std::string hid_boot_label_ = HID_BOOT_LABEL;
    std::string msc_boot_label_ = MSC_BOOT_LABEL;
    bool in_bootloader_ = false;
    bool stay_in_application_ = false;
    int64_t mount_delay_ = 0;
    int armed_reboot_mode_ = -1;  // mode of the last CMD_REBOOT, -1: none
    std::array<uint8_t, FLASH_SIZE> flash_;
    std::set<int> refused_banks_;
    std::set<int> lost_crc_replies_;
    std::vector<std::string> events_;
    long last_write_end_ = -1;  // flash offset behind the last write
    std::array<int, BANK_COUNT> erase_counts_{};
};

}  // namespace sim
