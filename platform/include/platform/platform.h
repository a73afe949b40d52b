// The operating-system seam. The device link and the firmware update call
// only these interfaces; the process-wide current implementation is the
// Linux one unless a test installs another (the simulated reader).
#pragma once

#include "platform/file_lock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct HidDeviceInfo {
    std::string path;
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    unsigned short usage_page = 0;
    unsigned short usage = 0;
};

// An open HID device; owned by the Hid implementation that opened it.
class HidHandle;

class Hid {
public:
    virtual ~Hid() = default;
    // Every present HID interface, in the system's enumeration order.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // nullptr when the device cannot be opened.
    virtual HidHandle* open(const std::string& path) = 0;
    virtual void close(HidHandle* device) = 0;
    // Receives one report into data (at most len bytes, the report-ID byte
    // not included). Returns the bytes received, 0 on time-out, -1 on error.
    virtual int read(HidHandle* device, unsigned char* data, size_t len, int timeout_ms) = 0;
    // Sends one report. data[0] is the report ID (0), so a 64-byte report is
    // sent as 65 bytes. Returns the bytes sent including the ID, -1 on error.
    // A write cannot time out: one the system accepts counts as sent.
    virtual int write(HidHandle* device, const unsigned char* data, size_t len) = 0;
    // The last error of this device (or of enumeration for nullptr).
    virtual long last_error_code(HidHandle* device) = 0;
    virtual std::string last_error_text(HidHandle* device) = 0;
};

// Whether this user can create and replace a file on a drive.
enum class WriteAccess {
    Writable,
    ReadOnlyMount,  // the drive is mounted read-only
    NotPermitted,   // the folder or the file is not writable by this user
};

class Files {
public:
    virtual ~Files() = default;
    // Roots of the mounted drives in system order, each ending in '/'; a
    // mount of only a sub-folder of a drive is no drive root.
    virtual std::vector<std::string> drive_roots() = 0;
    virtual bool is_removable(const std::string& root) = 0;
    // The file-system label of the drive, empty when it has none.
    virtual std::string volume_label(const std::string& root) = 0;
    // Unbuffered read that reaches the device: offset and len must be whole
    // sectors, or the read fails. Returns the bytes read, 0 on any failure
    // (missing file, misalignment, read error).
    virtual int read_unbuffered(const std::string& path, void* buf, size_t len, int64_t offset) = 0;
    // Ordinary buffered read of a regular file. Same results as
    // read_unbuffered; anything but a regular file (a FIFO, a device, a
    // folder) gives 0 at once, without waiting for data.
    virtual int read_buffered(const std::string& path, void* buf, size_t len, int64_t offset) = 0;
    // Creates path anew (an existing file is truncated) and writes len bytes
    // in one write. Returns the bytes written, -1 when it cannot be created.
    virtual int create_and_write(const std::string& path, const void* buf, size_t len) = 0;
    // Writes len bytes to a temporary file beside path and renames it over
    // path only when every byte was written and flushed; otherwise path is
    // untouched and no temporary file is left. A symbolic link is written
    // through (it stays a link); an existing file keeps its permission bits;
    // one that is not a regular file or not writable by the user is refused.
    // Returns the bytes written to the temporary file, -1 on any other
    // failure.
    virtual int replace_file(const std::string& path, const void* buf, size_t len) = 0;
    // Whether the file at path (which need not exist) can be created and
    // replaced by this user. An implementation that cannot tell answers
    // Writable.
    virtual WriteAccess write_access(const std::string& path)
    {
        (void)path;
        return WriteAccess::Writable;
    }
    // Takes, without waiting, the lock that keeps two programs from using
    // the reader at once (see file_lock.h).
    virtual LockAttempt lock_reader() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleep_ms(int ms) = 0;
    // A monotonic millisecond count.
    virtual int64_t monotonic_ms() = 0;
};

Hid& hid();
Files& files();
Clock& clock();

// Installs another implementation (tests). nullptr restores the Linux one.
void install(Hid* hid, Files* files, Clock* clock);

}  // namespace platform
