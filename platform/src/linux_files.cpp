/*
 * Implements the Files interface for Linux on top of POSIX calls, the mount table parser and the
 * file replacement helper. Drive roots, removability and read-only checks each read
 * <proc>/self/mountinfo afresh through read_mount_table, and removability follows the mount's
 * source device into <sys>/block. Each read opens the file for that one call, and FdCloser closes
 * it on every way out. Writes go through write_all, and replace_file hands the whole job to
 * replace_file_contents. The volume label comes from Qt's QStorageInfo.
 */
#include "file_replacement.h"
#include "mount_table.h"
#include "posix_io.h"
#include "platform/linux.h"

#include <QStorageInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Unbuffered reads must start and end on whole 512-byte sectors: offset 1024 with len 2048 passes,
// while offset 100 is refused.
constexpr size_t SECTOR = 512;
// O_DIRECT also needs the memory address aligned, so a caller's buffer that is not on a 4096
// boundary is read through a bounce buffer with this alignment.
constexpr size_t BUFFER_ALIGNMENT = 4096;

// Deleter for the posix_memalign bounce buffer, which must be released with free.
struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};

// One pread; retried only when a signal interrupted it.
ssize_t pread_once(int fd, void* buf, size_t len, int64_t offset)
{
    ssize_t n;
    do {
        n = ::pread(fd, buf, len, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

// Folds an error (-1) and end of file (0) into the interface's single failure result, 0.
int to_count(ssize_t n)
{
    return n > 0 ? static_cast<int>(n) : 0;
}

}  // namespace

LinuxFiles::LinuxFiles(std::string proc_root, std::string sys_root)
    : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root))
{
}

std::vector<std::string> LinuxFiles::drive_roots()
{
    // A bind mount of a sub-folder shows part of a drive, not a drive.
    std::vector<std::string> roots;
    for (const MountEntry& mount : read_mount_table(proc_root_)) {
        if (mount.fs_root == "/")
            roots.push_back(mount.root);
    }
    return roots;
}

bool LinuxFiles::is_removable(const std::string& root)
{
    for (const MountEntry& mount : read_mount_table(proc_root_)) {
        // Matched against the root as drive_roots gives it, trailing '/' included; a root that is
        // not mounted is not removable.
        if (mount.root == root)
            return disk_is_removable(sys_root_, disk_of(sys_root_, mount.source));
    }
    return false;
}

std::string LinuxFiles::volume_label(const std::string& root)
{
    QStorageInfo storage(QString::fromStdString(root));
    // A path that is not on a mounted file system gives an empty label.
    if (!storage.isValid())
        return {};
    return storage.name().toStdString();
}

int LinuxFiles::read_unbuffered(const std::string& path, void* buf, size_t len, int64_t offset)
{
    // Checked before the open, so a misaligned or zero-length request fails without touching the
    // device.
    if (!buf || offset < 0 || offset % SECTOR != 0 || len % SECTOR != 0 || len == 0)
        return 0;
    FdCloser file{::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC)};
    if (file.fd < 0)
        return 0;
    // An aligned caller buffer takes the data directly, with no copy.
    if (reinterpret_cast<uintptr_t>(buf) % BUFFER_ALIGNMENT == 0)
        return to_count(pread_once(file.fd, buf, len, offset));
    void* raw = nullptr;
    if (::posix_memalign(&raw, BUFFER_ALIGNMENT, len) != 0)
        return 0;
    std::unique_ptr<void, AlignedFree> bounce(raw);
    // On failure n is 0, so the copy moves nothing.
    int n = to_count(pread_once(file.fd, bounce.get(), len, offset));
    std::memcpy(buf, bounce.get(), static_cast<size_t>(n));
    return n;
}

int LinuxFiles::read_buffered(const std::string& path, void* buf, size_t len, int64_t offset)
{
    if (!buf || offset < 0)
        return 0;
    // Only a regular file holds a save: a FIFO would block the read, a
    // device would deliver endless bytes. The open does not wait for a
    // FIFO's writer, and the check is repeated on what was opened.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    FdCloser file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    // Clears O_NONBLOCK once the file is known to be regular, so the reads below are ordinary
    // blocking reads.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return 0;
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on at the next offset until len is
    // filled, end of file (0) or an error, and returns what came before; 100 bytes asked of a
    // 60-byte file give 60.
    while (done < len) {
        ssize_t n = pread_once(file.fd, p + done, len - done, offset + static_cast<int64_t>(done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int LinuxFiles::create_and_write(const std::string& path, const void* buf, size_t len)
{
    // Mode 0666 is narrowed by the umask; an existing file keeps its mode and is truncated.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    size_t written = write_all(fd, buf, len);
    // The reader takes the file up from its medium, not from our page cache.
    bool flushed = ::fsync(fd) == 0;
    bool closed = ::close(fd) == 0;
    // A failed flush or close gives 0 even when every byte was written.
    if (!flushed || !closed)
        return 0;
    return static_cast<int>(written);
}

WriteAccess LinuxFiles::write_access(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // The folder keeps its trailing '/', the form the mount table stores roots in, so a file
    // directly under a mount point matches it: /media/usb/save.eep gives /media/usb/.
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    for (const MountEntry& mount : read_mount_table(proc_root_)) {
        if (mount.root == folder && mount.read_only)
            return WriteAccess::ReadOnlyMount;
    }
    // The folder is checked before the file. A missing one (ENOENT) does not count against access,
    // and an errno other than the three below lets the check go on.
    for (const std::string& target : {folder, path}) {
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT)
            continue;
        if (errno == EROFS)
            return WriteAccess::ReadOnlyMount;
        if (errno == EACCES || errno == EPERM)
            return WriteAccess::NotPermitted;
    }
    return WriteAccess::Writable;
}

int LinuxFiles::replace_file(const std::string& path, const void* buf, size_t len)
{
    return replace_file_contents(path, buf, len);
}

LockAttempt LinuxFiles::lock_reader()
{
    struct stat info = {};
    // The lock goes in /run/lock only when that exists as a folder; otherwise it goes in /tmp.
    const bool run_lock = ::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode);
    return lock_file(std::string(run_lock ? "/run/lock" : "/tmp") + "/n64-reader.lock");
}

}  // namespace platform
