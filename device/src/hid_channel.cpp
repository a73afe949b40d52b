// The HID channel: the list of open reader devices and one-report
// transfers with a time-out.
#include "device/device.h"
#include "hid_access.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Report-ID byte included, so the longest report is 515 bytes.
constexpr unsigned TRANSFER_BUFFER_SIZE = 516;

// Open devices in enumeration order; device number = index. Rewritten only
// by hid_open_devices, which must not run during a transfer.
std::vector<platform::HidHandle*> open_devices;

// A matching device of the last opening that this user may not open.
std::string denied_device;

// One receive at a time.
std::mutex rx_lock;
// One send at a time.
std::mutex tx_lock;

// The device whose transfer failed last (nullptr: enumeration), for
// print_last_error.
std::atomic<platform::HidHandle*> error_device{nullptr};

// The report and its ID byte fit the transfer buffer. Written without
// len + 1, which would wrap for the largest len.
bool fits_transfer_buffer(unsigned len)
{
    return len < TRANSFER_BUFFER_SIZE;
}

bool matches(int filter, unsigned short value)
{
    return filter <= 0 || static_cast<unsigned short>(filter) == value;
}

platform::HidHandle* device_at(int num)
{
    size_t index = num < 0 ? 0 : static_cast<size_t>(num);
    return index < open_devices.size() ? open_devices[index] : nullptr;
}

void close_all()
{
    for (platform::HidHandle* device : open_devices)
        platform::hid().close(device);
    open_devices.clear();
    error_device = nullptr;
}

int report_failure(platform::HidHandle* device)
{
    error_device = device;
    print_last_error();
    return -1;
}

}  // namespace

const std::string& hid_denied_device()
{
    return denied_device;
}

int hid_open_devices(int max, int vid, int pid, int usage_page, int usage)
{
    close_all();
    denied_device.clear();
    if (max < 1)
        return 0;
    platform::Hid& hid = platform::hid();
    for (const platform::HidDeviceInfo& info : hid.enumerate()) {
        if (!matches(vid, info.vendor_id) || !matches(pid, info.product_id) ||
            !matches(usage_page, info.usage_page) || !matches(usage, info.usage))
            continue;
        platform::HidHandle* device = hid.open(info.path);
        if (!device) {
            const long code = hid.last_error_code(nullptr);
            if ((code == EACCES || code == EPERM) && denied_device.empty())
                denied_device = info.path;
            continue;
        }
        open_devices.push_back(device);
        if (open_devices.size() >= static_cast<size_t>(max))
            break;
    }
    return static_cast<int>(open_devices.size());
}

int hid_recv_report(int num, uint8_t* buf, unsigned len, int timeout_ms)
{
    if (!fits_transfer_buffer(len))
        return -1;
    platform::HidHandle* device = device_at(num);
    if (!device)
        return -1;
    std::lock_guard<std::mutex> hold(rx_lock);
    uint8_t transfer[TRANSFER_BUFFER_SIZE];
    int n = platform::hid().read(device, transfer, len, timeout_ms);
    if (n < 0)
        return report_failure(device);
    unsigned copied = static_cast<unsigned>(n) < len ? static_cast<unsigned>(n) : len;
    std::memcpy(buf, transfer, copied);
    return static_cast<int>(copied);
}

int hid_send_report(int num, const uint8_t* buf, unsigned len, int /*timeout_ms*/)
{
    if (!fits_transfer_buffer(len))
        return -1;
    platform::HidHandle* device = device_at(num);
    if (!device)
        return -1;
    std::lock_guard<std::mutex> hold(tx_lock);
    uint8_t transfer[TRANSFER_BUFFER_SIZE];
    transfer[0] = 0;  // report ID
    std::memcpy(transfer + 1, buf, len);
    int n = platform::hid().write(device, transfer, len + 1);
    if (n < 0)
        return report_failure(device);
    return n == 0 ? -1 : n - 1;
}

void print_last_error()
{
    platform::Hid& hid = platform::hid();
    platform::HidHandle* device = error_device.load();
    long code = hid.last_error_code(device);
    std::string text = hid.last_error_text(device);
    std::printf("err %ld: %s\n", code, text.c_str());
    std::fflush(stdout);
}
