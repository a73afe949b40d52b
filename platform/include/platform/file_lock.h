// An exclusive lock between programs: flock(2) on a lock file. It holds
// against every other open of the file, in this process or another, of
// this user or another, and ends when its holder closes it or exits.
#pragma once

#include <memory>
#include <string>

namespace platform {

// Held while the object lives.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

enum class LockState {
    Held,
    InUse,        // another open of the file holds it
    Unavailable,  // the lock file cannot be opened or locked
};

struct LockAttempt {
    LockState state = LockState::Unavailable;
    std::unique_ptr<FileLock> lock;  // set when Held
    std::string error;               // when Unavailable: the path and the system's text
};

// Takes the lock on path without waiting. A missing lock file is created
// readable by every user, so that other users' programs can take the same
// lock (reading is all flock needs); a link or anything but a regular file
// is refused.
LockAttempt lock_file(const std::string& path);

}  // namespace platform
