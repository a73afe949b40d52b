/*
 * Reads the kernel's mount table and the sysfs block tree for the Linux Files implementation.
 * parse_mountinfo turns each mountinfo line into a MountEntry holding the file system's root, the
 * mount point ending in '/', the source device and a read-only flag; read_mount_table feeds it the
 * file under a given proc root. disk_of maps a mount source to its whole disk under <sys>/block,
 * and disk_is_removable then reads that disk's flags. Both roots are parameters, so a fake tree
 * can stand in.
 */
#include "mount_table.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// mountinfo writes a space, tab, newline or backslash in a path as a backslash and three octal
// digits; this restores the byte, so "/media/my\040disk" becomes "/media/my disk". A backslash not
// followed by three octal digits is kept as it is.
std::string decode_octal_escapes(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const std::string digits = field[i] == '\\' ? field.substr(i + 1, 3) : std::string();
        if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
            out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
            // Skips the three digits; the loop's ++i then steps past the escape.
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// "ro" among comma-separated mount options.
bool has_ro_option(const std::string& options)
{
    std::istringstream list(options);
    std::string option;
    // Whole options only, so "rw,errors=remount-ro" is not read-only.
    while (std::getline(list, option, ',')) {
        if (option == "ro")
            return true;
    }
    return false;
}

bool is_directory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The kernel name of a device node: /dev/disk/by-uuid/... and /dev/mapper
// links resolve to the node they point at.
std::string device_name(const std::string& source)
{
    std::string path = source;
    char resolved[PATH_MAX];
    // A source that cannot be resolved is used as written.
    if (::realpath(source.c_str(), resolved))
        path = resolved;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// SCSI peripheral type 5: a CD/DVD drive. Linux marks such drives
// removable, but they are no removable drive in the reader's sense.
constexpr int OPTICAL_DEVICE_TYPE = 5;

bool read_int(const std::string& path, int& value)
{
    std::ifstream file(path);
    // False when the file is missing or does not start with an integer.
    return static_cast<bool>(file >> value);
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mount_point, options, field;
        // A line with fewer than six fields is skipped; the six are mount id, parent id,
        // major:minor, root, mount point and mount options.
        if (!(fields >> id >> parent >> dev >> root >> mount_point >> options))
            continue;
        // A varying number of optional fields runs up to a lone "-"; after it come the file system
        // type, the source and the super-block options.
        while (fields >> field && field != "-") {
        }
        std::string fstype, source, super_options;
        fields >> fstype >> source >> super_options;
        MountEntry entry;
        entry.fs_root = decode_octal_escapes(root);
        entry.root = decode_octal_escapes(mount_point);
        // Every root ends in '/', so it compares equal with the roots other callers pass; "/"
        // stays "/".
        if (entry.root.empty() || entry.root.back() != '/')
            entry.root += '/';
        entry.source = decode_octal_escapes(source);
        // Either the mount's own options or the file system's can make it read-only.
        entry.read_only = has_ro_option(options) || has_ro_option(super_options);
        mounts.push_back(entry);
    }
    return mounts;
}

std::vector<MountEntry> read_mount_table(const std::string& proc_root)
{
    std::ifstream file(proc_root + "/self/mountinfo");
    if (!file)
        return {};
    std::stringstream text;
    text << file.rdbuf();
    return parse_mountinfo(text.str());
}

std::string disk_of(const std::string& sys_root, const std::string& source)
{
    // Only a source under /dev/ names a block device; any other source gives no disk.
    if (source.rfind("/dev/", 0) != 0)
        return {};
    const std::string name = device_name(source);
    const std::string block = sys_root + "/block/";
    if (name.empty())
        return {};
    // A whole disk has its own entry directly under block/, such as sda.
    if (is_directory(block + name))
        return name;
    DIR* dir = ::opendir(block.c_str());
    if (!dir)
        return {};
    std::string disk;
    // A partition is a folder inside its disk's folder, such as block/sda/sda1, so each disk is
    // searched for the name; the first match wins, and no match gives an empty name.
    while (dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..")
            continue;
        if (is_directory(block + candidate + "/" + name)) {
            disk = candidate;
            break;
        }
    }
    ::closedir(dir);
    return disk;
}

bool disk_is_removable(const std::string& sys_root, const std::string& disk)
{
    if (disk.empty())
        return false;
    const std::string dir = sys_root + "/block/" + disk;
    int flag = 0;
    int type = -1;
    // Only a removable flag of exactly 1 counts; an unreadable flag means not removable.
    if (!read_int(dir + "/removable", flag) || flag != 1)
        return false;
    // A missing device/type file leaves the disk removable; only the optical type excludes it.
    return !read_int(dir + "/device/type", type) || type != OPTICAL_DEVICE_TYPE;
}

}  // namespace platform
