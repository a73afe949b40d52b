#include "ui/operation_guard.h"

#include <QSignalSpy>
#include <QTest>

class TestOperationGuard : public QObject {
    Q_OBJECT

private slots:
    void freeAtStart();
    void oneHolderAtATime();
    void onlyTheHolderReleases();
    void busyChangedOnEveryChange();
    void shutDownLetsTheHolderEndAndStartsNothing();
    void reopenLetsOperationsStartAgain();
};

void TestOperationGuard::freeAtStart()
{
    OperationGuard guard;
    QObject tab;
    QVERIFY(!guard.busy());
    QVERIFY(!guard.busyElsewhere(&tab));
    QVERIFY(!guard.heldBy(&tab));
}

void TestOperationGuard::oneHolderAtATime()
{
    OperationGuard guard;
    QObject cartridgeTab, updateTab;
    QVERIFY(guard.begin(&cartridgeTab));
    QVERIFY(guard.heldBy(&cartridgeTab));
    QVERIFY(guard.busyElsewhere(&updateTab));
    QVERIFY(!guard.busyElsewhere(&cartridgeTab));
    QVERIFY(!guard.begin(&updateTab));
    QVERIFY(!guard.begin(&cartridgeTab));  // no nesting either
    QVERIFY(guard.heldBy(&cartridgeTab));
}

void TestOperationGuard::onlyTheHolderReleases()
{
    OperationGuard guard;
    QObject cartridgeTab, updateTab;
    QVERIFY(guard.begin(&cartridgeTab));
    guard.end(&updateTab);
    QVERIFY(guard.heldBy(&cartridgeTab));
    guard.end(&cartridgeTab);
    QVERIFY(!guard.busy());
    QVERIFY(guard.begin(&updateTab));
}

void TestOperationGuard::busyChangedOnEveryChange()
{
    OperationGuard guard;
    QObject tab, other;
    QSignalSpy spy(&guard, &OperationGuard::busyChanged);
    guard.begin(&tab);
    guard.begin(&other);  // refused: no signal
    guard.end(&other);    // not the holder: no signal
    guard.end(&tab);
    guard.end(&tab);      // already free: no signal
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

// The window is closing: the running operation ends as usual, and from then
// on every tab sees the guard busy, so no button starts anything.
void TestOperationGuard::shutDownLetsTheHolderEndAndStartsNothing()
{
    OperationGuard guard;
    QObject tab, other;
    QVERIFY(guard.begin(&tab));
    QSignalSpy spy(&guard, &OperationGuard::busyChanged);
    guard.shutDown();
    QVERIFY(guard.heldBy(&tab));
    QVERIFY(!guard.begin(&other));
    guard.end(&tab);
    QVERIFY(!guard.heldBy(&tab));
    QVERIFY(guard.busy());
    QVERIFY(guard.busyElsewhere(&tab));
    QVERIFY(guard.busyElsewhere(&other));
    QVERIFY(!guard.begin(&tab));
    guard.shutDown();  // once is enough: no signal
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
}

// The window is not closing after all: once the holder has ended, every tab
// may start an operation again.
void TestOperationGuard::reopenLetsOperationsStartAgain()
{
    OperationGuard guard;
    QObject tab, other;
    QVERIFY(guard.begin(&tab));
    guard.shutDown();
    QSignalSpy spy(&guard, &OperationGuard::busyChanged);
    guard.reopen();
    QVERIFY(!guard.isShutDown());
    QVERIFY(guard.heldBy(&tab));
    QVERIFY(!guard.begin(&other));  // still held
    guard.end(&tab);
    QVERIFY(!guard.busy());
    QVERIFY(guard.begin(&other));
    guard.reopen();  // not shut down: no signal
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QCOMPARE(spy.at(2).at(0).toBool(), true);
}

QTEST_MAIN(TestOperationGuard)
#include "test_operation_guard.moc"
