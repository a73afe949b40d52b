/*
 * Simulates the reader behind the platform seam: HID calls act on one simulated device, and file
 * calls act on the virtual drive when the path starts with DRIVE_ROOT, while other paths go to the
 * real Linux files. All mutable state sits in State behind one recursive mutex that each entry
 * point takes, so handlers and hooks running under it may call back into the reader. Every
 * command-file write, response, info or data read and HID transfer passes through State::exchange,
 * where the exchange hook runs and the disconnect countdown applies before the work is done.
 * Command files are cut into 512-byte blocks, and each good block is recorded and handed to the
 * handler for its command word. Handlers reply through set_response, the data window or the HID
 * reply queue, and waits move the simulated clock instead of sleeping.
 */
#include "simulated_reader.h"

#include "platform/linux.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace sim {
namespace {

// The info sector follows the response area, so the whole response file is 8192 + 1024 = 9216
// bytes, and offsets from 8192 on count as info reads.
constexpr size_t INFO_SECTOR_SIZE = 1024;
constexpr size_t RESPONSE_FILE_SIZE = SimulatedReader::RESPONSE_AREA + INFO_SECTOR_SIZE;
// Command blocks and aligned unbuffered reads work in 512-byte units; HID reports are 64 bytes.
constexpr size_t SECTOR = 512;
constexpr size_t REPORT = 64;
const char* const HID_PATH = "sim-reader/hidraw0";
const char* const DEFAULT_LABEL = "N64_KTB03_FW320";
const char* const DEFAULT_VOLUME = "N64DUMPER";

// A block is good when its first byte is the marker and the two bytes at CRC_OFFSET hold the
// CRC-16/XMODEM of every byte before them, high byte first.
bool block_is_good(const uint8_t* block)
{
    if (block[0] != cmd::MAGIC)
        return false;
    uint16_t crc = crc16_xmodem(block, cmd::CRC_OFFSET);
    return block[cmd::CRC_OFFSET] == (crc >> 8) && block[cmd::CRC_OFFSET + 1] == (crc & 0xFF);
}

// A text shorter than the prefix compares unequal, so it is no match.
bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Unique among the readers of every test process running at once.
std::string unique_lock_path()
{
    // The process id keeps concurrent test processes apart and the counter keeps readers in one
    // process apart; an unset or empty TMPDIR falls back to /tmp.
    static std::atomic<int> readers{0};
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/n64-sim-reader-" + std::to_string(::getpid()) + "-" +
           std::to_string(readers++) + ".lock";
}

}  // namespace

struct SimulatedReader::State {
    // Guards everything below: tests drive the reader from worker threads
    // too. Recursive because handlers call back into the reader.
    std::recursive_mutex lock;

    std::string hid_label = DEFAULT_LABEL;
    std::string volume = DEFAULT_VOLUME;
    bool hid_present = false;
    bool hid_denied = false;
    platform::WriteAccess drive_access = platform::WriteAccess::Writable;
    bool drive_present = true;
    std::vector<std::pair<std::string, bool>> drives_before;
    // The buffer always keeps the full 9216 bytes; response_file_size only limits how much of it
    // reads can see.
    std::vector<uint8_t> response_file = std::vector<uint8_t>(RESPONSE_FILE_SIZE, 0);
    size_t response_file_size = RESPONSE_FILE_SIZE;

    std::map<uint16_t, BlockHandler> block_handlers;
    std::map<uint8_t, HidHandler> hid_handlers;
    DataWindow data_window;
    ResponseReadHook response_read_hook;
    ExchangeHook exchange_hook;
    std::map<Exchange, int> exchanges_seen;  // per kind, since the hook was set
    std::deque<std::array<uint8_t, REPORT>> hid_replies;

    std::vector<ReceivedBlock> blocks;
    std::vector<std::vector<uint8_t>> command_files;
    std::vector<std::array<uint8_t, REPORT>> hid_reports;
    int rejected = 0;
    int enumerations = 0;

    // -1 means no countdown; 0 means the next exchange disconnects the reader.
    int exchanges_left = -1;
    bool disconnected = false;
    bool fail_commands = false;
    long command_write_limit = -1;
    uint16_t failing_command = 0;
    int failing_countdown = 0;  // 0: no such fault
    // -1 means reads are not capped.
    long read_limit = -1;
    int lost_replies = 0;

    // Handles are counter values cast to pointers, starting at 1 so none is null; a closed or
    // never-opened handle is absent from this set.
    std::set<uintptr_t> open_handles;
    uintptr_t next_handle = 1;
    long error_code = 0;
    std::string error_text = "Success";

    // Simulated milliseconds, moved only by sleep_ms, monotonic_ms and HID receive timeouts.
    int64_t now = 0;
    platform::LinuxFiles real_files;
    // This reader's own lock file, so that tests running side by side do
    // not share the machine's reader lock.
    std::string lock_path = unique_lock_path();

    int64_t drive_hidden_until = 0;

    bool drive_visible() const { return drive_present && !disconnected && now >= drive_hidden_until; }
    bool hid_visible() const { return hid_present && !disconnected; }

    // Counts one exchange; false once the reader has vanished.
    bool exchange(Exchange kind)
    {
        if (disconnected)
            return false;
        if (exchange_hook) {
            // A copy: the hook may replace itself.
            ExchangeHook hook = exchange_hook;
            // The count is per kind and starts at 1; the hook may call back into the reader
            // because the mutex is recursive, and it may disconnect the reader for this very
            // exchange.
            hook(kind, ++exchanges_seen[kind]);
            if (disconnected)
                return false;
        }
        // Example: disconnect_after(2) lets two exchanges pass (2, then 1, then 0), and the third
        // sets disconnected and fails.
        if (exchanges_left == 0) {
            disconnected = true;
            return false;
        }
        if (exchanges_left > 0)
            --exchanges_left;
        return true;
    }

    void fail(long code, const char* text)
    {
        error_code = code;
        error_text = text;
    }

    size_t limited(size_t len) const
    {
        // Example: a limit of 100 on a 512-byte read gives 100; a negative limit leaves len as it
        // is.
        return read_limit >= 0 && static_cast<size_t>(read_limit) < len ? static_cast<size_t>(read_limit) : len;
    }

    void write_info_label(const std::string& label)
    {
        // The sector is cleared first so a shorter label leaves nothing of the old one; a label of
        // 1024 bytes or more fills it with no trailing zero.
        uint8_t* sector = response_file.data() + RESPONSE_AREA;
        std::memset(sector, 0, INFO_SECTOR_SIZE);
        std::memcpy(sector, label.data(), std::min(label.size(), INFO_SECTOR_SIZE));
    }
};

SimulatedReader::SimulatedReader() : d(new State)
{
    // Only the info sector needs this; hid_label already holds the default from its initializer.
    d->write_info_label(DEFAULT_LABEL);
    // The reader serves as all three platform interfaces: HID, files and clock.
    platform::install(this, this, this);
}

SimulatedReader::~SimulatedReader()
{
    // Handles of this reader must not reach the Linux platform later, and
    // the device state must not point at the vanished virtual drive.
    hid_open_devices(0, 0, 0, 0, 0);
    device_state() = DeviceState();
    platform::install(nullptr, nullptr, nullptr);
    ::unlink(d->lock_path.c_str());
}

// ---- Configuration -----------------------------------------------------

void SimulatedReader::set_label(const std::string& label)
{
    // Each setter locks on its own, so the two updates are separate steps.
    set_hid_label(label);
    set_info_label(label);
}

void SimulatedReader::set_hid_label(const std::string& label)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->hid_label = label;
}

void SimulatedReader::set_info_label(const std::string& label)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->write_info_label(label);
}

void SimulatedReader::set_hid_present(bool present)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->hid_present = present;
}

void SimulatedReader::set_drive_present(bool present)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->drive_present = present;
}

void SimulatedReader::hide_drive_until(int64_t ms)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->drive_hidden_until = ms;
}

void SimulatedReader::set_volume_label(const std::string& label)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->volume = label;
}

void SimulatedReader::add_drive_before(const std::string& root, bool removable)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->drives_before.emplace_back(root, removable);
}

void SimulatedReader::set_response_file_size(size_t bytes)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // Example: 9000 keeps the response area and the first 808 bytes of the info sector; any size
    // above 9216 gives the whole file.
    d->response_file_size = std::min(bytes, RESPONSE_FILE_SIZE);
}

void SimulatedReader::deny_hid_access(bool denied)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->hid_denied = denied;
}

void SimulatedReader::set_drive_write_access(platform::WriteAccess access)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->drive_access = access;
}

// ---- Model interface ---------------------------------------------------

void SimulatedReader::on_command(uint16_t command, BlockHandler handler)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // One handler per command word; registering again replaces the earlier one.
    d->block_handlers[command] = std::move(handler);
}

void SimulatedReader::on_hid_report(uint8_t command, HidHandler handler)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->hid_handlers[command] = std::move(handler);
}

void SimulatedReader::set_data_window(DataWindow window)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->data_window = std::move(window);
}

void SimulatedReader::on_response_read(ResponseReadHook hook)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->response_read_hook = std::move(hook);
}

void SimulatedReader::on_exchange(ExchangeHook hook)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->exchange_hook = std::move(hook);
    // Clearing the counts makes the numbers passed to the new hook start again at 1.
    d->exchanges_seen.clear();
}

void SimulatedReader::set_response(const uint8_t* data, size_t len)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    uint8_t* area = d->response_file.data();
    // Zeroed first so a shorter reply leaves nothing of the previous one; bytes past 8192 are
    // dropped and the info sector stays untouched.
    std::memset(area, 0, RESPONSE_AREA);
    std::memcpy(area, data, std::min(len, RESPONSE_AREA));
}

void SimulatedReader::queue_hid_reply(const uint8_t* report)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    std::array<uint8_t, REPORT> reply;
    // Always copies 64 bytes, so report must point at that many.
    std::memcpy(reply.data(), report, REPORT);
    d->hid_replies.push_back(reply);
}

// ---- Records -----------------------------------------------------------

const std::vector<SimulatedReader::ReceivedBlock>& SimulatedReader::blocks() const
{
    return d->blocks;
}

const std::vector<std::vector<uint8_t>>& SimulatedReader::command_files() const
{
    return d->command_files;
}

const std::vector<std::array<uint8_t, 64>>& SimulatedReader::hid_reports() const
{
    return d->hid_reports;
}

int SimulatedReader::rejected_blocks() const
{
    return d->rejected;
}

int SimulatedReader::hid_enumerations() const
{
    return d->enumerations;
}

void SimulatedReader::clear_records()
{
    // Only the records are cleared; handlers, hooks, fault settings and queued HID replies stay.
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->blocks.clear();
    d->command_files.clear();
    d->hid_reports.clear();
    d->rejected = 0;
    d->enumerations = 0;
}

// ---- Faults --------------------------------------------------------------

void SimulatedReader::disconnect_after(int exchanges)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // A non-negative count does not plug in a reader that has already disconnected.
    d->exchanges_left = exchanges;
    // Disabling the fault plugs the reader in again.
    if (exchanges < 0)
        d->disconnected = false;
}

void SimulatedReader::fail_command_writes(bool fail)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->fail_commands = fail;
}

void SimulatedReader::limit_command_writes(long bytes)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->command_write_limit = bytes;
}

void SimulatedReader::fail_command_write(uint16_t command, int nth)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->failing_command = command;
    // nth of 0 or below turns the setting off; the countdown falls only for command files whose
    // first block carries this command word.
    d->failing_countdown = nth > 0 ? nth : 0;
}

void SimulatedReader::limit_reads(long bytes)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->read_limit = bytes;
}

void SimulatedReader::lose_hid_replies(int n)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->lost_replies = n;
}

// ---- Clock -----------------------------------------------------------------

int64_t SimulatedReader::now_ms() const
{
    return d->now;
}

void SimulatedReader::sleep_ms(int ms)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // Zero or negative waits leave the clock where it is.
    if (ms > 0)
        d->now += ms;
}

int64_t SimulatedReader::monotonic_ms()
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // Each call moves the clock by 1 ms, so loops polling against a deadline reach it.
    return ++d->now;
}

// ---- platform::Hid -------------------------------------------------------

std::vector<platform::HidDeviceInfo> SimulatedReader::enumerate()
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // Counted even when no device is listed.
    ++d->enumerations;
    if (!d->hid_visible())
        return {};
    platform::HidDeviceInfo info;
    info.path = HID_PATH;
    info.vendor_id = hidcmd::READER_VID;
    info.product_id = hidcmd::READER_PID;
    info.usage_page = 0xFF00;
    info.usage = 0x0001;
    return {info};
}

platform::HidHandle* SimulatedReader::open(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // A wrong path fails as an absent device; denial is checked afterwards, so a hidden device
    // reports ENOENT even when access is denied.
    if (!d->hid_visible() || path != HID_PATH) {
        d->fail(ENOENT, "No such device");
        return nullptr;
    }
    if (d->hid_denied) {
        d->fail(EACCES, "Permission denied");
        return nullptr;
    }
    uintptr_t id = d->next_handle++;
    d->open_handles.insert(id);
    return reinterpret_cast<platform::HidHandle*>(id);
}

void SimulatedReader::close(platform::HidHandle* device)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    d->open_handles.erase(reinterpret_cast<uintptr_t>(device));
}

int SimulatedReader::read(platform::HidHandle* device, unsigned char* data, size_t len, int timeout_ms)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // The exchange is counted only when the handle and visibility checks pass first; any failure
    // reports ENODEV.
    if (!d->open_handles.count(reinterpret_cast<uintptr_t>(device)) || !d->hid_visible()
        || !d->exchange(Exchange::HidTransfer)) {
        d->fail(ENODEV, "No such device");
        return -1;
    }
    // A lost receive drops the oldest queued reply; if another reply remains, it is delivered now
    // and this receive does not time out.
    if (d->lost_replies > 0) {
        --d->lost_replies;
        if (!d->hid_replies.empty())
            d->hid_replies.pop_front();
    }
    if (d->hid_replies.empty()) {
        // An empty queue is a timeout: the clock moves by the whole timeout and 0 bytes are
        // returned, and a negative timeout leaves the clock still.
        d->now += timeout_ms > 0 ? timeout_ms : 0;
        return 0;
    }
    std::array<uint8_t, REPORT> reply = d->hid_replies.front();
    d->hid_replies.pop_front();
    // A buffer shorter than 64 bytes truncates the reply; a longer one still gets 64.
    size_t n = std::min(len, REPORT);
    std::memcpy(data, reply.data(), n);
    return static_cast<int>(n);
}

int SimulatedReader::write(platform::HidHandle* device, const unsigned char* data, size_t len)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    if (!d->open_handles.count(reinterpret_cast<uintptr_t>(device)) || !d->hid_visible()
        || !d->exchange(Exchange::HidTransfer)) {
        d->fail(ENODEV, "No such device");
        return -1;
    }
    // The first byte written is the report id and is dropped; up to 64 following bytes are
    // recorded, zero-padded. Example: a 65-byte write records bytes 1 to 64.
    std::array<uint8_t, REPORT> report{};
    if (len > 1)
        std::memcpy(report.data(), data + 1, std::min(len - 1, REPORT));
    d->hid_reports.push_back(report);
    // The reader answers the label request itself and no model handler sees it; a label longer
    // than 64 bytes is cut.
    if (report[0] == hidcmd::HID_GET_LABEL) {
        std::array<uint8_t, REPORT> reply{};
        std::memcpy(reply.data(), d->hid_label.data(), std::min(d->hid_label.size(), REPORT));
        d->hid_replies.push_back(reply);
    } else {
        auto handler = d->hid_handlers.find(report[0]);
        if (handler != d->hid_handlers.end())
            handler->second(report.data());
    }
    return static_cast<int>(len);
}

long SimulatedReader::last_error_code(platform::HidHandle*)
{
    // The handle is ignored: one error is kept for the whole reader, and a later success does not
    // clear it.
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    return d->error_code;
}

std::string SimulatedReader::last_error_text(platform::HidHandle*)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    return d->error_text;
}

// ---- platform::Files -----------------------------------------------------

std::vector<std::string> SimulatedReader::drive_roots()
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    std::vector<std::string> roots;
    // Extra drives come first, in the order they were added; the reader's drive is last and listed
    // only while visible.
    for (const auto& drive : d->drives_before)
        roots.push_back(drive.first);
    if (d->drive_visible())
        roots.push_back(DRIVE_ROOT);
    return roots;
}

bool SimulatedReader::is_removable(const std::string& root)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // The reader's drive counts as removable only while visible.
    if (root == DRIVE_ROOT)
        return d->drive_visible();
    for (const auto& drive : d->drives_before) {
        if (drive.first == root)
            return drive.second;
    }
    return false;
}

std::string SimulatedReader::volume_label(const std::string& root)
{
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    return root == DRIVE_ROOT && d->drive_visible() ? d->volume : std::string();
}

int SimulatedReader::read_unbuffered(const std::string& path, void* buf, size_t len, int64_t offset)
{
    // Paths outside the drive go to the real file system without taking the lock.
    if (!starts_with(path, DRIVE_ROOT))
        return d->real_files.read_unbuffered(path, buf, len, offset);
    // An offset or length that is not a multiple of 512 delivers 0 bytes; aligned reads are served
    // like buffered ones.
    if (offset < 0 || offset % SECTOR != 0 || len % SECTOR != 0)
        return 0;
    return read_buffered(path, buf, len, offset);
}

int SimulatedReader::read_buffered(const std::string& path, void* buf, size_t len, int64_t offset)
{
    if (!starts_with(path, DRIVE_ROOT))
        return d->real_files.read_buffered(path, buf, len, offset);
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    const std::string name = path.substr(std::strlen(DRIVE_ROOT));
    bool known = name == RESPONSE_FILE_NAME || name == DUMP_FILE_NAME;
    // Every read of DUMP_FILE_NAME is a DataRead, and a response-file read starting at 8192 or
    // later is an InfoRead; any other read is a ResponseRead.
    const Exchange kind = name == DUMP_FILE_NAME ? Exchange::DataRead
        : offset >= static_cast<int64_t>(RESPONSE_AREA) ? Exchange::InfoRead
                                                         : Exchange::ResponseRead;
    // A null buffer, negative offset, unknown name or hidden drive delivers 0 without counting an
    // exchange; only then is the exchange counted, and it may disconnect.
    if (!buf || offset < 0 || !known || !d->drive_visible() || !d->exchange(kind))
        return 0;
    size_t wanted = d->limited(len);
    if (name == DUMP_FILE_NAME) {
        if (!d->data_window)
            return 0;
        // The window's count is capped at wanted in case it reports more.
        size_t n = d->data_window(static_cast<uint32_t>(offset), static_cast<uint8_t*>(buf), wanted);
        return static_cast<int>(std::min(n, wanted));
    }
    size_t start = static_cast<size_t>(offset);
    // The response hook runs after the exchange hook and only for reads starting inside the
    // response area; when it returns false the read delivers 0.
    if (start < RESPONSE_AREA && d->response_read_hook && !d->response_read_hook())
        return 0;
    if (start >= d->response_file_size)
        return 0;
    // Example: with response_file_size 9000, a 1024-byte read at 8192 delivers 808 bytes; one
    // starting at 9000 delivers 0.
    size_t n = std::min(wanted, d->response_file_size - start);
    std::memcpy(buf, d->response_file.data() + start, n);
    return static_cast<int>(n);
}

int SimulatedReader::create_and_write(const std::string& path, const void* buf, size_t len)
{
    if (!starts_with(path, DRIVE_ROOT))
        return d->real_files.create_and_write(path, buf, len);
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    const std::string name = path.substr(std::strlen(DRIVE_ROOT));
    // The exchange is counted once the name and visibility pass, before the fail_commands and
    // access checks, so a refused write still uses up an exchange.
    if (name != CMD_FILE_NAME || !d->drive_visible() || !d->exchange(Exchange::CommandFile) || d->fail_commands ||
        d->drive_access != platform::WriteAccess::Writable)
        return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    // The command word is little-endian in bytes 1 and 2 of the first block. Example: nth 2 lets
    // the first matching write through and fails the second, which is not recorded.
    if (d->failing_countdown > 0 && len >= 3 && (bytes[1] | (bytes[2] << 8)) == d->failing_command &&
        --d->failing_countdown == 0)
        return -1;
    // The truncated length is recorded and returned, so a block cut short by the limit is rejected
    // below.
    if (d->command_write_limit >= 0 && static_cast<size_t>(d->command_write_limit) < len)
        len = static_cast<size_t>(d->command_write_limit);
    const size_t file_index = d->command_files.size();
    d->command_files.emplace_back(bytes, bytes + len);
    // Handlers may record or reply; each block is taken up in file order.
    for (size_t at = 0; at < len; at += SECTOR) {
        // A trailing piece shorter than 512 bytes, or a block with a bad marker or CRC, counts as
        // rejected, and later blocks are still taken up. Example: 1300 bytes give two checked
        // blocks and one rejected 276-byte piece.
        if (at + SECTOR > len || !block_is_good(bytes + at)) {
            ++d->rejected;
            continue;
        }
        ReceivedBlock block;
        block.command = static_cast<uint16_t>(bytes[at + 1] | (bytes[at + 2] << 8));
        std::memcpy(block.bytes.data(), bytes + at, SECTOR);
        block.file_index = file_index;
        d->blocks.push_back(block);
        auto handler = d->block_handlers.find(block.command);
        if (handler != d->block_handlers.end())
            handler->second(*reinterpret_cast<const CmdBlock*>(block.bytes.data()));
    }
    return static_cast<int>(len);
}

platform::WriteAccess SimulatedReader::write_access(const std::string& path)
{
    if (!starts_with(path, DRIVE_ROOT))
        return d->real_files.write_access(path);
    std::lock_guard<std::recursive_mutex> hold(d->lock);
    // Paths on the drive report the set access even while the drive is hidden.
    return d->drive_access;
}

int SimulatedReader::replace_file(const std::string& path, const void* buf, size_t len)
{
    if (!starts_with(path, DRIVE_ROOT))
        return d->real_files.replace_file(path, buf, len);
    // Files on the virtual drive cannot be replaced.
    return -1;
}

platform::LockAttempt SimulatedReader::lock_reader()
{
    // Each reader has its own lock file, so taking it never contends with other readers or test
    // processes.
    return platform::lock_file(d->lock_path);
}

const std::string& SimulatedReader::lock_path() const
{
    return d->lock_path;
}

}  // namespace sim
