// The end of the program once its window has closed.
#pragma once

class TabDialog;

// A worker still runs only when the user chose to quit at once. Destroying
// the window, the application object and the program's globals under it
// could crash the worker in the middle of a call, so the process ends here
// with exitCode, without running destructors. Returns when no worker runs.
void endProcessIfWorkerRuns(const TabDialog& dialog, int exitCode);
