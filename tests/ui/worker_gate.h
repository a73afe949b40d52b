// Holds a worker thread inside one of its set_progress signals until the
// test lets it go, so that a test can act while an operation is in its
// middle (close the window, answer a question) and then let it run on.
#pragma once

#include <QObject>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class WorkerGate {
public:
    using HoldAt = std::function<bool(int ile, int max)>;
    using LetGo = std::function<bool()>;

    // Holds worker at the first set_progress(ile, max) for which holdAt is
    // true, until open() or, when given, until letGoWhen returns true (it is
    // asked every few milliseconds on the worker thread).
    template <class Worker>
    WorkerGate(Worker* worker, HoldAt holdAt, LetGo letGoWhen = {})
        : holdAt_(std::move(holdAt)), letGoWhen_(std::move(letGoWhen))
    {
        // No context object: the slot runs on the worker's thread, inside
        // the emit.
        connection_ = QObject::connect(worker, &Worker::set_progress, [this](int ile, int max) { pass(ile, max); });
    }

    ~WorkerGate()
    {
        QObject::disconnect(connection_);
        std::unique_lock<std::mutex> lock(mutex_);
        opened_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
    }

    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    // GUI thread: processes events until the worker is held (or was held
    // and let go); false after timeoutMs.
    bool waitUntilReached(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { return reached(); }, timeoutMs);
    }

    bool reached()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }

    bool holding()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    void pass(int ile, int max)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (reached_ || opened_ || !holdAt_(ile, max))
            return;
        reached_ = true;
        holding_ = true;
        while (!opened_ && !(letGoWhen_ && letGoWhen_()))
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        holding_ = false;
        changed_.notify_all();
    }

    HoldAt holdAt_;
    LetGo letGoWhen_;
    QMetaObject::Connection connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool holding_ = false;
    bool opened_ = false;
};
