// sqrun as a program: print to standard output, errors to standard error,
// "Error [reason]" on standard output when the script cannot be loaded, exit
// status 1 after an uncaught error or a failed load, else the integer the
// script returns (modulo 256) or 0.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The bytes of a string literal, zero bytes included.
template <size_t N> QByteArray bytes(const char (&text)[N]) { return QByteArray(text, int(N - 1)); }

// The AddressSanitizer build warns once about stack switching; that line is
// not sqrun's output.
QByteArray withoutSanitizerNotes(const QByteArray& err)
{
    // Splits on newlines, drops the sanitizer lines, rejoins with a newline after each line and
    // chops the last one, so "x\n" splits into "x" and "" and comes back as "x\n".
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
    void loadError_data();
    void loadError();
    void stackOverflowReport();
};

void SqrunTest::run_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errStart");
    // print adds no separator: a and 3 come out as a3.
    QTest::newRow("prints") << QByteArray("print(\"a\"); print(1 + 2);") << QStringList() << 0 << QByteArray("a3")
                            << QByteArray();
    // Arguments after the script path reach it in vargv, with "y z" as one argument.
    QTest::newRow("arguments as vargv") << QByteArray("foreach (a in vargv) print(a + \";\");")
                                        << QStringList{"x", "y z"} << 0 << QByteArray("x;y z;") << QByteArray();
    QTest::newRow("top-level return of an integer") << QByteArray("return 3;") << QStringList() << 3 << QByteArray()
                                                    << QByteArray();
    // 300 modulo 256 is 44; -1 becomes 255.
    QTest::newRow("returned integer modulo 256") << QByteArray("return 300;") << QStringList() << 44
                                                 << QByteArray() << QByteArray();
    QTest::newRow("returned -1") << QByteArray("return -1;") << QStringList() << 255 << QByteArray() << QByteArray();
    // A string return gives status 0, even when it looks like a number.
    QTest::newRow("returned non-integer") << QByteArray("print(\"x\"); return \"3\";") << QStringList() << 0
                                          << QByteArray("x") << QByteArray();
    // error() writes to standard error without stopping the script, so o still prints and the
    // status is 0.
    QTest::newRow("error() to stderr") << QByteArray("error(\"e\"); print(\"o\");") << QStringList() << 0
                                       << QByteArray("o") << QByteArray("e");
    // Output from before the throw is kept, and the report on standard error begins with a
    // newline.
    QTest::newRow("uncaught error") << QByteArray("print(\"before\");\nthrow \"boom\";") << QStringList() << 1
                                    << QByteArray("before") << QByteArray("\nAN ERROR HAS OCCURED [boom]\n");
    QTest::newRow("caught error") << QByteArray("try { throw 1; } catch (e) { print(\"c\"); }") << QStringList()
                                  << 0 << QByteArray("c") << QByteArray();
    // The reason goes to standard output and the positioned line to standard error; column 11 is
    // the semicolon.
    QTest::newRow("compile error") << QByteArray("local x = ;") << QStringList() << 1
                                   << QByteArray("Error [expression expected]\n")
                                   << QByteArray(" line = (1) column = (11) : error expression expected\n");
    QTest::newRow("zero byte ends the source") << bytes("print(\"a\");\x00$$$") << QStringList() << 0
                                               << QByteArray("a") << QByteArray();
    QTest::newRow("AppleDouble file") << bytes("\x00\x05\x16\x07\x00\x02") << QStringList() << 0
                                      << QByteArray() << QByteArray();
}

void SqrunTest::run()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errStart);
    // Every row reuses one scratch file; opening it WriteOnly replaces the previous row's bytes.
    QString path = QString(SCRATCH_DIR) + "/sqrun_case.nut";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    QProcess p;
    p.start(SQRUN_PATH, QStringList{path} + args);
    QVERIFY(p.waitForFinished(10000));
    // A crash shows up here as an abnormal exit rather than as a status.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    QCOMPARE(p.readAllStandardOutput(), out);
    QByteArray err = withoutSanitizerNotes(p.readAllStandardError());
    // errStart only has to appear somewhere in the error output, not at its start.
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
    // The wait is longer than in the other tests because the recursion runs until the stack is
    // exhausted.
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("start"));
    // Because the report begins with a newline, lines[0] is empty.
    QList<QByteArray> lines = withoutSanitizerNotes(p.readAllStandardError()).split('\n');
    QVERIFY(lines.size() > 26);
    QCOMPARE(lines[1], QByteArray("AN ERROR HAS OCCURED [stack overflow]"));
    QCOMPARE(lines[3], QByteArray("CALLSTACK"));
    // The top frame is f at its recursive call on the script's second line.
    QCOMPARE(lines[4], QByteArray("*FUNCTION [f()] ") + path.toUtf8() + " line [2]");
    // Entries at indices 4 to 13 come before the marker at index 14, and main's frame at index 24
    // points at f(0) on the fifth script line.
    QVERIFY2(QRegularExpression("^\\.\\.\\. \\d+ frames left out \\.\\.\\.$").match(QString(lines[14])).hasMatch(),
             lines[14].constData());
    QCOMPARE(lines[24], QByteArray("*FUNCTION [main()] ") + path.toUtf8() + " line [5]");
    QCOMPARE(lines[26], QByteArray("LOCALS"));
}

// A file that cannot be loaded: the reason on standard output, nothing on
// standard error, exit status 1. FILE in the output stands for the path.
void SqrunTest::loadError_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("missing file") << "" << QByteArray() << 1 << QByteArray("Error [cannot open the file]\n");
    QTest::newRow("folder") << "folder.nut" << QByteArray() << 1 << QByteArray("Error [cannot open the file]\n");
    QTest::newRow("empty file") << "empty.nut" << QByteArray() << 0 << QByteArray();
    QTest::newRow("broken byte-order mark") << "bom00.nut" << bytes("\xEF\xBB\x00print(1)") << 1
                                            << QByteArray("Error [Unrecognozed ecoding]\n");
    QTest::newRow("only two bytes of a byte-order mark") << "bom2.nut" << QByteArray("\xEF\xBB") << 1
                                                         << QByteArray("Error [io error]\n");
    QTest::newRow("another engine's compiled form")
        << "foreign.cnut" << bytes("\xFA\xFA" "RIQS\x01\x00\x00\x00") << 1
        << QByteArray("Error ['FILE' holds compiled code of another engine; only source or this engine's compiled form "
                      "can be loaded]\n");
    QTest::newRow("our compiled form cut after its marker") << "cut.cnut" << QByteArray("\xFBSQC\x01") << 1
                                                            << QByteArray("Error [invalid or corrupted closure stream in 'FILE']\n");
    QTest::newRow("our compiled form with a damaged length")
        << "damaged.cnut" << QByteArray("\xFBSQC\x01\xFF\xFF\xFF\x7Fmain") << 1
        << QByteArray("Error [invalid or corrupted closure stream in 'FILE']\n");
}

void SqrunTest::loadError()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    // With an empty name this path lies inside a folder that is never created.
    QString path = QString(SCRATCH_DIR) + "/nonexistent/script.nut";
    if (name == "folder.nut") {
        path = QString(SCRATCH_DIR) + "/folder.nut";
        // mkpath makes a directory at the .nut path, so sqrun is handed a folder.
        QVERIFY(QDir().mkpath(path));
    } else if (!name.isEmpty()) {
        path = QString(SCRATCH_DIR) + "/" + name;
        // The QFile closes when this block ends, so its bytes are written before sqrun starts.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QProcess p;
    p.start(SQRUN_PATH, QStringList{path});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    // FILE in the expected text becomes the actual path.
    QCOMPARE(p.readAllStandardOutput(), QByteArray(out).replace("FILE", path.toUtf8()));
    // Load errors go to standard output only.
    QCOMPARE(withoutSanitizerNotes(p.readAllStandardError()), QByteArray());
}

QTEST_GUILESS_MAIN(SqrunTest)
#include "test_sqrun.moc"
