/*
 * Lets one non-null owner at a time claim device work: begin claims only when not busy, end
 * releases only for the owner that claimed, and shutDown and reopen toggle a separate flag, each
 * change announced through busyChanged.
 */
#include "ui/operation_guard.h"

OperationGuard::OperationGuard(QObject* parent) : QObject(parent) {}

bool OperationGuard::begin(const QObject* owner)
{
    if (busy() || owner == nullptr)
        return false;
    owner_ = owner;
    emit busyChanged(true);
    return true;
}

void OperationGuard::end(const QObject* owner)
{
    if (!held() || !heldBy(owner))
        return;
    owner_ = nullptr;
    emit busyChanged(busy());
}

void OperationGuard::shutDown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    emit busyChanged(true);
}

void OperationGuard::reopen()
{
    if (!shutDown_)
        return;
    shutDown_ = false;
    emit busyChanged(busy());
}
