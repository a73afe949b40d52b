/*
 * Takes the platform's reader lock once, at construction: on success the lock moves into lock_;
 * when another program holds it, or it cannot be taken, problem_ gets the message shown to the
 * user.
 */
#include "device/device.h"
#include "platform/platform.h"

ReaderLock::ReaderLock()
{
    platform::LockAttempt attempt = platform::files().lock_reader();
    switch (attempt.state) {
    case platform::LockState::Held:
        lock_ = std::move(attempt.lock);
        break;
    // No retry or wait happens here, so a busy reader fails at once.
    case platform::LockState::InUse:
        problem_ = "The reader is in use by another program; nothing was sent to it. "
                   "Try again when that program's operation has ended.";
        break;
    case platform::LockState::Unavailable:
        problem_ = "The lock that keeps other programs off the reader cannot be taken (" + attempt.error +
                   "); nothing was sent to the reader.";
        break;
    }
}

ReaderLock::~ReaderLock() = default;
