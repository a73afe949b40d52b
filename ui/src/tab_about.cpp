#include "ui/tab_about.h"

#include "ui/help_links.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

namespace {

// The two-argument arg fills %1 and %2 in one pass, so a percent sign inside the target is not
// read as a placeholder.
QString anchor(const QString& target, const QString& text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text);
}

}  // namespace

TabAbout::TabAbout(QWidget* parent) : QWidget(parent)
{
    outerLayout = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    groupBox = new QGroupBox(tr("Dravo Cartridge Driver/Dumper"), this);
    groupLayout = new QVBoxLayout(groupBox);

    // The Qt version is the one the program runs with, not the one it was
    // built against.
    // The mapper scripts are written in the Squirrel language; the engine
    // that runs them is the program's own and holds no Squirrel code.
    const QString credits = tr("* Squirrel 3.1 stable language Copyright (C) 2003-2016\n  Alberto Demichelis\n"
                               "  The mapper scripts run on this program's own engine.\n\n")
                            + tr("* Qt ") + QString::fromLatin1(qVersion())
                            + tr(" Copyright (C) 2020 The Qt Company Ltd.\n  and other contributors.");
    // Kept only as a local; the group box owns it like the member labels.
    auto* creditsLabel = new QLabel(credits, groupBox);
    productLabel = new QLabel(tr("N64 Cartridge Dumper"), groupBox);
    makerLabel = new QLabel(QStringLiteral("Copyright (C) 2026\nThe n64driver project"), groupBox);

    const QString web = QString::fromLatin1(help_links::WEB_SITE);
    const QString board = QString::fromLatin1(help_links::SUPPORT_BOARD);
    const QString email = QString::fromLatin1(help_links::SUPPORT_EMAIL);
    webLinkLabel = new QLabel(tr("Web site: ") + anchor(web, web), groupBox);
    boardLinkLabel = new QLabel(tr("Support BBS : ") + anchor(board, board), groupBox);
    // The link gets a mailto: target, while the shown text stays the bare address.
    auto* emailLabel = new QLabel(tr("Email: ") + anchor(QStringLiteral("mailto:") + email, email), groupBox);
    // Without this, a QLabel only emits linkActivated; with it, a click opens the target through
    // the desktop's handler.
    webLinkLabel->setOpenExternalLinks(true);
    boardLinkLabel->setOpenExternalLinks(true);
    emailLabel->setOpenExternalLinks(true);

    // The text holds no tags, so the label shows it as plain text with its line breaks kept.
    descriptionLabel = new QLabel(tr("This program and device, called set, enables to:\n"
                                     "- make game backups from owned cartridges and play them on PC,\n"
                                     "- transfer game saves between cartridge and PC,\n"
                                     "- test written by yourself games directly on console \n"
                                     "  (rewritable cartridge required).\n"),
                                  groupBox);

    groupLayout->addWidget(creditsLabel);
    groupLayout->addWidget(productLabel);
    groupLayout->addWidget(makerLabel);
    groupLayout->addWidget(webLinkLabel);
    groupLayout->addWidget(boardLinkLabel);
    groupLayout->addWidget(emailLabel);
    groupLayout->addWidget(descriptionLabel);

    outerLayout->addWidget(groupBox);
}
