// The Linux implementation of the platform seam: hidapi (hidraw) for HID
// devices, /proc and /sys for the drive scan, POSIX files, steady_clock.
#pragma once

#include "platform/platform.h"

#include <string>

namespace platform {

class LinuxHid : public Hid {
public:
    std::vector<HidDeviceInfo> enumerate() override;
    HidHandle* open(const std::string& path) override;
    void close(HidHandle* device) override;
    // hidapi strips the report-ID byte of unnumbered reports; data gets the
    // report bytes only.
    int read(HidHandle* device, unsigned char* data, size_t len, int timeout_ms) override;
    int write(HidHandle* device, const unsigned char* data, size_t len) override;
    // hidapi keeps a text only; the code is the errno seen at the failure
    // (EACCES when the node may not be opened by this user).
    long last_error_code(HidHandle* device) override;
    std::string last_error_text(HidHandle* device) override;
};

class LinuxFiles : public Files {
public:
    // proc_root and sys_root are "/proc" and "/sys" on a running system;
    // tests pass a fake tree.
    explicit LinuxFiles(std::string proc_root = "/proc", std::string sys_root = "/sys");

    // Every mount point of <proc>/self/mountinfo in its order, with '/',
    // that mounts a file system's root (bind mounts of sub-folders left out).
    std::vector<std::string> drive_roots() override;
    // The mounted device's disk (a partition's parent) has removable = 1.
    bool is_removable(const std::string& root) override;
    std::string volume_label(const std::string& root) override;
    // O_DIRECT read through a 4096-aligned bounce buffer; offset and len
    // must be multiples of 512.
    int read_unbuffered(const std::string& path, void* buf, size_t len, int64_t offset) override;
    int read_buffered(const std::string& path, void* buf, size_t len, int64_t offset) override;
    // Flushed to the medium before it returns (the reader reads the medium);
    // 0 when the flush fails.
    int create_and_write(const std::string& path, const void* buf, size_t len) override;
    // The temporary name keeps within the 255-byte name limit whatever
    // the target's name; the folder is flushed after the rename.
    int replace_file(const std::string& path, const void* buf, size_t len) override;
    // Read-only by the mount table (or the system's answer), else by this
    // user's permissions on the folder and, if it exists, the file.
    WriteAccess write_access(const std::string& path) override;
    // One lock file for the whole machine, in /run/lock (or /tmp where
    // there is none): a program always drives the first reader it finds,
    // so every program would drive the same one, and the lock outlives the
    // reader's restart into its bootloader, when its devices change.
    LockAttempt lock_reader() override;

private:
    std::string proc_root_;
    std::string sys_root_;
};

class LinuxClock : public Clock {
public:
    void sleep_ms(int ms) override;
    int64_t monotonic_ms() override;
};

}  // namespace platform
