// Reads of the response file and the data window, and the plain file
// functions for the user's dump and save files.
#include "device/device.h"
#include "platform/platform.h"

#include <cstring>

namespace {

constexpr unsigned SECTOR_READ = 1024;

// The 1024-byte rule: long reads go straight into buf; a short read takes
// one whole 1024-byte sector and copies the front of it, when the sector
// delivered at least len bytes.
int read_exchange_file(const char* name, int32_t offset, uint8_t* buf, unsigned len)
{
    const std::string& root = device_state().root_path;
    if (root.empty() || !buf)
        return 0;
    const std::string path = root + name;
    if (len >= SECTOR_READ)
        return read_device_file(path, buf, len, offset);
    uint8_t sector[SECTOR_READ] = {};
    int n = platform::files().read_unbuffered(path, sector, SECTOR_READ, offset);
    // A sector that came short of len would pass zeros off as the reply.
    if (n <= 0 || static_cast<unsigned>(n) < len)
        return 0;
    std::memcpy(buf, sector, len);
    return static_cast<int>(len);
}

}  // namespace

int msc_read_response(int32_t offset, uint8_t* buf, unsigned len)
{
    return read_exchange_file(RESPONSE_FILE_NAME, offset, buf, len);
}

int msc_read_dump(int32_t offset, uint8_t* buf, unsigned len)
{
    return read_exchange_file(DUMP_FILE_NAME, offset, buf, len);
}

int read_device_file(const std::string& path, uint8_t* buf, unsigned len, int32_t offset)
{
    if (!buf)
        return 0;
    int n = platform::files().read_unbuffered(path, buf, len, offset);
    return n > 0 ? n : 0;
}

int read_data_file(const std::string& path, uint8_t* buf, unsigned len, int32_t offset)
{
    if (!buf)
        return 0;
    int n = platform::files().read_buffered(path, buf, len, offset);
    return n > 0 ? n : 0;
}

int write_data_file(const std::string& path, const uint8_t* buf, unsigned len)
{
    if (!buf && len > 0)
        return 0;
    int n = platform::files().replace_file(path, buf, len);
    return n == static_cast<int>(len) ? n : 0;
}
