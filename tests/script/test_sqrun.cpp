// sqrun as a program: print to standard output, errors to standard error,
// exit status 1 after an uncaught error or a compile error, else the
// integer the script returns (modulo 256) or 0.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The AddressSanitizer build warns once about stack switching; that line is
// not sqrun's output.
QByteArray withoutSanitizerNotes(const QByteArray& err)
{
    QByteArray out;
    for (const QByteArray& line : err.split('\n')) {
        if (line.startsWith("==") && line.contains("WARNING: ASan")) continue;
        out += line + '\n';
    }
    out.chop(1);
    return out;
}

}  // namespace

class SqrunTest : public QObject {
    Q_OBJECT
private slots:
    void run_data();
    void run();
    void missingFile();
    void stackOverflowReport();
};

void SqrunTest::run_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errStart");
    QTest::newRow("prints") << QByteArray("print(\"a\"); print(1 + 2);") << QStringList() << 0 << QByteArray("a3")
                            << QByteArray();
    QTest::newRow("arguments as vargv") << QByteArray("foreach (a in vargv) print(a + \";\");")
                                        << QStringList{"x", "y z"} << 0 << QByteArray("x;y z;") << QByteArray();
    QTest::newRow("top-level return of an integer") << QByteArray("return 3;") << QStringList() << 3 << QByteArray()
                                                    << QByteArray();
    QTest::newRow("returned integer modulo 256") << QByteArray("return 300;") << QStringList() << 44
                                                 << QByteArray() << QByteArray();
    QTest::newRow("returned -1") << QByteArray("return -1;") << QStringList() << 255 << QByteArray() << QByteArray();
    QTest::newRow("returned non-integer") << QByteArray("print(\"x\"); return \"3\";") << QStringList() << 0
                                          << QByteArray("x") << QByteArray();
    QTest::newRow("error() to stderr") << QByteArray("error(\"e\"); print(\"o\");") << QStringList() << 0
                                       << QByteArray("o") << QByteArray("e");
    QTest::newRow("uncaught error") << QByteArray("print(\"before\");\nthrow \"boom\";") << QStringList() << 1
                                    << QByteArray("before") << QByteArray("\nAN ERROR HAS OCCURED [boom]\n");
    QTest::newRow("caught error") << QByteArray("try { throw 1; } catch (e) { print(\"c\"); }") << QStringList()
                                  << 0 << QByteArray("c") << QByteArray();
    QTest::newRow("compile error") << QByteArray("local x = ;") << QStringList() << 1 << QByteArray()
                                   << QByteArray(" line = (1) column = (11) : error expression expected\n");
}

void SqrunTest::run()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errStart);
    QString path = QString(SCRATCH_DIR) + "/sqrun_case.nut";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    QProcess p;
    p.start(SQRUN_PATH, QStringList{path} + args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    QCOMPARE(p.readAllStandardOutput(), out);
    QByteArray err = withoutSanitizerNotes(p.readAllStandardError());
    if (errStart.isEmpty()) {
        QCOMPARE(err, QByteArray());
    } else {
        QVERIFY2(err.contains(errStart), err.constData());
    }
}

// An uncaught stack overflow prints its report, the call stack cut short.
void SqrunTest::stackOverflowReport()
{
    QString path = QString(SCRATCH_DIR) + "/sqrun_overflow.nut";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("function f(n) {\n  return f(n + 1) + 1;\n}\nprint(\"start\");\nf(0);\n");
    f.close();
    QProcess p;
    p.start(SQRUN_PATH, QStringList{path});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("start"));
    QList<QByteArray> lines = withoutSanitizerNotes(p.readAllStandardError()).split('\n');
    QVERIFY(lines.size() > 26);
    QCOMPARE(lines[1], QByteArray("AN ERROR HAS OCCURED [stack overflow]"));
    QCOMPARE(lines[3], QByteArray("CALLSTACK"));
    QCOMPARE(lines[4], QByteArray("*FUNCTION [f()] ") + path.toUtf8() + " line [2]");
    QVERIFY2(QRegularExpression("^\\.\\.\\. \\d+ frames left out \\.\\.\\.$").match(QString(lines[14])).hasMatch(),
             lines[14].constData());
    QCOMPARE(lines[24], QByteArray("*FUNCTION [main()] ") + path.toUtf8() + " line [5]");
    QCOMPARE(lines[26], QByteArray("LOCALS"));
}

void SqrunTest::missingFile()
{
    QProcess p;
    p.start(SQRUN_PATH, QStringList{"/nonexistent/script.nut"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(withoutSanitizerNotes(p.readAllStandardError()), QByteArray("Error [cannot open the file]\n"));
}

QTEST_GUILESS_MAIN(SqrunTest)
#include "test_sqrun.moc"
