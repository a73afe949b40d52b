// Replays inputs that once crashed the engine under the fuzzer. Each must
// now run to an ordinary end (success or a script error) in a fresh machine.
// Recipe inputs are expanded as the fuzzer expands them.
#include "recipe.h"
#include "script_runner.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class FuzzRegressionTest : public QObject {
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

void FuzzRegressionTest::replay_data()
{
    QTest::addColumn<QString>("path");
    QDir dir(REGRESSION_DIR);
    QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), "no regression inputs found");
    for (const QString& n : names) QTest::newRow(qPrintable(n)) << dir.filePath(n);
}

void FuzzRegressionTest::replay()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    // The same bound on work as the fuzzer uses.
    std::string source = expandRecipe(reinterpret_cast<const uint8_t*>(data.constData()), (size_t)data.size());
    ScriptRun run = runScript(source, "fuzz", 200000);
    Q_UNUSED(run);
}

QTEST_GUILESS_MAIN(FuzzRegressionTest)
#include "test_fuzz_regressions.moc"
