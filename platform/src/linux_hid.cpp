/*
 * Implements the Hid interface with hidapi. Each open device is wrapped in a heap OpenDevice,
 * whose pointer is handed out as the opaque HidHandle; read, write and the error calls cast it
 * back, and close deletes it. hidapi is initialised once, on the first enumerate or open. Each
 * call clears errno before calling hidapi and records it after a failure: per device for
 * transfers, and in one process-wide value for enumeration and open.
 */
#include "platform/linux.h"

#include <hidapi/hidapi.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace platform {
namespace {

// What a HidHandle points to: the hidapi device and the errno of its last
// failed transfer (hidapi itself keeps only a text).
struct OpenDevice {
    hid_device* device;
    // errno of the last failed read or write on this device; 0 until one fails.
    int error;
};

OpenDevice* unwrap(HidHandle* handle)
{
    return reinterpret_cast<OpenDevice*>(handle);
}

// errno of the last failed enumeration or open.
int global_error = 0;

// Converts hidapi's wide error text to multibyte form in the current locale; a character that
// cannot be converted becomes '?'.
std::string narrow(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (; *text; ++text) {
        size_t n = std::wcrtomb(bytes, *text, &state);
        if (n == static_cast<size_t>(-1))
            out += '?';
        else
            out.append(bytes, n);
    }
    return out;
}

void ensure_initialised()
{
    static std::once_flag once;
    // call_once runs hid_init once, whichever thread first enumerates or opens.
    std::call_once(once, [] { hid_init(); });
}

}  // namespace

std::vector<HidDeviceInfo> LinuxHid::enumerate()
{
    ensure_initialised();
    std::vector<HidDeviceInfo> list;
    // errno is cleared so that a value left over from an earlier call is not taken as this
    // enumeration's error; global_error is set even on success.
    errno = 0;
    hid_device_info* all = hid_enumerate(0, 0);
    global_error = errno;
    // A null list gives an empty vector.
    for (hid_device_info* info = all; info; info = info->next) {
        HidDeviceInfo entry;
        entry.path = info->path ? info->path : "";
        entry.vendor_id = info->vendor_id;
        entry.product_id = info->product_id;
        entry.usage_page = info->usage_page;
        entry.usage = info->usage;
        list.push_back(entry);
    }
    hid_free_enumeration(all);
    return list;
}

HidHandle* LinuxHid::open(const std::string& path)
{
    ensure_initialised();
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    if (!device) {
        global_error = errno;
        // hidapi may lose errno on its way out; a node this user may not
        // open must still be told apart from a vanished one.
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
            global_error = errno;
        return nullptr;
    }
    // The handle is the OpenDevice pointer, recovered by unwrap and deleted in close.
    return reinterpret_cast<HidHandle*>(new OpenDevice{device, 0});
}

void LinuxHid::close(HidHandle* handle)
{
    if (!handle)
        return;
    OpenDevice* open = unwrap(handle);
    hid_close(open->device);
    delete open;
}

int LinuxHid::read(HidHandle* handle, unsigned char* data, size_t len, int timeout_ms)
{
    OpenDevice* open = unwrap(handle);
    errno = 0;
    int n = hid_read_timeout(open->device, data, len, timeout_ms);
    // Only a failure (-1) records errno; a time-out returns 0 and keeps the previous error.
    if (n < 0)
        open->error = errno;
    return n;
}

int LinuxHid::write(HidHandle* handle, const unsigned char* data, size_t len)
{
    OpenDevice* open = unwrap(handle);
    errno = 0;
    int n = hid_write(open->device, data, len);
    if (n < 0)
        open->error = errno;
    return n;
}

long LinuxHid::last_error_code(HidHandle* handle)
{
    // nullptr selects the error of the last enumeration or open.
    return handle ? unwrap(handle)->error : global_error;
}

std::string LinuxHid::last_error_text(HidHandle* handle)
{
    std::string text = narrow(hid_error(handle ? unwrap(handle)->device : nullptr));
    // hidapi's own text is used unless it is empty or reads "Success"; otherwise the recorded
    // errno is spelled out by strerror, or "No error" when it is 0.
    if (!text.empty() && text != "Success")
        return text;
    long code = last_error_code(handle);
    return code ? std::strerror(static_cast<int>(code)) : "No error";
}

}  // namespace platform
