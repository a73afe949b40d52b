#include "file_replacement.h"
#include "posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform {
namespace {

constexpr int MAX_LINK_HOPS = 40;   // as many as the kernel follows
constexpr long NAME_LIMIT = 255;    // bytes of one name on Linux file systems

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file beside the target in the target's folder, removed again
// unless it was renamed over the target.
class TemporaryFile {
public:
    TemporaryFile(int folder, const std::string& target_name, mode_t mode) : folder_(folder)
    {
        static std::atomic<unsigned> counter{0};
        long limit = ::fpathconf(folder, _PC_NAME_MAX);
        if (limit <= 0 || limit > NAME_LIMIT)
            limit = NAME_LIMIT;
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            const size_t room = static_cast<size_t>(limit) > suffix.size() ? limit - suffix.size() : 0;
            name_ = cut_name(target_name, room) + suffix;
            fd_ = ::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        created_ = fd_ >= 0;
    }

    ~TemporaryFile()
    {
        close();
        if (created_ && !renamed_)
            ::unlinkat(folder_, name_.c_str(), 0);
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }

    // False when the system reports a failure on closing.
    bool close()
    {
        if (fd_ < 0)
            return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

    bool rename_over(const std::string& target_name)
    {
        renamed_ = ::renameat(folder_, name_.c_str(), folder_, target_name.c_str()) == 0;
        return renamed_;
    }

private:
    int folder_;
    std::string name_;
    int fd_ = -1;
    bool created_ = false;
    bool renamed_ = false;
};

// The old file's owner, where the system allows it (root, or a group the
// user belongs to); otherwise the file stays the user's own.
void keep_owner(int fd, const struct stat& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid))
        return;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        return;
}

}  // namespace

bool resolve_link_target(const std::string& path, std::string& target)
{
    std::string current = path;
    std::vector<char> link(PATH_MAX + 1);
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = current;
            return true;
        }
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size())
            return false;
        const std::string next(link.data(), static_cast<size_t>(n));
        current = next[0] == '/' ? next : folder_of(current) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

std::string cut_name(const std::string& name, size_t max_bytes)
{
    if (name.size() <= max_bytes)
        return name;
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

int replace_file_contents(const std::string& path, const void* buf, size_t len)
{
    std::string target;
    if (!resolve_link_target(path, target))
        return -1;
    const std::string name = name_of(target);
    if (name.empty() || name == "." || name == "..")
        return -1;
    FdCloser folder{::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        return -1;

    struct stat old;
    const bool exists = ::fstatat(folder.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return -1;
    // What the user could not overwrite in place stays as it is.
    if (exists && (!S_ISREG(old.st_mode) || ::faccessat(folder.fd, name.c_str(), W_OK, AT_EACCESS) != 0))
        return -1;

    // Private until it takes the old file's place; a new file gets the
    // usual mode under the user's umask.
    TemporaryFile temp(folder.fd, name, exists ? 0600 : 0666);
    if (temp.fd() < 0)
        return -1;
    const size_t written = write_all(temp.fd(), buf, len);
    if (written != len)
        return static_cast<int>(written);
    if (exists) {
        keep_owner(temp.fd(), old);
        if (::fchmod(temp.fd(), old.st_mode & 0777) != 0)
            return -1;
    }
    if (::fsync(temp.fd()) != 0 || !temp.close() || !temp.rename_over(name))
        return -1;
    // The rename itself reaches the medium only with its folder. Some file
    // systems cannot flush a folder (EINVAL); there the rename stands as is.
    if (::fsync(folder.fd) != 0 && errno != EINVAL)
        return -1;
    return static_cast<int>(written);
}

}  // namespace platform
