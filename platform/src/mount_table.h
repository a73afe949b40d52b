// The drive scan of the Linux platform: mounted file systems from
// mountinfo, and whether their disk is removable according to sysfs.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct MountEntry {
    std::string root;     // mount point with a trailing '/'
    std::string fs_root;  // the folder of the file system mounted there ("/": its root)
    std::string source;   // the mounted device, e.g. /dev/sdb1
    bool read_only = false;  // the mount or its file system is read-only
};

// Parses mountinfo text (one mount per line) in its order. Octal escapes
// of the paths (\040 for a space) are decoded.
std::vector<MountEntry> parse_mountinfo(const std::string& text);

// Reads <proc_root>/self/mountinfo; empty when it cannot be read.
std::vector<MountEntry> read_mount_table(const std::string& proc_root);

// The whole disk that holds source under <sys_root>/block ("sdb" for
// /dev/sdb1 and for /dev/sdb); empty when source is no block device.
std::string disk_of(const std::string& sys_root, const std::string& source);

// <sys_root>/block/<disk>/removable reads 1 and the disk is no optical drive.
bool disk_is_removable(const std::string& sys_root, const std::string& disk);

}  // namespace platform
