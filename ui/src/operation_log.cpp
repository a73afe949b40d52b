/*
 * Writes operation output to a console and a progress bar; end closes a run with a result line, an
 * HTML rule and an emptied bar.
 */
#include "ui/operation_log.h"

#include "ui/console.h"

#include <QProgressBar>

OperationLog::OperationLog(Console* console, QProgressBar* progressBar)
    : console_(console), progressBar_(progressBar)
{
}

void OperationLog::line(const QString& text) const
{
    console_->appendText(text);
}

void OperationLog::rule() const
{
    console_->appendText(QStringLiteral("<hr><br>"));
}

void OperationLog::progress(int ile, int max) const
{
    progressBar_->setMinimum(0);
    progressBar_->setMaximum(max);
    progressBar_->setValue(ile);
}

void OperationLog::resetProgress() const
{
    progress(0, 1);
}

// Codes other than 0 and 1 write no result line but still get the rule and the progress reset.
void OperationLog::end(int err) const
{
    if (err == 0)
        line(tr(">Operation failure."));
    else if (err == 1)
        line(tr(">Success!"));
    rule();
    resetProgress();
}
