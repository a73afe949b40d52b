// What compiles and what does not: compile errors with their message and
// position (line; column as the lexer counts it) reported through the error
// function, and forms that compile with what they mean.
#include "script_runner.h"

#include <QtTest>

namespace {

// The bytes of a string literal, zero bytes included.
template <size_t N> QByteArray bytes(const char (&text)[N]) { return QByteArray(text, int(N - 1)); }

// `local a0, a1, ...` declaring count locals on one line.
QByteArray manyLocals(int count)
{
    QByteArray s("local a0");
    // Each further index adds ", aN", so a count of 3 gives "local a0, a1, a2;\n". For 40000, the
    // names a1 to a9 add 4 characters each, a10 to a99 add 5, a100 to a999 add 6, a1000 to a9999
    // add 7 (ending at column 68894), and each later name adds 8, so a32765 ends at column 251022
    // and column 251023 in the too-many-locals row is the comma right after it.
    for (int i = 1; i < count; ++i) s += ", a" + QByteArray::number(i);
    return s + ";\n";
}

}  // namespace

// report expects each row's source to fail with one exact error text; accepted expects each row's
// source to run with no error text and an exact printout.
class CompileErrorTest : public QObject {
    Q_OBJECT
private slots:
    void report_data();
    void report();
    void accepted_data();
    void accepted();
};

void CompileErrorTest::report_data()
{
    // Each row pairs a script with the full text the error function receives; the case.nut prefix
    // comes from the script name report passes to runScript.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("line");
    // The backtick is the fifteenth character of the second script line, and the reported column
    // is 16, one past it.
    QTest::newRow("backtick") << QByteArray("local a = 1;\nlocal b = a + `2`;\n")
                              << QByteArray("case.nut line = (2) column = (16) : error expression expected\n");
    // The twelve letters take columns 12 to 23, so column 24 is the newline that cuts the string
    // off.
    QTest::newRow("open string") << QByteArray("local a = 1;\nlocal s = \"abcdefghijkl\nx\n")
                                 << QByteArray("case.nut line = (2) column = (24) : error newline in a constant\n");
    // Column 17 is the last letter of the second local: with no semicolon or newline after 1, that
    // keyword stands where a statement end was required.
    QTest::newRow("two statements") << QByteArray("local x = 1 local y = 2\n")
                                    << QByteArray("case.nut line = (1) column = (17) : error end of statement expected (; or lf)\n");
    // Column 8 is the semicolon, found where another argument or the closing paren was needed.
    QTest::newRow("missing paren") << QByteArray("print(1;\n")
                                   << QByteArray("case.nut line = (1) column = (8) : error expression expected\n");
    QTest::newRow("missing name") << QByteArray("local = 3;\n")
                                  << QByteArray("case.nut line = (1) column = (7) : error expected 'IDENTIFIER'\n");
    // Column 5 is the k that ends the keyword.
    QTest::newRow("break outside") << QByteArray("break;\n")
                                   << QByteArray("case.nut line = (1) column = (5) : error 'break' has to be in a loop block\n");
    // A switch is not a loop, so continue inside it is rejected; column 29 is the last letter of
    // continue.
    QTest::newRow("continue in switch") << QByteArray("switch (1) { case 1: continue; }\n")
                                        << QByteArray("case.nut line = (1) column = (29) : error 'continue' has to be in a loop block\n");
    // Column 21 is the last of the three dots that follow the defaulted parameter.
    QTest::newRow("defaults and varargs")
        << QByteArray("function f(a = 1, ...) {}\n")
        << QByteArray("case.nut line = (1) column = (21) : error function with default parameters cannot have variable number of parameters\n");
    // The comment runs to the end of the source, so the error is placed on the third line, past
    // the final newline.
    QTest::newRow("open comment") << QByteArray("local a;\n/* never closed\n")
                                  << QByteArray("case.nut line = (3) column = (17) : error missing \"*/\" in comment\n");
    // Column 5 is the equals sign; a call result cannot be assigned to.
    QTest::newRow("assign to call") << QByteArray("f() = 1;\n")
                                    << QByteArray("case.nut line = (1) column = (5) : error can't assign expression\n");
    // Column 14 is the closing quote, reached after two characters where one was allowed.
    QTest::newRow("long char") << QByteArray("local c = 'ab';\n")
                               << QByteArray("case.nut line = (1) column = (14) : error constant too long\n");
    QTest::newRow("bad escape") << QByteArray("local s = \"\\q\";\n")
                                << QByteArray("case.nut line = (1) column = (12) : error unrecognised escaper char\n");
    // Column 13 is the x, since g is not a hexadecimal digit.
    QTest::newRow("bad hex escape") << QByteArray("local s = \"\\xg\";\n")
                                    << QByteArray("case.nut line = (1) column = (13) : error hexadecimal number expected\n");
    // Column 12 is the e, with no digits after it.
    QTest::newRow("bad exponent") << QByteArray("local f = 1e;\n")
                                  << QByteArray("case.nut line = (1) column = (12) : error exponent expected\n");
    QTest::newRow("class name") << QByteArray("class 5 {}\n")
                                << QByteArray("case.nut line = (1) column = (9) : error invalid class name\n");
    QTest::newRow("class in a local") << QByteArray("local A;\nclass A {}\n")
                                      << QByteArray("case.nut line = (2) column = (10) : error cannot create a class in a local with the syntax(class <local>)\n");
    // Column 38 is the last letter of case: once default has been read, a following case is not
    // accepted and the parser wants the closing brace.
    QTest::newRow("default before case")
        << QByteArray("switch (1) { default: print(\"d\"); case 1: print(\"c\"); }\n")
        << QByteArray("case.nut line = (1) column = (38) : error expected '}'\n");
    // A second default also ends the switch body; column 8 on the third line is the colon after
    // it.
    QTest::newRow("two defaults") << QByteArray("switch (1) {\ndefault: break;\ndefault: break;\n}\n")
                                  << QByteArray("case.nut line = (3) column = (8) : error expected '}'\n");
    // try takes print(1) as its whole body, so the semicolon at column 13 stands where catch was
    // required.
    QTest::newRow("try without block") << QByteArray("try print(1); catch (e) print(2);\n")
                                       << QByteArray("case.nut line = (1) column = (13) : error expected 'catch'\n");
    // The do body is the single statement i++ with its semicolon, so while must follow directly;
    // compare the accepted row with no semicolon after i++.
    QTest::newRow("do body ends at its semicolon")
        << QByteArray("local i = 0;\ndo i++; while (i < 3);\n")
        << QByteArray("case.nut line = (2) column = (8) : error expected 'while'\n");
    // Column 39 is the last letter of print: a statement after a do-while on the same line needs a
    // separator.
    QTest::newRow("do-while then a statement") << QByteArray("local i = 0; do {i++} while (i<3) print(i)\n")
                                               << QByteArray("case.nut line = (1) column = (39) : error end of statement expected (; or lf)\n");
    // The second semicolon is an empty statement that ends the if, leaving else with nothing to
    // attach to; column 22 is its last letter.
    QTest::newRow("else after two semicolons") << QByteArray("if (1) print(1);; else print(2)\n")
                                               << QByteArray("case.nut line = (1) column = (22) : error expression expected\n");
    // The function body is print(1) alone, so the second print, at columns 23 to 27, needs a
    // separator before it.
    QTest::newRow("single-statement body then a statement") << QByteArray("function f() print(1) print(2)\n")
                                                            << QByteArray("case.nut line = (1) column = (27) : error end of statement expected (; or lf)\n");
    // Column 9 is the closing paren after the trailing comma; a call rejects what an array accepts
    // in the trailing-comma row below.
    QTest::newRow("comma before closing paren") << QByteArray("print(1,)\n")
                                                << QByteArray("case.nut line = (1) column = (9) : error expression expected, found ')'\n");
    // Column 14 is the second comma.
    QTest::newRow("two commas in an array") << QByteArray("local a = [1,,2]\n")
                                            << QByteArray("case.nut line = (1) column = (14) : error expression expected\n");
    // A table slot must begin with a name; column 16 is the second comma.
    QTest::newRow("two commas in a table") << QByteArray("local t = {a=1,,b=2}\n")
                                           << QByteArray("case.nut line = (1) column = (16) : error expected 'IDENTIFIER'\n");
    // Column 16 is the comma after x = 1; the accepted rows separate class members with semicolons
    // or with nothing.
    QTest::newRow("comma between class members") << QByteArray("class A { x = 1, y = 2; }\n")
                                                 << QByteArray("case.nut line = (1) column = (16) : error expected 'IDENTIFIER'\n");
    // Column 14 is b, found where a comma or the closing paren was required.
    QTest::newRow("parameters need commas") << QByteArray("function f(a b) {}\n")
                                            << QByteArray("case.nut line = (1) column = (14) : error expected ')' or ','\n");
    // A [ at the start of the next line does not continue the expression before it; the report
    // lands at column 2 of that line.
    QTest::newRow("index on a new line") << QByteArray("local a = [1]\n[0]\n")
                                         << QByteArray("case.nut line = (2) column = (2) : error cannot brake deref/or comma needed after [exp]=exp slot declaration\n");
    // Column 12 is the 1 after the leading 0, and the 9 that follows makes the octal number
    // invalid, whereas 089 in the accepted rows reads as 89.
    QTest::newRow("invalid octal") << QByteArray("local n = 019;\n")
                                   << QByteArray("case.nut line = (1) column = (12) : error invalid octal number\n");
    // 07 is read as an octal number, so the dot starts a member access and the 5 at column 10 is
    // not a name.
    QTest::newRow("octal then a dot") << QByteArray("print(07.5);\n")
                                      << QByteArray("case.nut line = (1) column = (10) : error expected 'IDENTIFIER'\n");
    // Column 21 is the ninth hex digit.
    QTest::newRow("more than eight hex digits") << QByteArray("local n = 0x123456789;\n")
                                         << QByteArray("case.nut line = (1) column = (21) : error too many digits for an Hex number\n");
    QTest::newRow("empty hex escape") << QByteArray("local s = \"\\u\";\n")
                                      << QByteArray("case.nut line = (1) column = (13) : error hexadecimal number expected\n");
    QTest::newRow("control character") << QByteArray("local a = \x01;\n")
                                       << QByteArray("case.nut line = (1) column = (10) : error unexpected character(control)\n");
    // Column 18 is the equals sign; in parentheses the local becomes an expression that cannot be
    // assigned.
    QTest::newRow("assign to parenthesized") << QByteArray("local x = 1; (x) = 2;\n")
                                             << QByteArray("case.nut line = (1) column = (18) : error can't assign expression\n");
    // A call result cannot be incremented; the report is at column 41.
    QTest::newRow("increment a call") << QByteArray("local f = function() { return 1 }; f()++;\n")
                                      << QByteArray("case.nut line = (1) column = (41) : error can't '++' or '--' an expression\n");
    // <- creates a slot, which a local is not.
    QTest::newRow("new slot on a local") << QByteArray("local a; a <- 1;\n")
                                         << QByteArray("case.nut line = (1) column = (16) : error can't 'create' a local slot\n");
    // Column 22 is the semicolon after the local's name.
    QTest::newRow("delete a local") << QByteArray("local a = 1; delete a;\n")
                                    << QByteArray("case.nut line = (1) column = (22) : error cannot delete an (outer) local\n");
    // Column 31 is the equals sign after base.
    QTest::newRow("assign to base") << QByteArray("class A { function f() { base = 1 } }\n")
                                    << QByteArray("case.nut line = (1) column = (31) : error 'base' cannot be modified\n");
    // An enum name on its own is rejected; a dot and a member must follow it.
    QTest::newRow("enum without member") << QByteArray("enum E { A }\nlocal x = E;\n")
                                         << QByteArray("case.nut line = (2) column = (13) : error expected '.'\n");
    // B is not a member of E, so the constant is rejected at compile time, and the full name
    // appears in the message.
    QTest::newRow("unknown enum member") << QByteArray("enum E { A }\nprint(E.B)\n")
                                         << QByteArray("case.nut line = (2) column = (11) : error invalid constant [E.B]\n");
    // An index takes one expression; the report comes at column 11, just after the comma.
    QTest::newRow("comma inside an index") << QByteArray("local a = [1,2];\nprint(a[0, 1])\n")
                                           << QByteArray("case.nut line = (2) column = (11) : error expected ']'\n");
    // The expression ends after x++, so the paren at column 17 needs a separator before it.
    QTest::newRow("call after x++") << QByteArray("local x = 1; x++();\n") << QByteArray("case.nut line = (1) column = (17) : error end of statement expected (; or lf)\n");
    // case outside a switch ends the block; column 6 is its last letter.
    QTest::newRow("case inside a block") << QByteArray("{ case }\n") << QByteArray("case.nut line = (1) column = (6) : error expected '}'\n");
    QTest::newRow("class named by a negation") << QByteArray("class !V {}\n") << QByteArray("case.nut line = (1) column = (10) : error invalid class name\n");
    // An attribute between </ and /> needs = and a value; column 15 is the > of />.
    QTest::newRow("attribute without a value") << QByteArray("class A </ a /> {}\n") << QByteArray("case.nut line = (1) column = (15) : error expected '='\n");
    // The source ends right after the opening quote, with no newline, at column 11.
    QTest::newRow("quote at the end") << QByteArray("local s = \"") << QByteArray("case.nut line = (1) column = (11) : error error parsing the string\n");
    // A negated constant must be an integer or float, a narrower rule than the integer, float or
    // string a plain const accepts below; column 14 is the closing quote.
    QTest::newRow("negative string constant") << QByteArray("const K = -\"s\";\n") << QByteArray("case.nut line = (1) column = (14) : error scalar expected : integer,float\n");
    // A case takes one value; column 20 is the comma.
    QTest::newRow("comma in a case") << QByteArray("switch (2) { case 1, 2: break; }\n") << QByteArray("case.nut line = (1) column = (20) : error expected ':'\n");
    // Column 16 is the comma after the container.
    QTest::newRow("comma in a foreach container") << QByteArray("foreach (x in 1, 2) {}\n") << QByteArray("case.nut line = (1) column = (16) : error expected ')'\n");
    // Column 23 is the equals sign: constructor in a class must be followed by a parameter list.
    QTest::newRow("constructor as a value") << QByteArray("class A { constructor = 1 }\n")
                                            << QByteArray("case.nut line = (1) column = (23) : error expected '('\n");
    QTest::newRow("const not scalar") << QByteArray("const C = [1];\n")
                                      << QByteArray("case.nut line = (1) column = (11) : error scalar expected : integer,float or string\n");
    QTest::newRow("enum not scalar") << QByteArray("enum E { A = {} }\n")
                                     << QByteArray("case.nut line = (1) column = (14) : error scalar expected : integer,float or string\n");
    // Column 18 is the semicolon; tables reject it between slots, though the accepted class rows
    // use it.
    QTest::newRow("semicolon in table") << QByteArray("local t = { a = 1; b = 2 };\n")
                                        << QByteArray("case.nut line = (1) column = (18) : error expected 'IDENTIFIER'\n");
    // <<= is not an assignment operator here; the report lands at column 6.
    QTest::newRow("no shift-assign") << QByteArray("local a = 1;\na <<= 2;\n")
                                     << QByteArray("case.nut line = (2) column = (6) : error expression expected\n");
    // The unclosed body runs to the end of the source, so the report sits at column 1 of the line
    // after the final newline.
    QTest::newRow("unclosed block at end") << QByteArray("function f() {\n")
                                           << QByteArray("case.nut line = (2) column = (1) : error expression expected\n");
    // bytes keeps the zero byte. The literal is split after \x00 because C++ would otherwise read
    // the following b as another digit of that hex escape. The zero byte leaves the string
    // unfinished, acting as the end of the source.
    QTest::newRow("zero byte in a string") << bytes("print(\"a\x00" "b\");\n")
                                           << QByteArray("case.nut line = (1) column = (8) : error unfinished string\n");
    // Split the same way, so the b is not taken into the escape.
    QTest::newRow("zero byte in a verbatim string")
        << bytes("print(@\"a\x00" "b\");\n")
        << QByteArray("case.nut line = (1) column = (9) : error unfinished string\n");
    // The zero byte stops the source before the closing quote.
    QTest::newRow("zero byte in a character") << bytes("print('\x00');\n")
                                              << QByteArray("case.nut line = (1) column = (7) : error error parsing the string\n");
    QTest::newRow("zero byte in a block comment")
        << bytes("print(1) /* a\x00 */ print(2)\n")
        << QByteArray("case.nut line = (1) column = (13) : error missing \"*/\" in comment\n");
    // 400 opening parens around 1. The empty expected text tells report to check only the message
    // tail, not the position.
    QTest::newRow("nesting too deep") << QByteArray("local x = " + QByteArray(400, '(') + "1" + QByteArray(400, ')') + ";\n")
                                      << QByteArray();
    // A register operand must stay below the constant mark: at most 32767
    // registers, this and vargv among them.
    QTest::newRow("too many locals")
        << manyLocals(40000)
        << QByteArray("case.nut line = (1) column = (251023) : error too many locals and temporaries in one function\n");
}

void CompileErrorTest::report()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, line);
    // The name case.nut gives every expected text its prefix.
    ScriptRun run = runScript(source.toStdString(), "case.nut");
    QVERIFY(!run.ok);
    // Nothing may be printed, since a compile error stops the script before any of it runs.
    QCOMPARE(QByteArray::fromStdString(run.out), QByteArray());
    // An empty expected text marks the nesting row, whose position is not pinned.
    if (line.isEmpty()) {
        QVERIFY(QByteArray::fromStdString(run.err).contains(" : error nesting too deep\n"));
    } else {
        QCOMPARE(QByteArray::fromStdString(run.err), line);
    }
}

// Forms that compile; each prints what the script shows it means.
void CompileErrorTest::accepted_data()
{
    // out is the whole printout of the script.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("out");
    // f(3) gives 6: a function body can be one statement without braces.
    QTest::newRow("single-statement function body") << QByteArray("function f(x) return x * 2;\nprint(f(3));\n")
                                                    << QByteArray("6");
    // f(0) takes the else and gives 2; f(1) gives 1.
    QTest::newRow("if as a function body") << QByteArray("function f(x) if (x) return 1; else return 2;\nprint(f(0) + \" \" + f(1));\n")
                                           << QByteArray("2 1");
    // Both n++ belong to the body, so one call raises n to 2.
    QTest::newRow("body is the whole comma statement")
        << QByteArray("local n = 0;\nlocal f = function() n++, n++;\nf();\nprint(n);\n") << QByteArray("2");
    // f(1) is 1 and g(1) is 2, so 3.
    QTest::newRow("single-statement lambda and local function")
        << QByteArray("local function f(x) return x;\nlocal g = function(x) return x + 1;\nprint(f(1) + g(1));\n")
        << QByteArray("3");
    // m has no body, and its call prints the null shown; n gives 1.
    QTest::newRow("forward declaration in a class")
        << QByteArray("class A { function m(); function n() { return 1; } }\nprint(A().m() + \" \" + A().n());\n")
        << QByteArray("(null : 0x(nil)) 1");
    // Only g is called, so only 2 prints.
    QTest::newRow("class methods without separators")
        << QByteArray("class A { function f() print(1) function g() print(2) }\nA().g();\n") << QByteArray("2");
    // A method named constructor runs on A(4) and sets x to 4.
    QTest::newRow("constructor declared as a function")
        << QByteArray("class A { x = 0; function constructor(a) { x = a; } }\nprint(A(4).x);\n") << QByteArray("4");
    // A constructor attached from outside with A:: runs the same way.
    QTest::newRow("constructor defined outside the class")
        << QByteArray("class A { x = 0; }\nfunction A::constructor(a) { x = a; }\nprint(A(5).x);\n") << QByteArray("5");
    // Outside a class, constructor is an ordinary name: 1 + 2 = 3.
    QTest::newRow("constructor as a name")
        << QByteArray("local constructor = 1;\nlocal t = { constructor() { return 2 } };\nprint(constructor + t.constructor());\n")
        << QByteArray("3");
    // Spaces and a newline separate four items; 4 plus the string x at index 2 prints 4x.
    QTest::newRow("array items without commas") << QByteArray("local a = [1 2 \"x\"\n3];\nprint(a.len() + a[2]);\n")
                                                << QByteArray("4x");
    // The trailing comma adds no item: length 2.
    QTest::newRow("trailing comma in an array") << QByteArray("local a = [1, 2,\n];\nprint(a.len());\n")
                                                << QByteArray("2");
    // Spaces and a newline separate four slots, one of them written as "c":3.
    QTest::newRow("table slots without commas") << QByteArray("local t = {a=1 b=2 \"c\":3\nd=4};\nprint(t.len());\n")
                                                << QByteArray("4");
    // Arguments 1, 2 and 3 without commas: 1 + 2 * 3 = 7.
    QTest::newRow("call arguments without commas") << QByteArray("function f(a, b, c) { return a + b * c; }\nprint(f(1 2\n3));\n")
                                                   << QByteArray("7");
    // 08, 09, 089 and 08.5 read as decimals, while 010 reads as octal 8.
    QTest::newRow("octal-looking decimals") << QByteArray("print(08 + \" \" + 09 + \" \" + 089 + \" \" + 08.5 + \" \" + 010);\n")
                                            << QByteArray("8 9 89 8.5 8");
    // Each run compiles as one number; the printed values are those of 1.5 and 1e5.
    QTest::newRow("number runs") << QByteArray("print(1.5.3 + \" \" + 1e5e5);\n") << QByteArray("1.5 100000");
    // this can be assigned inside a function, and the 5 is returned.
    QTest::newRow("assign to this") << QByteArray("function f() { this = 5; return this; }\nprint(f());\n")
                                    << QByteArray("5");
    // With no semicolon after i++, while follows the body directly, unlike the failing row that
    // has one.
    QTest::newRow("do-while body without braces") << QByteArray("local i = 0; do i++ while (i < 3)\nprint(i);\n")
                                                  << QByteArray("3");
    // Nothing after the zero byte is compiled, including the $$$ and the open paren.
    QTest::newRow("zero byte ends the source") << bytes("print(1);\x00 $$$ (\n") << QByteArray("1");
    // The zero byte in the comment ends the source, so print(2) never runs.
    QTest::newRow("zero byte in a line comment") << bytes("print(1); // a\x00\nprint(2);\n")
                                                 << QByteArray("1");
    // A leading zero byte leaves an empty program: no output and no error.
    QTest::newRow("zero byte first") << bytes("\x00print(1);\n") << QByteArray();
    // A class can be named by a slot path such as t.A or by a root slot such as ::B, and extends
    // accepts the path.
    QTest::newRow("class named by an expression")
        << QByteArray("local t = {};\nclass t.A {}\nclass ::B extends t.A {}\nprint(typeof ::B);\n") << QByteArray("class");
}

void CompileErrorTest::accepted()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, out);
    ScriptRun run = runScript(source.toStdString(), "case.nut");
    // Comparing the error text before ok makes a failing row show its compile error in the log.
    QCOMPARE(QByteArray::fromStdString(run.err), QByteArray());
    QVERIFY(run.ok);
    QCOMPARE(QByteArray::fromStdString(run.out), out);
}

QTEST_GUILESS_MAIN(CompileErrorTest)
#include "test_compile_errors.moc"
