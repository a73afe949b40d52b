// An in-process cartridge reader for tests. It implements the platform seam
// (HID devices, drives and files, clock), so the device link and everything
// above it run unchanged against it.
//
// The reader core owns the virtual drive with its three exchange files and
// the HID device 0483:5750. It checks every command block's marker and
// CRC-16, records what it received, and hands each good block to the handler
// that a model registered for its command word. Models (cartridge, FlashRAM
// chip, bootloader) live in their own files and attach themselves.
//
// Files outside the virtual drives pass through to the real file system, so
// the user's dump and save files are real files.
#pragma once

#include "device/device.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class SimulatedReader : public platform::Hid, public platform::Files, public platform::Clock {
public:
    // Root of the reader's virtual drive (never touched on disk).
    static constexpr const char* DRIVE_ROOT = "/run/sim-reader/";
    static constexpr size_t RESPONSE_AREA = 8192;  // response bytes before the info sector

    // A reader with its drive present (label "N64_KTB03_FW320", volume
    // "N64DUMPER") and no HID device. Installs itself as the platform.
    SimulatedReader();
    // Restores the Linux platform.
    ~SimulatedReader() override;

    // ---- Configuration -------------------------------------------------
    // Sets the label answered over HID and written in the info sector.
    void set_label(const std::string& label);
    void set_hid_label(const std::string& label);   // HID reply only
    void set_info_label(const std::string& label);  // info sector only
    void set_hid_present(bool present);
    void set_drive_present(bool present);
    // The drive is not mounted while the simulated clock reads less than ms:
    // a restarted reader whose drive the desktop mounts late (0: at once).
    void hide_drive_until(int64_t ms);
    void set_volume_label(const std::string& label);
    // Further drives listed before the reader's drive (detection tests).
    void add_drive_before(const std::string& root, bool removable);
    // Shortens the response file (an info sector that is not whole).
    void set_response_file_size(size_t bytes);
    // The HID device is listed but this user may not open it (no udev rule).
    void deny_hid_access(bool denied);
    // The reader's drive is mounted read-only or not writable by this user:
    // command files cannot be written, and write_access says why.
    void set_drive_write_access(platform::WriteAccess access);

    // ---- Model interface ------------------------------------------------
    using BlockHandler = std::function<void(const CmdBlock& block)>;
    using HidHandler = std::function<void(const uint8_t* report)>;  // 64 bytes
    // Reads the data window "DUMP.ROM": fill buf with len bytes at offset,
    // return the bytes delivered.
    using DataWindow = std::function<size_t(uint32_t offset, uint8_t* buf, size_t len)>;
    // Runs before every read of the response area (offset below 8192), so a
    // model can change a reply while the program polls it. Returning false
    // makes that read deliver nothing (a lost reply).
    using ResponseReadHook = std::function<bool()>;

    void on_command(uint16_t command, BlockHandler handler);
    void on_hid_report(uint8_t command, HidHandler handler);
    void set_data_window(DataWindow window);
    void on_response_read(ResponseReadHook hook);
    // What an exchange is (see disconnect_after).
    enum class Exchange {
        CommandFile,   // "CMD.CMD" written
        ResponseRead,  // the response area of "D-DRIVER.DMP" read
        InfoRead,      // its information sector read
        DataRead,      // "DUMP.ROM" read
        HidTransfer,   // a HID report sent or received
    };
    // Runs at the start of every exchange with its kind and its number among
    // the exchanges of that kind since the hook was set (1 for the first),
    // before the exchange is carried out. Tests use it to press Cancel or
    // inject a fault at an exact point of a run. It runs on the caller's
    // thread with the reader locked; it may call the reader.
    using ExchangeHook = std::function<void(Exchange kind, int number)>;
    void on_exchange(ExchangeHook hook);
    // Places a reply at offset 0 of the response file.
    void set_response(const uint8_t* data, size_t len);
    // Queues one 64-byte HID reply for the next receive.
    void queue_hid_reply(const uint8_t* report);

    // ---- Records ----------------------------------------------------------
    struct ReceivedBlock {
        uint16_t command;
        std::array<uint8_t, 512> bytes;
        size_t file_index;  // which command file it came in (0, 1, ...)
    };
    const std::vector<ReceivedBlock>& blocks() const;              // accepted blocks
    const std::vector<std::vector<uint8_t>>& command_files() const;  // every CMD.CMD written
    const std::vector<std::array<uint8_t, 64>>& hid_reports() const;  // reports received
    int rejected_blocks() const;  // bad marker or CRC
    int hid_enumerations() const;
    void clear_records();

    // ---- Faults -----------------------------------------------------------
    // The reader vanishes (drive and HID) after n more exchanges; an
    // exchange is a command file written, a response or data read, or a HID
    // transfer. -1 disables.
    void disconnect_after(int exchanges);
    void fail_command_writes(bool fail);
    // The drive is full: every command file keeps at most this many bytes
    // (the reader takes up the whole blocks among them) and the write
    // reports that count. -1: no limit.
    void limit_command_writes(long bytes);
    // The nth command file from now (1 = the next) whose first block carries
    // this command word cannot be written; the others go through.
    void fail_command_write(uint16_t command, int nth);
    // Unbuffered reads of the response file and data window deliver at most
    // this many bytes (-1: no limit).
    void limit_reads(long bytes);
    // The next n HID receives time out.
    void lose_hid_replies(int n);

    // The file behind lock_reader: a test takes it with platform::lock_file
    // to play another program that uses the reader.
    const std::string& lock_path() const;

    // ---- Clock --------------------------------------------------------------
    // Simulated time: sleep_ms advances it at once; every monotonic_ms call
    // advances it by 1 ms so busy waits end.
    int64_t now_ms() const;

    // ---- platform::Hid ----------------------------------------------------
    std::vector<platform::HidDeviceInfo> enumerate() override;
    platform::HidHandle* open(const std::string& path) override;
    void close(platform::HidHandle* device) override;
    int read(platform::HidHandle* device, unsigned char* data, size_t len, int timeout_ms) override;
    int write(platform::HidHandle* device, const unsigned char* data, size_t len) override;
    long last_error_code(platform::HidHandle* device) override;
    std::string last_error_text(platform::HidHandle* device) override;

    // ---- platform::Files --------------------------------------------------
    std::vector<std::string> drive_roots() override;
    bool is_removable(const std::string& root) override;
    std::string volume_label(const std::string& root) override;
    int read_unbuffered(const std::string& path, void* buf, size_t len, int64_t offset) override;
    int read_buffered(const std::string& path, void* buf, size_t len, int64_t offset) override;
    int create_and_write(const std::string& path, const void* buf, size_t len) override;
    int replace_file(const std::string& path, const void* buf, size_t len) override;
    platform::WriteAccess write_access(const std::string& path) override;
    // A lock file of this reader's own (lock_path), not the machine's.
    platform::LockAttempt lock_reader() override;

    // ---- platform::Clock --------------------------------------------------
    void sleep_ms(int ms) override;
    int64_t monotonic_ms() override;

private:
    struct State;
    std::unique_ptr<State> d;
};

}  // namespace sim
