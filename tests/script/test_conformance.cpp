// One row per script under conformance/<area>/: the script's printed output
// must equal NAME.out; when NAME.err exists, the error output must equal it.
#include "script_runner.h"

#include <QDirIterator>
#include <QFile>
#include <QtTest>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file yields an empty array, like an empty one; script checks that .out exists,
    // so an empty result there means an empty file.
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

}  // namespace

class ConformanceTest : public QObject {
    Q_OBJECT
private slots:
    void script_data();
    void script();
};

void ConformanceTest::script_data()
{
    QTest::addColumn<QString>("path");
    QDir root(CONFORMANCE_DIR);
    QDirIterator it(root.path(), {"*.nut"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext()) paths << it.next();
    // Sorting gives the rows a fixed order, independent of the directory walk.
    paths.sort();
    QVERIFY2(!paths.isEmpty(), "no conformance scripts found");
    // Row names are relative to the root, so each name shows its area folder.
    for (const QString& p : paths) QTest::newRow(qPrintable(root.relativeFilePath(p))) << p;
}

void ConformanceTest::script()
{
    QFETCH(QString, path);
    // Drops the four characters of .nut, so x.nut is compared with x.out in the same folder.
    QString base = path.left(path.size() - 4);
    QVERIFY2(QFile::exists(base + ".out"), qPrintable("missing " + base + ".out"));
    QByteArray source = readFile(path);
    // Only the file name goes in as the script name, so expected error text does not depend on
    // where the tree lives.
    ScriptRun run = runScript(source.toStdString(), QFileInfo(path).fileName().toStdString());
    QCOMPARE(QByteArray::fromStdString(run.out), readFile(base + ".out"));
    // With no .err file, error output is not checked.
    if (QFile::exists(base + ".err")) QCOMPARE(QByteArray::fromStdString(run.err), readFile(base + ".err"));
}

QTEST_GUILESS_MAIN(ConformanceTest)
#include "test_conformance.moc"
