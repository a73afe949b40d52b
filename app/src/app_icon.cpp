#include "app_icon.h"

#include <QSize>
#include <QString>

QIcon applicationIcon()
{
    // The resources live in a static library: make sure they are linked in.
    Q_INIT_RESOURCE(app_icon);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/n64driver.png").arg(size), QSize(size, size));
    return icon;
}
