// The read-only log view of a tab. GUI thread only: workers reach it through
// their tab's info(QString) slot.
#pragma once

#include <QTextEdit>

class Console : public QTextEdit {
public:
    explicit Console(QWidget* parent);

    // Appends text as a new paragraph and scrolls to it. A text that starts
    // with an HTML tag ("<hr><br>") is shown as rich text, any other as is.
    void appendText(QString text);
};
