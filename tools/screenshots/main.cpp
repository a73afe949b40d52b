// Renders the main window with each tab current, without a display, so the
// look can be checked: n64.png, update.png and about.png.
#include "app/tab_dialog.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The offscreen plugin is used only when the caller set no platform, so it runs without a
    // display while an explicit choice is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Fusion makes the rendering independent of the host's native style.
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dummy Project"));
    QCoreApplication::setApplicationName(QStringLiteral("Dummy name"));

    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
        return 1;
    }

    TabDialog dialog;
    dialog.setWindowFlags(Qt::Window);
    dialog.show();
    auto* tabs = dialog.findChild<QTabWidget*>();
    // Tab i is saved as names[i], so the loop expects no more than these three tabs.
    const char* names[] = {"n64.png", "update.png", "about.png"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Lets the new current tab lay out and paint before grab renders the window.
        QApplication::processEvents();
        const QString path = dir + QLatin1Char('/') + QLatin1String(names[i]);
        if (!dialog.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // Each written path goes to standard output; the first failed save exits with 1.
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
