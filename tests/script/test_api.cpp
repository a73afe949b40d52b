// The embedding API as the script host drives it: natives published in the
// root table, a script file run with sqstd_dofile, script functions called
// with a userpointer and integers, errors reported through the error
// function one line per call.
#include "sqstdio.h"
#include "squirrel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <cstdarg>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Set only in AddressSanitizer builds; it lowers the suspended-thread count and enables the
// stack-mark test.
#define TEST_ASAN 1
#endif

namespace {

// The bytes of a string literal, zero bytes included.
template <size_t N> QByteArray bytes(const char (&text)[N]) { return QByteArray(text, int(N - 1)); }

// What the natives and the print functions saw.
struct Record {
    std::string out;
    std::vector<std::string> errLines;  // one entry per error function call
    // One entry per probe call in each of tops, types and ints.
    std::vector<SQInteger> tops;
    std::vector<std::vector<SQObjectType>> types;
    std::vector<std::vector<SQInteger>> ints;
    // The last userpointer that probe found at index 2.
    void* pointer = nullptr;
    // cancel check: how often it was asked, and when it answers yes
    int checks = 0;
    // -1 means the count never triggers a cancel.
    int cancelAtCheck = -1;
    bool cancelFlag = false;
    // Stays -1 until cancel_now, then counts the note_pass calls after it.
    long long passesAfterCancel = -1;  // set by the script through note_pass
};

// Output longer than the buffer is cut to 2047 characters by vsnprintf.
std::string vformat(const SQChar* format, va_list ap)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, ap);
    return buf;
}

void printOut(HSQUIRRELVM v, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    static_cast<Record*>(sq_getforeignptr(v))->out += vformat(format, ap);
    va_end(ap);
}

void printErr(HSQUIRRELVM v, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Each call of the error function becomes one entry, which makes the report's lines countable.
    static_cast<Record*>(sq_getforeignptr(v))->errLines.push_back(vformat(format, ap));
    va_end(ap);
}

Record* rec(HSQUIRRELVM v) { return static_cast<Record*>(sq_getforeignptr(v)); }

// Records the stack it was called with: top, the types at 2..top, and the
// integers among them.
SQInteger probe(HSQUIRRELVM v)
{
    // Index 1 holds this, so a native's arguments start at 2, and top counts this as well.
    SQInteger top = sq_gettop(v);
    rec(v)->tops.push_back(top);
    std::vector<SQObjectType> types;
    std::vector<SQInteger> ints;
    for (SQInteger i = 2; i <= top; ++i) {
        types.push_back(sq_gettype(v, i));
        SQInteger n = 0;
        // sq_getinteger is asked only of integers, so a float argument adds nothing to ints.
        if (sq_gettype(v, i) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, i, &n))) ints.push_back(n);
    }
    rec(v)->types.push_back(types);
    rec(v)->ints.push_back(ints);
    SQUserPointer p = nullptr;
    // pointer changes only when index 2 really is a userpointer.
    if (SQ_SUCCEEDED(sq_getuserpointer(v, 2, &p))) rec(v)->pointer = p;
    // Returning 0 pushes no result, so the script sees null.
    return 0;
}

// Checks its arguments the way the host's natives do.
SQInteger checked(HSQUIRRELVM v)
{
    // Top includes this, so 4 means three arguments. The count is checked first, then the integer
    // types, then d. That order makes checked(5, 1.0, 2) report a type error, not a bad d.
    if (sq_gettop(v) < 4) return sq_throwerror(v, "argument number error");
    if (sq_gettype(v, 3) != OT_INTEGER || sq_gettype(v, 4) != OT_INTEGER)
        return sq_throwerror(v, "argument type error");
    SQUserPointer p;
    if (SQ_FAILED(sq_getuserpointer(v, 2, &p))) return sq_throwerror(v, "1st argument must be d (userpointer)");
    SQInteger a, b;
    sq_getinteger(v, 3, &a);
    sq_getinteger(v, 4, &b);
    // Returning 1 hands back the sum that was pushed last.
    sq_pushinteger(v, a + b);
    return 1;
}

// Fails with no error text; nativeErrorWithoutText expects a report even so.
SQInteger failsQuietly(HSQUIRRELVM) { return SQ_ERROR; }

SQBool cancelCheck(HSQUIRRELVM v, SQUserPointer user)
{
    Record* r = static_cast<Record*>(user);
    (void)v;
    ++r->checks;
    // Every call counts. With cancelAtCheck 3, the first two calls answer no and the third yes;
    // once the flag is set every call answers yes.
    return r->cancelFlag || (r->cancelAtCheck >= 0 && r->checks >= r->cancelAtCheck) ? SQTrue : SQFalse;
}

// The host's Cancel button: sets the flag the check reads.
SQInteger cancelNow(HSQUIRRELVM v)
{
    rec(v)->cancelFlag = true;
    rec(v)->passesAfterCancel = 0;
    return 0;
}

// Counts loop passes made after cancel_now().
SQInteger notePass(HSQUIRRELVM v)
{
    if (rec(v)->passesAfterCancel >= 0) ++rec(v)->passesAfterCancel;
    return 0;
}

std::string lastError(HSQUIRRELVM v)
{
    // sq_getlasterror pushes the error; the pop at the end leaves the stack as it was.
    sq_getlasterror(v);
    const SQChar* s = "";
    std::string text = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "(not a string)";
    sq_pop(v, 1);
    return text;
}

// One machine per test. The root table stays pushed from construction to destruction, and the
// machine keeps the address of record as its foreign pointer and as the cancel check's data.
struct Machine {
    HSQUIRRELVM v;
    Record record;
    Machine()
    {
        v = sq_open(1024);
        sq_setforeignptr(v, &record);
        sq_setprintfunc(v, printOut, printErr);
        // This root table stays on the stack for the Machine's lifetime; the error handlers and
        // the I/O library are registered into it.
        sq_pushroottable(v);
        sqstd_seterrorhandlers(v);
        sqstd_register_iolib(v);
        publish("probe", probe);
        publish("checked", checked);
        publish("fails_quietly", failsQuietly);
        publish("cancel_now", cancelNow);
        publish("note_pass", notePass);
        sq_setcancelcheck(v, cancelCheck, &record);
    }
    ~Machine()
    {
        // Pops the root table pushed in the constructor before closing.
        sq_pop(v, 1);
        sq_close(v);
    }
    void publish(const char* name, SQFUNCTION fn)
    {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_newclosure(v, fn, 0);
        // Index -3 is the root table under the name and the closure; the final pop leaves the
        // stack as it was.
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    // Compiles and runs source as the top level, with the root table as this.
    bool run(const std::string& source)
    {
        // A failed compile returns false without calling anything; a successful one leaves the
        // closure on top.
        if (SQ_FAILED(sq_compilebuffer(v, source.data(), (SQInteger)source.size(), "host.nut", SQTrue)))
            return false;
        sq_pushroottable(v);
        // raiseerror true sends uncaught errors through the standard handler into errLines.
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
        sq_pop(v, 1);
        return ok;
    }
    // Calls a root function as the host does: (this = root, d, integers...).
    SQRESULT callScript(const char* name, void* d, const std::vector<SQInteger>& ints)
    {
        // The saved top is restored on every path, so a missing function or a failed call leaves
        // nothing behind.
        SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        if (SQ_FAILED(sq_get(v, -2))) {
            sq_settop(v, top);
            // A function missing from the root table gives -1, distinct from SQ_ERROR, and reports
            // nothing.
            return -1;
        }
        sq_pushroottable(v);
        sq_pushuserpointer(v, d);
        for (SQInteger n : ints) sq_pushinteger(v, n);
        // The parameter count is this and d plus one per integer.
        SQRESULT r = sq_call(v, (SQInteger)ints.size() + 2, SQFalse, SQTrue);
        sq_settop(v, top);
        return r;
    }
};

}  // namespace

class ApiTest : public QObject {
    Q_OBJECT
private slots:
    void nativeSeesStack_data();
    void nativeSeesStack();
    void nativeErrors_data();
    void nativeErrors();
    void nativeResult();
    void missingFunction();
    void settopRestores();
    void errorReportLines();
    void stackOverflowReport_data();
    void stackOverflowReport();
    void errorCaughtByScriptIsNotReported();
    void nativeErrorWithoutText();
    void dofileRunsSource();
    void dofileCompileError();
    void dofileLoadFailure_data();
    void dofileLoadFailure();
    void compiledFormRoundTrip();
    void callWithoutRaiseDoesNotReport();
    void stackIndexesAndTypes();
    void fileStreams();
    void sourceEncodings_data();
    void sourceEncodings();
    void cancelStopsScript_data();
    void cancelStopsScript();
    void cancelSeenSoonAfterNative();
    void cancelledMachineRefusesCalls();
    void budgetIsSticky();
    void memoryLimit_data();
    void memoryLimit();
    void memoryLimitCaughtAndDropped();
    void memoryGivenBackWhenFreed();
    void manySuspendedThreads();
    void closedMachineLeavesNoStackMarks();
};

void ApiTest::nativeSeesStack_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("top");
    QTest::addColumn<QVector<int>>("types");
    QTest::addColumn<QVector<int>>("ints");
    QTest::newRow("d and two integers") << "probe(d, 16, 512)" << 4
                                        << QVector<int>{OT_USERPOINTER, OT_INTEGER, OT_INTEGER}
                                        << QVector<int>{16, 512};
    // The row expects the literal 0xFFFFFFFF to reach the native as -1, like the -1 before it.
    QTest::newRow("negative and wrapped") << "probe(d, -1, 0xFFFFFFFF)" << 4
                                          << QVector<int>{OT_USERPOINTER, OT_INTEGER, OT_INTEGER}
                                          << QVector<int>{-1, -1};
    QTest::newRow("float and string") << "probe(d, 1.5, \"x\")" << 4
                                      << QVector<int>{OT_USERPOINTER, OT_FLOAT, OT_STRING} << QVector<int>{};
    QTest::newRow("only d") << "probe(d)" << 2 << QVector<int>{OT_USERPOINTER} << QVector<int>{};
    // Top is 6: this plus five arguments, the first of them null.
    QTest::newRow("five pairs") << "probe(null, 1, 2, 3, 4)" << 6
                                << QVector<int>{OT_NULL, OT_INTEGER, OT_INTEGER, OT_INTEGER, OT_INTEGER}
                                << QVector<int>{1, 2, 3, 4};
}

void ApiTest::nativeSeesStack()
{
    QFETCH(QString, call);
    QFETCH(int, top);
    QFETCH(QVector<int>, types);
    QFETCH(QVector<int>, ints);
    Machine m;
    // go receives 1 and 2 from callScript, but probe's arguments come from the row's call text.
    QVERIFY(m.run("function go(d, a, b) { " + call.toStdString() + "; }"));
    int token = 0;
    QCOMPARE(m.callScript("go", &token, {1, 2}), SQ_OK);
    QCOMPARE(m.record.tops.size(), size_t(1));
    QCOMPARE(int(m.record.tops[0]), top);
    QVector<int> seen;
    for (SQObjectType t : m.record.types[0]) seen << int(t);
    QCOMPARE(seen, types);
    QVector<int> seenInts;
    for (SQInteger n : m.record.ints[0]) seenInts << int(n);
    QCOMPARE(seenInts, ints);
    // The pointer is compared only when d was passed first.
    if (types[0] == OT_USERPOINTER) QCOMPARE(m.record.pointer, static_cast<void*>(&token));
}

void ApiTest::nativeErrors_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("message");
    QTest::newRow("too few") << "checked(d, 1)" << "argument number error";
    QTest::newRow("float") << "checked(d, 1, 2.0)" << "argument type error";
    QTest::newRow("type before d") << "checked(5, 1.0, 2)" << "argument type error";
    QTest::newRow("bad d") << "checked(5, 1, 2)" << "1st argument must be d (userpointer)";
}

void ApiTest::nativeErrors()
{
    QFETCH(QString, call);
    QFETCH(QString, message);
    Machine m;
    QVERIFY(m.run("function go(d) { " + call.toStdString() + "; }"));
    int token = 0;
    SQInteger top = sq_gettop(m.v);
    QCOMPARE(m.callScript("go", &token, {}), SQ_ERROR);
    // A failed call still leaves the stack height as it found it.
    QCOMPARE(sq_gettop(m.v), top);
    QVERIFY(!m.record.errLines.empty());
    QCOMPARE(QString::fromStdString(m.record.errLines[0]), "\nAN ERROR HAS OCCURED [" + message + "]\n");
    // The script can catch the same error.
    m.record.errLines.clear();
    // Inside try the same error goes to catch; the message prints and the error function stays
    // silent.
    QVERIFY(m.run("function go2(d) { try { " + call.toStdString() + "; } catch (e) { print(e); } }"));
    QCOMPARE(m.callScript("go2", &token, {}), SQ_OK);
    QCOMPARE(QString::fromStdString(m.record.out), message);
    QVERIFY(m.record.errLines.empty());
}

void ApiTest::nativeResult()
{
    Machine m;
    QVERIFY(m.run("function go(d, a, b) { print(checked(d, a, b)); }"));
    int token = 0;
    QCOMPARE(m.callScript("go", &token, {40, 2}), SQ_OK);
    QCOMPARE(QString::fromStdString(m.record.out), QString("42"));
}

void ApiTest::missingFunction()
{
    Machine m;
    SQInteger top = sq_gettop(m.v);
    QCOMPARE(m.callScript("save_dump", nullptr, {512, 1}), -1);
    QCOMPARE(sq_gettop(m.v), top);
    QVERIFY(m.record.errLines.empty());
}

void ApiTest::settopRestores()
{
    Machine m;
    SQInteger top = sq_gettop(m.v);
    sq_pushinteger(m.v, 1);
    sq_pushstring(m.v, "two", -1);
    sq_pushnull(m.v);
    QCOMPARE(sq_gettop(m.v), top + 3);
    QCOMPARE(sq_gettype(m.v, -2), OT_STRING);
    QCOMPARE(sq_gettype(m.v, top + 1), OT_INTEGER);
    // Raising the top from top+3 to top+5 pads with two nulls.
    sq_settop(m.v, top + 5);
    QCOMPARE(sq_gettype(m.v, -1), OT_NULL);
    sq_settop(m.v, top);
    QCOMPARE(sq_gettop(m.v), top);
    // Back at the saved top, the root table pushed by Machine is on top again.
    QCOMPARE(sq_gettype(m.v, -1), OT_TABLE);
}

void ApiTest::errorReportLines()
{
    Machine m;
    QVERIFY(m.run("function inner(d, n) {\n  local k = n * 2;\n  throw \"bad \" + k;\n}\n"
                  "function outer(d, a, b) {\n  inner(d, a);\n}\n"));
    int token = 0;
    QCOMPARE(m.callScript("outer", &token, {3, 4}), SQ_ERROR);
    std::vector<std::string> expected = {
        "\nAN ERROR HAS OCCURED [bad 6]\n",
        "\nCALLSTACK\n",
        "*FUNCTION [inner()] host.nut line [3]\n",
        "*FUNCTION [outer()] host.nut line [6]\n",
        "\nLOCALS\n",
        "[k] 6\n",
        "[n] 3\n",
        "[d] USERPOINTER\n",
        "[this] TABLE\n",
        "[b] 4\n",
        "[a] 3\n",
        "[d] USERPOINTER\n",
        "[this] TABLE\n",
    };
    QCOMPARE(m.record.errLines, expected);
}

// A stack overflow is reported like any error, with the call stack cut to
// its innermost and outermost frames. Frame counts depend on the build, so
// the lines are checked by their shape.
void ApiTest::stackOverflowReport_data()
{
    QTest::addColumn<QString>("handler");
    QTest::newRow("standard handler") << QString();
    QTest::newRow("script handler") << QString("seterrorhandler(function(e) { ::print(\"handled \" + e); });\n");
}

void ApiTest::stackOverflowReport()
{
    QFETCH(QString, handler);
    Machine m;
    QVERIFY(m.run(handler.toStdString() + "function dive(d, n) {\n  return dive(d, n + 1) + 1;\n}\n"
                  "function start(d) {\n  local r = dive(d, 0);\n  return r;\n}\n"));
    int token = 0;
    QCOMPARE(m.callScript("start", &token, {}), SQ_ERROR);
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("stack overflow"));
    if (!handler.isEmpty()) {
        // A script error handler takes the place of the standard report, so nothing reaches
        // errLines.
        QCOMPARE(QString::fromStdString(m.record.out), QString("handled stack overflow"));
        QVERIFY(m.record.errLines.empty());
        return;
    }
    const auto& lines = m.record.errLines;
    // 2 header lines, then 21 call stack lines (10 dive frames, the cut line, 9 more dive frames
    // and start), then the LOCALS header and 30 lines: 3 per frame for 10 frames.
    QVERIFY2(lines.size() == 2 + 21 + 1 + 30, qPrintable(QString::number(lines.size())));
    QCOMPARE(lines[0], std::string("\nAN ERROR HAS OCCURED [stack overflow]\n"));
    QCOMPARE(lines[1], std::string("\nCALLSTACK\n"));
    for (int i = 2; i < 12; ++i) QCOMPARE(lines[i], std::string("*FUNCTION [dive()] host.nut line [2]\n"));
    QRegularExpression cut("^\\.\\.\\. (\\d+) frames left out \\.\\.\\.\n$");
    QRegularExpressionMatch left = cut.match(QString::fromStdString(lines[12]));
    QVERIFY2(left.hasMatch(), lines[12].c_str());
    for (int i = 13; i < 22; ++i) QCOMPARE(lines[i], std::string("*FUNCTION [dive()] host.nut line [2]\n"));
    QCOMPARE(lines[22], std::string("*FUNCTION [start()] host.nut line [5]\n"));
    QCOMPARE(lines[23], std::string("\nLOCALS\n"));
    // Locals of the ten innermost frames; the innermost n counts the frames.
    QRegularExpression nLine("^\\[n\\] (\\d+)\n$");
    QRegularExpressionMatch innermost = nLine.match(QString::fromStdString(lines[24]));
    QVERIFY2(innermost.hasMatch(), lines[24].c_str());
    // n starts at 0, so the innermost n plus one is the number of dive frames: an n of 1500 means
    // 1501 frames.
    long diveFrames = innermost.captured(1).toLong() + 1;
    // All frames, dive ones plus start, less the 20 shown. With 1501 dive frames that is 1502 − 20
    // = 1482 left out.
    QCOMPARE(left.captured(1).toLong(), diveFrames + 1 - 20);
    QVERIFY(diveFrames > 1000);
    for (int i = 0; i < 10; ++i) {
        // Each frame outward holds an n one lower than the frame inside it.
        QCOMPARE(lines[24 + 3 * i], "[n] " + std::to_string(diveFrames - 1 - i) + "\n");
        QCOMPARE(lines[25 + 3 * i], std::string("[d] USERPOINTER\n"));
        QCOMPARE(lines[26 + 3 * i], std::string("[this] TABLE\n"));
    }
    // The machine is usable afterwards.
    QVERIFY(m.run("print(\"after\");"));
    QCOMPARE(QString::fromStdString(m.record.out), QString("after"));
}

void ApiTest::errorCaughtByScriptIsNotReported()
{
    Machine m;
    QVERIFY(m.run("try { throw 5; } catch (e) { print(\"caught \" + e); }"));
    QCOMPARE(QString::fromStdString(m.record.out), QString("caught 5"));
    QVERIFY(m.record.errLines.empty());
}

void ApiTest::nativeErrorWithoutText()
{
    Machine m;
    // run returns false, yet a native that fails without text still produces a report.
    QVERIFY(!m.run("fails_quietly();"));
    QVERIFY(!m.record.errLines.empty());
}

static std::string writeScratch(const char* name, const QByteArray& bytes)
{
    std::string path = std::string(SCRATCH_DIR) + "/" + name;
    QFile f(QString::fromStdString(path));
    // An empty path tells the caller the scratch file could not be written.
    if (!f.open(QIODevice::WriteOnly)) return std::string();
    f.write(bytes);
    return path;
}

void ApiTest::dofileRunsSource()
{
    Machine m;
    std::string path = writeScratch("dofile_ok.nut", "function cpu_dump(d, a, b) { print(a + b); }\nprint(\"top\");\n");
    QVERIFY(!path.empty());
    // retval false, printerror true. The file's top level prints "top" and defines cpu_dump, which
    // then prints 1 + 2, giving "top3".
    QCOMPARE(sqstd_dofile(m.v, path.c_str(), SQFalse, SQTrue), SQ_OK);
    QCOMPARE(m.callScript("cpu_dump", nullptr, {1, 2}), SQ_OK);
    QCOMPARE(QString::fromStdString(m.record.out), QString("top3"));
}

void ApiTest::dofileCompileError()
{
    Machine m;
    std::string path = writeScratch("dofile_bad.nut", "local a = 1;\nlocal b = \"open string;\n");
    SQInteger top = sq_gettop(m.v);
    QCOMPARE(sqstd_dofile(m.v, path.c_str(), SQFalse, SQTrue), SQ_ERROR);
    QCOMPARE(sq_gettop(m.v), top);
    QCOMPARE(m.record.errLines.size(), size_t(1));
    QCOMPARE(QString::fromStdString(m.record.errLines[0]),
             QString::fromStdString(path) + " line = (2) column = (24) : error newline in a constant\n");
}

// Every file that cannot be loaded leaves its reason as the last error, so
// that the host can log it. FILE in the reason stands for the file's path.
void ApiTest::dofileLoadFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "" << QByteArray() << "cannot open the file";
    QTest::newRow("folder") << "folder.nut" << QByteArray() << "cannot open the file";
    QTest::newRow("broken byte-order mark") << "bom00.nut" << bytes("\xEF\xBB\x00print(1)")
                                            << "Unrecognozed ecoding";
    QTest::newRow("only two bytes of a byte-order mark") << "bom2.nut" << QByteArray("\xEF\xBB") << "io error";
    QTest::newRow("another engine's compiled form")
        << "foreign.cnut" << bytes("\xFA\xFA" "RIQS")
        << "'FILE' holds compiled code of another engine; only source or this engine's compiled form can be loaded";
    QTest::newRow("our compiled form cut after its marker")
        << "cut.cnut" << QByteArray("\xFBSQC\x01") << "invalid or corrupted closure stream in 'FILE'";
    QTest::newRow("our compiled form with a damaged length")
        << "damaged.cnut" << QByteArray("\xFBSQC\x01\xFF\xFF\xFF\x7Fmain") << "invalid or corrupted closure stream in 'FILE'";
    QTest::newRow("compile error") << "syntax.nut" << QByteArray("local a = 1;\nlocal b = \"open string;\n")
                                   << "newline in a constant";
    QTest::newRow("zero byte inside a string") << "nul.nut" << bytes("print(\"a\x00" "b\");")
                                               << "unfinished string";
}

void ApiTest::dofileLoadFailure()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // An empty name keeps this path in a folder that does not exist.
    std::string path = std::string(SCRATCH_DIR) + "/nonexistent/n64.nut";
    if (name == "folder.nut") {
        path = std::string(SCRATCH_DIR) + "/folder.nut";
        QVERIFY(QDir().mkpath(QString::fromStdString(path)));
    } else if (!name.isEmpty()) {
        path = writeScratch(name.toUtf8().constData(), bytes);
    }
    Machine m;
    SQInteger top = sq_gettop(m.v);
    // printerror false: the reason stays only in the last error, and errLines must stay empty.
    QCOMPARE(sqstd_dofile(m.v, path.c_str(), SQFalse, SQFalse), SQ_ERROR);
    QCOMPARE(sq_gettop(m.v), top);
    // Each FILE in the expected reason is replaced by the path actually used.
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString(reason).replace("FILE", QString::fromStdString(path)));
    QVERIFY(m.record.errLines.empty());
}

void ApiTest::compiledFormRoundTrip()
{
    Machine m;
    std::string out = std::string(SCRATCH_DIR) + "/compiled.cnut";
    // Compiles a function to a closure in the script, writes it to a file, and loads that file
    // back with sqstd_dofile, which defines twice in the root table.
    std::string src = "local f = compilestring(\"function twice(x) { return x * 2; }\");\n"
                      "writeclosuretofile(\"" + out + "\", f);\n";
    QVERIFY(m.run(src));
    QCOMPARE(sqstd_dofile(m.v, out.c_str(), SQFalse, SQTrue), SQ_OK);
    QVERIFY(m.run("print(twice(21));"));
    QCOMPARE(QString::fromStdString(m.record.out), QString("42"));
}

void ApiTest::callWithoutRaiseDoesNotReport()
{
    Machine m;
    QVERIFY(m.run("function boom() { throw \"x\"; }"));
    SQInteger top = sq_gettop(m.v);
    sq_pushroottable(m.v);
    sq_pushstring(m.v, "boom", -1);
    QCOMPARE(sq_get(m.v, -2), SQ_OK);
    sq_pushroottable(m.v);
    // raiseerror false: the call fails but the error handler is never called.
    QCOMPARE(sq_call(m.v, 1, SQFalse, SQFalse), SQ_ERROR);
    sq_settop(m.v, top);
    QVERIFY(m.record.errLines.empty());
}

void ApiTest::stackIndexesAndTypes()
{
    Machine m;
    SQInteger top = sq_gettop(m.v);
    sq_pushinteger(m.v, 7);
    sq_pushfloat(m.v, 2.5f);
    sq_pushbool(m.v, SQTrue);
    SQInteger i = 0;
    // Negative indexes count from the top: -3 is the 7 pushed first.
    QCOMPARE(sq_getinteger(m.v, -3, &i), SQ_OK);
    QCOMPARE(i, 7);
    SQFloat f = 0;
    QCOMPARE(sq_getfloat(m.v, -2, &f), SQ_OK);
    QCOMPARE(f, 2.5f);
    SQUserPointer p;
    // A bool is not a userpointer, so the read fails.
    QCOMPARE(sq_getuserpointer(m.v, -1, &p), SQ_ERROR);
    // An index far above the top reads as null instead of failing.
    QCOMPARE(sq_gettype(m.v, 100), OT_NULL);
    sq_settop(m.v, top);
}

void ApiTest::fileStreams()
{
    Machine m;
    std::string path = std::string(SCRATCH_DIR) + "/stream.bin";
    std::string src = "local f = file(\"" + path + "\", \"wb+\");\n"
                      "f.writen(0x12345678, 'i'); f.writen(-2, 'c'); f.writen(0xBEEF, 'w'); f.writen(1.5, 'f');\n"
                      "print(f.len() + \" \" + f.tell() + \" \");\n"
                      "print(f.eos() + \" \");\n"
                      "f.seek(0);\n"
                      "print(f.eos() + \" \");\n"
                      "print(format(\"%x \", f.readn('i')) + f.readn('c') + \" \" + f.readn('w') + \" \" + f.readn('f'));\n"
                      "print(\" \" + f.eos());\n"
                      "try { f.readn('b'); } catch (e) { print(\" \" + e); }\n"
                      "try { f.readn('q'); } catch (e) { print(\" \" + e); }\n"
                      "f.seek(-1, 'e'); print(\" \" + f.tell());\n"
                      "f.close();\n"
                      "f.close();\n"
                      "try { f.tell(); } catch (e) { print(\" \" + e); }\n";
    QVERIFY(m.run(src));
    // 4 + 1 + 2 + 4 bytes make a length and position of 11. Reading past the end gives "io error",
    // the unknown letter 'q' gives "invalid format", and seek(-1, 'e') lands at 10. A second close
    // passes, but tell after it throws "the stream is invalid".
    QCOMPARE(QString::fromStdString(m.record.out),
             QString("11 11 1 (null : 0x(nil)) 12345678 -2 48879 1.5 1 io error invalid format 10 the stream is invalid"));
    QFile written(QString::fromStdString(path));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // 78 56 34 12: the int32, little-endian; FE: int8 -2; EF BE: uint16; 00 00 C0 3F: float 1.5
    QCOMPARE(written.readAll(), QByteArray("\x78\x56\x34\x12\xFE\xEF\xBE\x00\x00\xC0\x3F", 11));
}

void ApiTest::sourceEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << QByteArray("print(\"ok\");") << int(SQ_OK) << "ok";
    // An empty file runs as an empty script.
    QTest::newRow("empty file") << QByteArray() << int(SQ_OK) << "";
    // EF BB BF: UTF-8 byte order mark, skipped; the string keeps its UTF-8 bytes
    QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBFprint(\"\xC3\xA9\");") << int(SQ_OK)
                               << QString::fromUtf8("\xC3\xA9");
    // FF FE: UTF-16 little-endian; p r i n t ( 1 ) one code unit each
    QTest::newRow("utf-16le bom") << QByteArray("\xFF\xFEp\0r\0i\0n\0t\0(\0" "1\0)\0", 18) << int(SQ_OK) << "1";
    // FE FF: UTF-16 big-endian
    QTest::newRow("utf-16be bom") << QByteArray("\xFE\xFF\0p\0r\0i\0n\0t\0(\0" "2\0)", 18) << int(SQ_OK) << "2";
    // A byte-order mark cut short fails the load and runs nothing.
    QTest::newRow("broken utf-8 bom") << QByteArray("\xEF\xBBx") << int(SQ_ERROR) << "";
}

void ApiTest::sourceEncodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QString, out);
    Machine m;
    std::string path = writeScratch("encoding.nut", bytes);
    QCOMPARE(int(sqstd_dofile(m.v, path.c_str(), SQFalse, SQTrue)), result);
    QCOMPARE(QString::fromStdString(m.record.out), out);
}

void ApiTest::cancelStopsScript_data()
{
    QTest::addColumn<QString>("source");
    // With 3, the third asking of the check answers yes and every earlier one answers no.
    QTest::addColumn<int>("cancelAtCheck");  // -1: the script calls cancel_now()
    QTest::addColumn<QString>("out");
    QTest::newRow("while true") << "print(\"a\"); while (true) {}" << 3 << "a";
    QTest::newRow("for ever") << "for (;;) {}" << 3 << "";
    QTest::newRow("while continue") << "while (true) { continue; }" << 3 << "";
    QTest::newRow("for continue") << "for (local i = 0; ; i++) { if (i >= 0) continue; }" << 3 << "";
    QTest::newRow("do continue") << "do { continue; } while (true);" << 3 << "";
    QTest::newRow("foreach continue")
        << "local a = [1, 2]; foreach (x in a) { a.append(x); continue; }" << 3 << "";
    QTest::newRow("do while") << "local i = 0; do { i++; } while (true);" << 3 << "";
    // A catch that ran would leave ::marker behind.
    QTest::newRow("catch everything") << "while (true) { try { while (true) {} } catch (e) { ::marker <- e; } }" << 3
                                      << "";
    QTest::newRow("catch then loop") << "try { for (;;) {} } catch (e) { ::marker <- e; for (;;) {} }" << 3 << "";
    QTest::newRow("native sets the flag")
        << "print(\"a\"); cancel_now(); try { print(\"b\"); } catch (e) {} while (true) {}" << -1 << "ab";
    QTest::newRow("generator") << "function g() { while (true) {} yield 1; } local x = g(); resume x; print(\"after\");"
                               << 3 << "";
    QTest::newRow("generator catching")
        << "function g() { try { while (true) {} } catch (e) { ::marker <- e; yield \"caught\"; } yield 2; }\n"
           "foreach (x in g()) print(x);"
        << 3 << "";
    QTest::newRow("thread") << "local t = newthread(function() { while (true) {} }); t.call(); print(\"after\");" << 3
                            << "";
    QTest::newRow("thread catching")
        << "local t = newthread(function() { try { while (true) {} } catch (e) { ::marker <- e; return 1; } });\n"
           "try { print(t.call()); } catch (e) { print(\"outer \" + e); }"
        << 3 << "";
    QTest::newRow("metamethod")
        << "class A { function _get(k) { while (true) {} } } try { A().x; } catch (e) { print(e); }" << 3 << "";
    QTest::newRow("sort comparator")
        << "try { [3, 1, 2].sort(function(a, b) { while (true) {} }); } catch (e) { print(e); }" << 3 << "";
    QTest::newRow("recursion")
        << "function f(n) { try { return f(n + 1) + 1; } catch (e) { ::marker <- e; return f(n); } } f(0);" << 3
                               << "";
    // Each sort of a million elements runs inside a native, so the cancel has to reach it there.
    QTest::newRow("long native sort") << "local a = array(1000000, 0); while (true) a.sort();" << 3 << "";
}

// The machine stops at the cancel whatever the script does to go on: the
// call fails with "cancelled", nothing is reported, and no catch runs.
void ApiTest::cancelStopsScript()
{
    QFETCH(QString, source);
    QFETCH(int, cancelAtCheck);
    QFETCH(QString, out);
    Machine m;
    m.record.cancelAtCheck = cancelAtCheck;
    // Whatever the script does, run fails with "cancelled" and nothing is reported.
    QVERIFY(!m.run(source.toStdString()));
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("cancelled"));
    QCOMPARE(QString::fromStdString(m.record.out), out);
    QVERIFY(m.record.errLines.empty());
    // The check is never asked again after it answers yes.
    if (cancelAtCheck > 0) QCOMPARE(m.record.checks, cancelAtCheck);
    sq_pushroottable(m.v);
    sq_pushstring(m.v, "marker", -1);
    // marker exists only if a catch block ran.
    QCOMPARE(sq_get(m.v, -2), SQ_ERROR);  // no catch block ran
    sq_pop(m.v, 1);
}

void ApiTest::cancelSeenSoonAfterNative()
{
    Machine m;
    // cancel_now fires on pass 100000; note_pass then counts the passes made until the check
    // notices.
    QVERIFY(!m.run("local n = 0; while (true) { n++; if (n == 100000) cancel_now(); note_pass(); }"));
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("cancelled"));
    // The loop body is a few steps; the check is asked every few thousand.
    QVERIFY2(m.record.passesAfterCancel >= 0 && m.record.passesAfterCancel < 5000,
             qPrintable(QString::number(m.record.passesAfterCancel)));
}

void ApiTest::cancelledMachineRefusesCalls()
{
    Machine m;
    QVERIFY(m.run("function f(d) { print(\"ran\"); }"));
    // Set after f is defined, so that definition runs unhindered.
    m.record.cancelAtCheck = 1;
    QVERIFY(!m.run("while (true) {}"));
    int checks = m.record.checks;
    int token = 0;
    QCOMPARE(m.callScript("f", &token, {}), SQ_ERROR);
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("cancelled"));
    std::string path = writeScratch("after_cancel.nut", "print(\"ran\");");
    QCOMPARE(sqstd_dofile(m.v, path.c_str(), SQFalse, SQTrue), SQ_ERROR);
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("cancelled"));
    QCOMPARE(QString::fromStdString(m.record.out), QString());
    QVERIFY(m.record.errLines.empty());
    // The refused call and dofile never reach the check.
    QCOMPARE(m.record.checks, checks);  // refused without running
}

// Once spent, the budget stays spent: a script that catches its error
// cannot run on, and later calls fail until a new budget is set.
void ApiTest::budgetIsSticky()
{
    Machine m;
    // Removing the cancel check leaves the budget as the only stop.
    sq_setcancelcheck(m.v, nullptr, nullptr);
    sq_setexecutionbudget(m.v, 10000);
    QVERIFY(!m.run("while (true) { try { while (true) {} } catch (e) { print(\"caught \"); } }"));
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("execution budget exceeded"));
    // Nothing prints, so the catch never ran.
    QCOMPARE(QString::fromStdString(m.record.out), QString());
    QVERIFY(!m.run("print(1);"));
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("execution budget exceeded"));
    sq_setexecutionbudget(m.v, 7);
    // Four passes fit within a new budget of 7, but the budget carries over to the next run, so a
    // second loop of four passes exceeds it.
    QVERIFY(m.run("for (local i = 0; i < 4; i++) {} print(\"ok\");"));
    QVERIFY(!m.run("for (local i = 0; i < 4; i++) {}"));
    QCOMPARE(QString::fromStdString(m.record.out), QString("ok"));
}

static long peakRssMiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
    return ru.ru_maxrss / 1024;
}

// 32 MiB.
constexpr size_t kTestLimit = 32u << 20;

void ApiTest::memoryLimit_data()
{
    // Each script grows one structure until it fails, then prints the error
    // and how far it got; the count must fit what the limit allows.
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("minBytesEach");  // the count may not be above limit / this
    QTest::addColumn<double>("maxBytesEach");  // nor below limit / this
    // (The catch drops the data first: printing needs memory too.)
    QTest::newRow("array append")
        << "local a = []; try { while (true) a.append(1); } catch (e) { local n = a.len(); a = null; print(e + \" \" + n); }"
        << 16.0 << 64.0;
    QTest::newRow("string doubling")
        << "local s = \"x\"; try { while (true) s += s; } catch (e) { local n = s.len(); s = null; print(e + \" \" + n); }"
        << 1.0 << 8.0;
    QTest::newRow("table fill")
        << "local t = {}; local i = 0;\n"
           "try { while (true) { t[i] <- i; i++; } } catch (e) { local n = t.len(); t = null; print(e + \" \" + n); }"
        << 32.0 << 256.0;
    QTest::newRow("closures")
        << "local f = null; local n = 0;\n"
           "try { while (true) { local g = f; f = function() { return g; }; n++; } }\n"
           "catch (e) { f = null; print(e + \" \" + n); }"
        << 64.0 << 1024.0;
    QTest::newRow("instances")
        << "class P { x = 1; y = 2; } local ps = [];\n"
           "try { while (true) ps.append(P()); } catch (e) { local n = ps.len(); ps = null; print(e + \" \" + n); }"
        << 64.0 << 1024.0;
    QTest::newRow("strings in an array")
        << "local a = [];\n"
           "try { for (local i = 0; ; i++) a.append(\"item number \" + i); }\n"
           "catch (e) { local n = a.len(); a = null; print(e + \" \" + n); }"
        << 32.0 << 512.0;
    // A minimum of 0 skips the upper bound; 1e12 puts the lower bound below 1, so a count of 1
    // passes.
    QTest::newRow("big array at once") << "try { array(20000000); } catch (e) { print(e + \" 1\"); }" << 0.0 << 1e12;
}

void ApiTest::memoryLimit()
{
    QFETCH(QString, source);
    QFETCH(double, minBytesEach);
    QFETCH(double, maxBytesEach);
    Machine m;
    sq_setmemorylimit(m.v, kTestLimit);
    // The script catches the error itself, so run succeeds.
    QVERIFY(m.run(source.toStdString()));
    QStringList words = QString::fromStdString(m.record.out).split(' ');
    // The error text's three words, then the count.
    QCOMPARE(words.size(), 4);
    QCOMPARE(words.mid(0, 3).join(' '), QString("not enough memory"));
    double count = words[3].toDouble();
    if (minBytesEach > 0) QVERIFY2(count <= kTestLimit / minBytesEach, qPrintable(words[3]));
    QVERIFY2(count >= kTestLimit / maxBytesEach, qPrintable(words[3]));
    QVERIFY(m.record.errLines.empty());
    // What the script held is the limit and what the engine keeps around it.
    QVERIFY2(peakRssMiB() < 600, qPrintable(QString::number(peakRssMiB())));
}

// The error is an ordinary one: a script that catches it and drops its
// data carries on, and an uncaught one is reported like any other.
void ApiTest::memoryLimitCaughtAndDropped()
{
    Machine m;
    sq_setmemorylimit(m.v, kTestLimit);
    QVERIFY(m.run("local keep = [];\n"
                  "try { while (true) keep.append(array(1000)); } catch (e) { print(e); }\n"
                  "keep = null;\n"
                  "local again = array(1000000, 1); print(\" \" + again.len());\n"));
    QCOMPARE(QString::fromStdString(m.record.out), QString("not enough memory 1000000"));
    QVERIFY(!m.run("local t = {}; for (local i = 0; ; i++) t[i] <- \"v\" + i;"));
    QCOMPARE(QString::fromStdString(lastError(m.v)), QString("not enough memory"));
    QVERIFY(!m.record.errLines.empty());
    QCOMPARE(QString::fromStdString(m.record.errLines[0]), QString("\nAN ERROR HAS OCCURED [not enough memory]\n"));
    QVERIFY(m.run("print(\" after\");"));  // the dropped table gave its memory back
    QCOMPARE(QString::fromStdString(m.record.out), QString("not enough memory 1000000 after"));
}

// Suspended threads are charged about what they hold: under an 8 MiB limit
// a script keeps thousands of them suspended at once (a page each would
// allow 2048), gets "not enough memory" past that, and can still wake every
// one of them to its end, and then make as many again. (The sanitizer's
// larger frames make a suspended thread's stack larger.)
#ifdef TEST_ASAN
constexpr int kFewestSuspendedThreads = 1000;
#else
// Under 8 MiB, a page per thread would allow 2048, so counts above this show that threads are
// charged less than a page each.
constexpr int kFewestSuspendedThreads = 3000;
#endif

void ApiTest::manySuspendedThreads()
{
#if !defined(__x86_64__)
    QSKIP("on this processor suspended threads keep their stacks in memory");
#endif
    Machine m;
    // 8 MiB.
    sq_setmemorylimit(m.v, 8u << 20);
    // fill makes threads until memory runs out, each suspended with its index i. Waking each with
    // 1 returns 1 + i, so n threads sum to n + n(n−1)/2; for n = 3 that is 1 + 2 + 3 = 6. The
    // second fill must reach within 64 of the first, showing the memory came back.
    QVERIFY(m.run("function fill() {\n"
                  "  local threads = [];\n"
                  "  local worker = function(i) { local got = suspend(i); return got + i; };\n"
                  "  try {\n"
                  "    while (true) { local t = newthread(worker); t.call(threads.len()); threads.append(t); }\n"
                  "  } catch (e) { print(e + \";\"); }\n"
                  "  local sum = 0;\n"
                  "  foreach (t in threads) sum += t.wakeup(1);\n"
                  "  foreach (t in threads) if (t.getstatus() != \"idle\") throw \"a thread did not end\";\n"
                  "  local n = threads.len();\n"
                  "  if (sum != n + n * (n - 1) / 2) throw \"wrong sum \" + sum;\n"
                  "  return n;\n"
                  "}\n"
                  "local first = fill();\n"
                  "local second = fill();\n"
                  "print(first + \";\" + (second >= first - 64) + \";\");\n"
                  "print(first > " + std::to_string(kFewestSuspendedThreads) + ");\n"));
    // Both errors, then first, then "true" for the second fill's count, then "true" for the lower
    // bound. The last print adds no ';', so there are 5 parts.
    QStringList parts = QString::fromStdString(m.record.out).split(';');
    QCOMPARE(parts.size(), 5);
    QCOMPARE(parts[0], QString("not enough memory"));
    QCOMPARE(parts[1], QString("not enough memory"));
    QCOMPARE(parts[3], QString("true"));
    QVERIFY2(parts[4] == "true", qPrintable("threads held: " + parts[2]));
}

// A loop that allocates and drops far more than the limit never reaches it:
// plain garbage is freed at once, cycles by the collector.
void ApiTest::memoryGivenBackWhenFreed()
{
    Machine m;
    sq_setmemorylimit(m.v, kTestLimit);
    // Each array holds itself through a[0], so only the collector can free it.
    QVERIFY(m.run("for (local i = 0; i < 32; i++) { local a = array(500000, i); a[0] = a; }\n"  // 256 MiB of cycles
                  "local s = \"0123456789abcdef\"; while (s.len() < 4000000) s += s;\n"
                  "for (local i = 0; i < 256; i++) { local t = s + i; }\n"  // 1 GiB of strings
                  "class Node { next = null; }\n"
                  "for (local i = 0; i < 8; i++) {\n"  // rings of instances
                  "  local head = Node(); local last = head;\n"
                  "  for (local k = 0; k < 20000; k++) { local n = Node(); n.next = head; head = n; }\n"
                  "  last.next = head;\n"
                  "}\n"
                  "print(\"done\");"));
    QCOMPARE(QString::fromStdString(m.record.out), QString("done"));
}

// The address ranges of the process's mappings of exactly size bytes.
std::set<std::pair<uintptr_t, uintptr_t>> mappingsOfSize(uintptr_t size)
{
    std::set<std::pair<uintptr_t, uintptr_t>> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        // Each line of /proc/self/maps begins with start-end in hex; only ranges of exactly size
        // bytes are kept.
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && to - from == size)
            found.insert({from, to});
    }
    return found;
}

// A machine's own call stack is given back at sq_close with no sanitizer
// marks left on its pages: a later mapping at the same addresses (the next
// machine's stack, say) would otherwise report its own frames as overflows.
void ApiTest::closedMachineLeavesNoStackMarks()
{
#ifndef TEST_ASAN
    QSKIP("only a sanitizer build keeps marks");
#else
    // Mappings of exactly 64 MiB are the ones compared before and after the machine is closed.
    const uintptr_t stackSize = uintptr_t(64) << 20;
    // Allocated on the heap so that it is closed exactly between the two scans.
    auto* m = new Machine;
    // A recursion 1000 deep uses the stack pages, leaving marks to clear.
    QVERIFY(m->run("function r(n) { return n == 0 ? 0 : 1 + r(n - 1); }\nr(1000);"));
    const auto before = mappingsOfSize(stackSize);
    delete m;
    const auto after = mappingsOfSize(stackSize);
    int released = 0;
    for (const auto& range : before) {
        if (after.count(range))
            continue;
        ++released;
        // __asan_region_is_poisoned returns null when no byte of the range is poisoned.
        QCOMPARE(__asan_region_is_poisoned(reinterpret_cast<void*>(range.first), range.second - range.first),
                 static_cast<void*>(nullptr));
    }
    // Exactly one 64 MiB mapping must go away with the closed machine.
    QCOMPARE(released, 1);
#endif
}

QTEST_GUILESS_MAIN(ApiTest)
#include "test_api.moc"
