#pragma once

#include <QList>

class QThread;

// Returns when none of threads runs any more. Keeps the GUI thread's event
// loop going meanwhile, so the workers' queued log lines still appear.
void waitForThreads(const QList<QThread*>& threads);
