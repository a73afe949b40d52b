/*
 * Backs the Clock interface with the standard library: sleeps on the calling thread and counts
 * milliseconds on steady_clock.
 */
#include "platform/linux.h"

#include <chrono>
#include <thread>

namespace platform {

void LinuxClock::sleep_ms(int ms)
{
    // A zero or negative wait returns at once.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t LinuxClock::monotonic_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform
