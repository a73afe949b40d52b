/*
 * Hands out the hid, files and clock services: the object passed to install when one is set,
 * otherwise a Linux implementation made on first use as a function-local static. install stores
 * the three atomic pointers one at a time, so a concurrent caller may briefly see a mix of old and
 * new. Passing nullptr brings back the Linux one.
 */
#include "platform/linux.h"

#include <atomic>

namespace platform {
namespace {

LinuxHid& linux_hid()
{
    static LinuxHid instance;
    return instance;
}

LinuxFiles& linux_files()
{
    static LinuxFiles instance;
    return instance;
}

LinuxClock& linux_clock()
{
    static LinuxClock instance;
    return instance;
}

// nullptr means the Linux implementation.
std::atomic<Hid*> current_hid{nullptr};
std::atomic<Files*> current_files{nullptr};
std::atomic<Clock*> current_clock{nullptr};

}  // namespace

Hid& hid()
{
    Hid* installed = current_hid.load();
    return installed ? *installed : linux_hid();
}

Files& files()
{
    Files* installed = current_files.load();
    return installed ? *installed : linux_files();
}

Clock& clock()
{
    Clock* installed = current_clock.load();
    return installed ? *installed : linux_clock();
}

void install(Hid* hid, Files* files, Clock* clock)
{
    current_hid.store(hid);
    current_files.store(files);
    current_clock.store(clock);
}

}  // namespace platform
