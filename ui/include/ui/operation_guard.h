// One device operation at a time in the whole program. The reader's command
// and response files and the global device state are shared by every worker
// without a lock, so a cartridge operation, the Info action and a firmware
// update must never overlap. The tabs claim the guard before they start an
// operation and follow busyChanged to enable or disable their buttons.
// When the window is closing the guard is shut down: the operation that holds
// it runs on to its end, and nothing new starts; reopen() calls that off.
// GUI thread only.
#pragma once

#include <QObject>

class OperationGuard : public QObject {
    Q_OBJECT

public:
    explicit OperationGuard(QObject* parent = nullptr);

    // An operation holds the guard.
    bool held() const { return owner_ != nullptr; }
    // Held, or shut down.
    bool busy() const { return held() || shutDown_; }
    bool isShutDown() const { return shutDown_; }
    bool heldBy(const QObject* owner) const { return owner_ == owner; }
    // Held by someone other than owner.
    bool busyElsewhere(const QObject* owner) const { return busy() && !heldBy(owner); }

    // Claims the guard for owner. False, and nothing changes, when an
    // operation already holds it (also when owner itself holds it).
    bool begin(const QObject* owner);
    // Releases the guard when owner holds it; otherwise does nothing.
    void end(const QObject* owner);
    // From now on no operation starts; the holder keeps the guard until it
    // ends.
    void shutDown();
    // Operations may start again (the window is not closing after all).
    void reopen();

signals:
    void busyChanged(bool busy);

private:
    const QObject* owner_ = nullptr;
    bool shutDown_ = false;
};
