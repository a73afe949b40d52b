// What the main window says when it is closed while an operation runs.
#pragma once

#include "ui/running_operation.h"

#include <QString>

// One line for the running tab's log: what the window waits for.
QString waitingLine(RunningOperation operation);

// The question at a further close: what quitting at once leaves incomplete.
QString quitNowQuestion(RunningOperation operation);
