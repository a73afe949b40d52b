/*
 * Runs the main window until its event loop ends, then passes the exit code to
 * endProcessIfWorkerRuns while the dialog still exists.
 */
#include "app/program_end.h"
#include "app/tab_dialog.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dummy Project"));
    QCoreApplication::setApplicationName(QStringLiteral("Dummy name"));

    int result = 0;
    {
        TabDialog dialog;
        dialog.setWindowFlags(Qt::Window);
        dialog.show();
        result = app.exec();
        // Called inside the block, so a running worker ends the process here, before the dialog's
        // destructor runs.
        endProcessIfWorkerRuns(dialog, result);
    }
    return result;
}
