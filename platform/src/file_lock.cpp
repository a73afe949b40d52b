#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// No link is followed and a FIFO never blocks the open; reading is enough
// for flock, so a lock file another user created can be opened too.
constexpr int OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

LockAttempt unavailable(const std::string& path, const char* why)
{
    LockAttempt attempt;
    attempt.error = path + ": " + why;
    return attempt;
}

// Opens the lock file, creating it when it is missing. Creating it apart
// from opening it lets the lock work in a sticky folder such as /run/lock,
// where an O_CREAT open of another user's file may be refused.
int open_lock_file(const std::string& path)
{
    for (int tries = 0; tries < 3; ++tries) {
        int fd = ::open(path.c_str(), OPEN_FLAGS);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(path.c_str(), OPEN_FLAGS | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // readable by every user whatever the umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

FileLock::~FileLock()
{
    ::close(fd_);
}

LockAttempt lock_file(const std::string& path)
{
    const int fd = open_lock_file(path);
    if (fd < 0)
        return unavailable(path, std::strerror(errno));
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unavailable(path, "not a regular file");
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            LockAttempt attempt;
            attempt.state = LockState::InUse;
            return attempt;
        }
        return unavailable(path, std::strerror(error));
    }
    LockAttempt attempt;
    attempt.state = LockState::Held;
    attempt.lock = std::make_unique<FileLock>(fd);
    return attempt;
}

}  // namespace platform
