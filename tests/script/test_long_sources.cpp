// Sources far longer than people write by hand, as generators and data
// files make them: flat chains of a hundred thousand operands compile and
// run like short ones, and what a compilation needs counts against the
// machine's memory limit.
#include "script_runner.h"

#include <QtTest>

#include <string>

namespace {

// head, then link count times, then tail.
std::string repeated(const QByteArray& head, const QByteArray& link, int count, const QByteArray& tail)
{
    std::string s = head.toStdString();
    // Reserving the final size keeps a hundred thousand appends from reallocating; head "print(1",
    // link "+1", count 3 and tail ")" give print(1+1+1+1).
    s.reserve(s.size() + (size_t)link.size() * (size_t)count + (size_t)tail.size());
    for (int i = 0; i < count; ++i) s.append(link.constData(), (size_t)link.size());
    return s + tail.toStdString();
}

// 16 << 20 is 16 MiB, 16,777,216 bytes.
constexpr size_t kLimit = 16u << 20;

}  // namespace

class LongSourceTest : public QObject {
    Q_OBJECT
private slots:
    void longChain_data();
    void longChain();
    void memoryLimit_data();
    void memoryLimit();
};

// Each chain is written flat in the source; its value shows that every
// operand took part.
void LongSourceTest::longChain_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QByteArray>("out");
    const int n = 100000;
    // 1 plus 100000 ones is 100001.
    QTest::newRow("sum") << QByteArray("print(1") << QByteArray("+1") << n << QByteArray(")") << QByteArray("100001");
    // Each of the 100000 operands adds x = 2, giving 200000.
    QTest::newRow("sum of a local") << QByteArray("local x = 2; print(0") << QByteArray(" + x") << n << QByteArray(")")
                                    << QByteArray("200000");
    QTest::newRow("product") << QByteArray("print(3") << QByteArray("*1") << n << QByteArray(")") << QByteArray("3");
    // Or-ing in 2 any number of times and then 1 gives 3.
    QTest::newRow("bitwise or") << QByteArray("print(0") << QByteArray("|2") << n << QByteArray("|1)") << QByteArray("3");
    // The first == gives true, and the printed false shows that the chain does not stay true once
    // it compares true with 1.
    QTest::newRow("equality") << QByteArray("print(1") << QByteArray("==1") << n << QByteArray(")") << QByteArray("false");
    // (Empty strings: a growing one would make the run quadratic.)
    QTest::newRow("string concatenation") << QByteArray("print(\"<\"") << QByteArray("+\"\"") << n
                                          << QByteArray("+\">\")") << QByteArray("<>");
    // A chain of && that is all true yields its last operand, 2; the || chain yields 5, its first
    // true operand.
    QTest::newRow("and") << QByteArray("print(1") << QByteArray("&&1") << n << QByteArray("&&2)") << QByteArray("2");
    QTest::newRow("or") << QByteArray("print(0") << QByteArray("||0") << n << QByteArray("||5)") << QByteArray("5");
    QTest::newRow("condition of and") << QByteArray("local t = true; if (t") << QByteArray(" && t") << n
                                      << QByteArray(") print(\"all\")") << QByteArray("all");
    // t.b is t itself, so any number of .b steps comes back to t; the index row does the same with
    // t[0].
    QTest::newRow("member") << QByteArray("local t = {}; t.b <- t; print(t") << QByteArray(".b") << n
                            << QByteArray(" == t)") << QByteArray("true");
    QTest::newRow("index") << QByteArray("local t = [0]; t[0] = t; print(t") << QByteArray("[0]") << n
                           << QByteArray(" == t)") << QByteArray("true");
    // f returns f, so every call yields f again.
    QTest::newRow("call") << QByteArray("function f() { return f; }\nprint(f") << QByteArray("()") << n
                          << QByteArray(" == f)") << QByteArray("true");
    QTest::newRow("method call") << QByteArray("local t = { function f() { return this; } };\nprint(t")
                                 << QByteArray(".f()") << n << QByteArray(" == t)") << QByteArray("true");
    // 100000 minus signs, an even count, leave 1; the same count of ! leaves true.
    QTest::newRow("negation") << QByteArray("print(") << QByteArray("- ") << n << QByteArray("1)") << QByteArray("1");
    QTest::newRow("not") << QByteArray("print(") << QByteArray("!") << n << QByteArray("true)") << QByteArray("true");
    // Assignment chains from the right, so 7 reaches every a and b, and a + b is 14.
    QTest::newRow("assignment") << QByteArray("local a = 0, b = 0;\na = ") << QByteArray("b = a = ") << n
                                << QByteArray("7;\nprint(a + b)") << QByteArray("14");
    // Each false ? 0 : takes its else branch, down to the final 1.
    QTest::newRow("conditional") << QByteArray("print(") << QByteArray("false ? 0 : ") << n << QByteArray("1)")
                                 << QByteArray("1");
    // x is -1, so no branch matches and the final else prints none.
    QTest::newRow("else if") << QByteArray("local x = -1;\nif (x == 0) print(0);") << QByteArray(" else if (x == 0) print(0);")
                             << n << QByteArray(" else print(\"none\")") << QByteArray("none");
}

void LongSourceTest::longChain()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, link);
    QFETCH(int, count);
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, out);
    ScriptRun run = runScript(repeated(head, link, count, tail), "chain.nut");
    QCOMPARE(QByteArray::fromStdString(run.err), QByteArray());
    QVERIFY(run.ok);
    QCOMPARE(QByteArray::fromStdString(run.out), out);
}

// Under a 16 MiB limit: a source whose compilation fits compiles and runs;
// one that would need more fails with a compile error, from the host and
// from compilestring, and the machine goes on.
void LongSourceTest::memoryLimit_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("items");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");  // how the compile error line ends
    // After the caught error the script prints " then 2", showing the machine still runs and
    // allocates after the failed compilation.
    QByteArray compileString("try { compilestring(source); } catch (e) { print(e); }\nprint(\" then \" + [1, 2].len());");
    // 100000 items compile within the limit; 2000000 do not.
    QTest::newRow("literal that fits") << QByteArray() << 100000 << QByteArray("100000") << QByteArray();
    QTest::newRow("literal past the limit") << QByteArray() << 2000000 << QByteArray()
                                            << QByteArray(" : error not enough memory\n");
    QTest::newRow("compilestring past the limit") << compileString << 2000000
                                                  << QByteArray("not enough memory then 2") << QByteArray();
}

void LongSourceTest::memoryLimit()
{
    QFETCH(QByteArray, script);
    QFETCH(int, items);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // Every row builds the same kind of literal: print([0,0,...].len()) with items zeros.
    std::string literal = repeated("print([", "0,", items, "].len())");
    // Without a script the literal is the program itself; with one, the script runs and the
    // literal is passed as the last argument for it to compile.
    ScriptRun run = script.isEmpty() ? runScriptLimited(literal, "case.nut", kLimit, "")
                                     : runScriptLimited(script.toStdString(), "case.nut", kLimit, literal);
    QByteArray errors = QByteArray::fromStdString(run.err);
    // An empty err requires no error output at all; otherwise the text must start at the first
    // line of case.nut and end with the given tail, leaving the column unchecked.
    QVERIFY2(err.isEmpty() ? errors.isEmpty() : errors.startsWith("case.nut line = (1)") && errors.endsWith(err),
             errors.constData());
    QCOMPARE(QByteArray::fromStdString(run.out), out);
}

QTEST_GUILESS_MAIN(LongSourceTest)
#include "test_long_sources.moc"
