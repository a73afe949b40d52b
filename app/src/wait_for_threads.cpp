#include "wait_for_threads.h"

#include <QEventLoop>
#include <QThread>

void waitForThreads(const QList<QThread*>& threads)
{
    for (QThread* thread : threads) {
        QEventLoop loop;
        // Connected before the test, so a finish in between still quits.
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        if (thread->isRunning())
            loop.exec();
        thread->wait();
    }
}
