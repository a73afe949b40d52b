/*
 * Checks the read-only log widget through its public face alone. It checks the fixed look (width,
 * base colour, font) and how appended text renders, with an HTML rule drawn but any other
 * angle-bracket text kept literal. It also checks how line breaks split blocks, that the view
 * follows the newest line after the user scrolls away, and that many appends keep every line. Each
 * test builds its own console without a parent.
 */
#include "ui/console.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void appearance();
    void ruleIsDrawnNotShownAsText();
    void resultLinesStayPlainText_data();
    void resultLinesStayPlainText();
    void trailingLineBreakLeavesEmptyLine();
    void viewFollowsNewestLine();
    void keepsEveryLine();
};

void TestConsole::appearance()
{
    Console console(nullptr);
    QCOMPARE(console.minimumWidth(), 400);
    QVERIFY(console.isReadOnly());
    // Both the colour and the pattern are checked, so a textured or gradient brush of the same
    // colour would fail.
    const QColor blue(112, 146, 190, 255);
    // Set for every colour group, so it stays when the window loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(console.palette().brush(group, QPalette::Base).color(), blue);
        QCOMPARE(console.palette().brush(group, QPalette::Base).style(), Qt::SolidPattern);
    }
    QCOMPARE(console.font().family(), QStringLiteral("Courier"));
    QCOMPARE(console.font().pointSize(), 9);
    QVERIFY(!console.font().bold());
    QVERIFY(!console.font().italic());
}

void TestConsole::ruleIsDrawnNotShownAsText()
{
    Console console(nullptr);
    // The rule must be rendered as an element, so the plain text holds no literal tag while the
    // HTML export holds an hr element.
    console.appendText(QStringLiteral("<hr><br>"));
    QVERIFY(!console.toPlainText().contains(QStringLiteral("<hr>")));
    QVERIFY(console.toHtml().contains(QStringLiteral("<hr")));
}

void TestConsole::resultLinesStayPlainText_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("success") << QStringLiteral(">Success!");
    QTest::newRow("failure") << QStringLiteral(">Operation failure.");
    // A word in angle brackets that is not a known element must survive as literal text rather
    // than being swallowed as a tag.
    QTest::newRow("hint with a non-element tag") << QStringLiteral(" 5.Click <info> again to retry.");
}

void TestConsole::resultLinesStayPlainText()
{
    QFETCH(QString, line);
    Console console(nullptr);
    console.appendText(line);
    // The plain text must equal the input exactly, with nothing escaped, dropped or added.
    QCOMPARE(console.toPlainText(), line);
}

void TestConsole::trailingLineBreakLeavesEmptyLine()
{
    Console console(nullptr);
    // Each append starts a new block, so the three appends give three lines. The CRLF ending the
    // second adds one empty block before third, giving first, second, empty, third.
    console.appendText(QStringLiteral("first"));
    console.appendText(QStringLiteral("second\r\n"));
    console.appendText(QStringLiteral("third"));
    QCOMPARE(console.toPlainText(), QStringLiteral("first\nsecond\n\nthird"));
}

void TestConsole::viewFollowsNewestLine()
{
    Console console(nullptr);
    // Shown at this small size, 100 lines overflow the viewport, so the scroll bar has a range to
    // move in.
    console.resize(420, 120);
    console.show();
    for (int i = 0; i < 100; ++i)
        console.appendText(QStringLiteral("line %1").arg(i));
    console.verticalScrollBar()->setValue(0);  // the user scrolls up
    // After the user scrolled to the top, an append must still move the cursor to the end and
    // scroll it into view. The scroll value leaves 0 and the cursor rectangle lies inside the
    // viewport.
    console.appendText(QStringLiteral("newest"));
    QVERIFY(console.textCursor().atEnd());
    QVERIFY(console.verticalScrollBar()->value() > 0);
    QVERIFY(console.viewport()->rect().contains(console.cursorRect()));
}

void TestConsole::keepsEveryLine()
{
    Console console(nullptr);
    // The log keeps at least 500 appends with the first and last intact.
    for (int i = 0; i < 500; ++i)
        console.appendText(QStringLiteral("line %1").arg(i));
    QCOMPARE(console.document()->blockCount(), 500);
    QCOMPARE(console.document()->firstBlock().text(), QStringLiteral("line 0"));
    QCOMPARE(console.document()->lastBlock().text(), QStringLiteral("line 499"));
}

QTEST_MAIN(TestConsole)
#include "test_console.moc"
