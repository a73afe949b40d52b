// Compile errors: the message and the position (line, column after the
// token being read) reported through the error function.
#include "script_runner.h"

#include <QtTest>

class CompileErrorTest : public QObject {
    Q_OBJECT
private slots:
    void report_data();
    void report();
};

void CompileErrorTest::report_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("backtick") << QByteArray("local a = 1;\nlocal b = a + `2`;\n")
                              << QByteArray("case.nut line = (2) column = (16) : error expression expected\n");
    QTest::newRow("open string") << QByteArray("local a = 1;\nlocal s = \"abcdefghijkl\nx\n")
                                 << QByteArray("case.nut line = (2) column = (24) : error newline in a constant\n");
    QTest::newRow("two statements") << QByteArray("local x = 1 local y = 2\n")
                                    << QByteArray("case.nut line = (1) column = (18) : error end of statement expected (; or lf)\n");
    QTest::newRow("missing paren") << QByteArray("print(1;\n")
                                   << QByteArray("case.nut line = (1) column = (9) : error expected ')'\n");
    QTest::newRow("missing name") << QByteArray("local = 3;\n")
                                  << QByteArray("case.nut line = (1) column = (8) : error expected 'IDENTIFIER'\n");
    QTest::newRow("break outside") << QByteArray("break;\n")
                                   << QByteArray("case.nut line = (1) column = (6) : error 'break' has to be in a loop block\n");
    QTest::newRow("continue in switch") << QByteArray("switch (1) { case 1: continue; }\n")
                                        << QByteArray("case.nut line = (1) column = (30) : error 'continue' has to be in a loop block\n");
    QTest::newRow("defaults and varargs")
        << QByteArray("function f(a = 1, ...) {}\n")
        << QByteArray("case.nut line = (1) column = (22) : error function with default parameters cannot have variable number of parameters\n");
    QTest::newRow("open comment") << QByteArray("local a;\n/* never closed\n")
                                  << QByteArray("case.nut line = (3) column = (1) : error missing \"*/\" in comment\n");
    QTest::newRow("assign to call") << QByteArray("f() = 1;\n")
                                    << QByteArray("case.nut line = (1) column = (6) : error can't assign expression\n");
    QTest::newRow("long char") << QByteArray("local c = 'ab';\n")
                               << QByteArray("case.nut line = (1) column = (15) : error constant too long\n");
    QTest::newRow("bad escape") << QByteArray("local s = \"\\q\";\n")
                                << QByteArray("case.nut line = (1) column = (13) : error unrecognised escaper char\n");
    QTest::newRow("bad hex escape") << QByteArray("local s = \"\\xg\";\n")
                                    << QByteArray("case.nut line = (1) column = (14) : error hexadecimal number expected\n");
    QTest::newRow("bad exponent") << QByteArray("local f = 1e;\n")
                                  << QByteArray("case.nut line = (1) column = (13) : error exponent expected\n");
    QTest::newRow("class name") << QByteArray("class 5 {}\n")
                                << QByteArray("case.nut line = (1) column = (8) : error invalid class name\n");
    QTest::newRow("const not scalar") << QByteArray("const C = [1];\n")
                                      << QByteArray("case.nut line = (1) column = (12) : error scalar expected : integer,float or string\n");
    QTest::newRow("enum not scalar") << QByteArray("enum E { A = {} }\n")
                                     << QByteArray("case.nut line = (1) column = (15) : error scalar expected : integer,float or string\n");
    QTest::newRow("semicolon in table") << QByteArray("local t = { a = 1; b = 2 };\n")
                                        << QByteArray("case.nut line = (1) column = (19) : error expected '}'\n");
    QTest::newRow("no shift-assign") << QByteArray("local a = 1;\na <<= 2;\n")
                                     << QByteArray("case.nut line = (2) column = (6) : error expression expected\n");
    QTest::newRow("unclosed block at end") << QByteArray("function f() {\n")
                                           << QByteArray("case.nut line = (2) column = (1) : error expected '}'\n");
    QTest::newRow("nesting too deep") << QByteArray("local x = " + QByteArray(400, '(') + "1" + QByteArray(400, ')') + ";\n")
                                      << QByteArray();
}

void CompileErrorTest::report()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, line);
    ScriptRun run = runScript(source.toStdString(), "case.nut");
    QVERIFY(!run.ok);
    QCOMPARE(QByteArray::fromStdString(run.out), QByteArray());
    if (line.isEmpty()) {
        QVERIFY(QByteArray::fromStdString(run.err).contains(" : error nesting too deep\n"));
    } else {
        QCOMPARE(QByteArray::fromStdString(run.err), line);
    }
}

QTEST_GUILESS_MAIN(CompileErrorTest)
#include "test_compile_errors.moc"
