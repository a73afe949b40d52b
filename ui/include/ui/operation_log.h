// What the cartridge and update tabs do alike with their log view and
// progress bar: show a worker's line, follow its progress, draw the rule
// that closes a block of lines, and end an operation with its result line.
// GUI thread only.
#pragma once

#include <QCoreApplication>
#include <QString>

class Console;
class QProgressBar;

class OperationLog {
    Q_DECLARE_TR_FUNCTIONS(OperationLog)

public:
    OperationLog() = default;
    OperationLog(Console* console, QProgressBar* progressBar);

    // One line (paragraph) at the end of the log.
    void line(const QString& text) const;
    // "<hr><br>": a horizontal rule.
    void rule() const;
    // The bar shows ile of max (minimum 0).
    void progress(int ile, int max) const;
    // The bar back to 0 of 1, as when idle.
    void resetProgress() const;
    // The end of an operation: ">Success!" for 1, ">Operation failure." for
    // 0, no result line for any other value; then the rule, and the bar
    // back to idle.
    void end(int err) const;

private:
    Console* console_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
};
