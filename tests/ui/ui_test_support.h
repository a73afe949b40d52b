// Helpers shared by the GUI tests.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

// The widget's log view as its lines (one per paragraph).
inline QStringList logLines(QWidget* tab)
{
    const auto* view = tab->findChild<QTextEdit*>();
    QStringList lines;
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// The log's HTML, where a rule shows as <hr>.
inline QString logHtml(QWidget* tab)
{
    return tab->findChild<QTextEdit*>()->toHtml();
}

// Rules drawn by "<hr><br>".
inline int ruleCount(QWidget* tab)
{
    return logHtml(tab).count(QStringLiteral("<hr"));
}

template <class Button = QAbstractButton>
Button* buttonNamed(QWidget* parent, const QString& text)
{
    for (Button* button : parent->findChildren<Button*>()) {
        if (button->text() == text)
            return button;
    }
    QTest::qFail(qPrintable(QStringLiteral("no button ") + text), __FILE__, __LINE__);
    return nullptr;
}

// The user picks row of a list with the keyboard, which makes the list
// emit activated(int) as a mouse pick does.
inline void userPicks(QComboBox* list, int row)
{
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < row; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}
