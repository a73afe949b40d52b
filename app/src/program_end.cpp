/*
 * Ends the process at once with exitCode while any worker thread still runs.
 */
#include "app/program_end.h"

#include "app/tab_dialog.h"

#include <cstdio>
#include <cstdlib>

void endProcessIfWorkerRuns(const TabDialog& dialog, int exitCode)
{
    if (!dialog.workersRunning())
        return;
    // std::_Exit does not flush stdio buffers, so all pending output is flushed first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
