/*
 * Tests the About tab: one titled group box holding seven labels that must appear top to bottom on
 * screen. The first label carries the Squirrel and Qt credits, the Qt one naming the version
 * qVersion() reports at run time. The three link labels carry HTML anchors and open them outside
 * the program. The last label holds the description. Labels are reached by their findChildren
 * order, which the later tests index into, and labelsTopToBottom checks that this order matches
 * the on-screen layout.
 */
#include "ui/help_links.h"
#include "ui/tab_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QTest>

class TestTabAbout : public QObject {
    Q_OBJECT

private slots:
    void oneTitledBox();
    void labelsTopToBottom();
    void creditsTheLanguageAndTheRunningQt();
    void linksOpenOutside();
    void description();
};

namespace {

// Other tests index this list by position: 0 for the credits, 3 to 5 for the links and 6 for the
// description.
QList<QLabel*> labels(TabAbout& tab)
{
    return tab.findChild<QGroupBox*>()->findChildren<QLabel*>();
}

}  // namespace

void TestTabAbout::oneTitledBox()
{
    TabAbout tab(nullptr);
    QCOMPARE(tab.findChildren<QGroupBox*>().size(), 1);
    QCOMPARE(tab.findChild<QGroupBox*>()->title(), QStringLiteral("Dravo Cartridge Driver/Dumper"));
    QCOMPARE(tab.windowTitle(), QStringLiteral("About"));
}

void TestTabAbout::labelsTopToBottom()
{
    TabAbout tab(nullptr);
    // The tab is shown so its layout assigns geometries; the top positions are compared only after
    // that.
    tab.show();
    const QList<QLabel*> all = labels(tab);
    QCOMPARE(all.size(), 7);
    for (int i = 1; i < all.size(); ++i)
        QVERIFY(all[i]->geometry().top() > all[i - 1]->geometry().top());
    QVERIFY(all[0]->text().startsWith(QStringLiteral("* Squirrel 3.1 stable ")));
    QCOMPARE(all[1]->text(), QStringLiteral("N64 Cartridge Dumper"));
    QCOMPARE(all[2]->text().count(QLatin1Char('\n')), 1);  // notice, then the maker's name
    QVERIFY(all[2]->text().contains(QStringLiteral("n64driver")));
    QVERIFY(all[3]->text().startsWith(QStringLiteral("Web site: ")));
    QVERIFY(all[4]->text().startsWith(QStringLiteral("Support BBS : ")));
    QVERIFY(all[5]->text().startsWith(QStringLiteral("Email: ")));
    QVERIFY(all[6]->text().startsWith(QStringLiteral("This program and device")));
}

void TestTabAbout::creditsTheLanguageAndTheRunningQt()
{
    TabAbout tab(nullptr);
    const QString credits = labels(tab).at(0)->text();
    // The two credits are separated by a blank line, so splitting on it must give exactly two
    // parts.
    const QStringList parts = credits.split(QStringLiteral("\n\n"));
    QCOMPARE(parts.size(), 2);
    // Squirrel: the language credited, the years on the first line, the
    // holder indented below, and the engine named as the program's own.
    QCOMPARE(parts[0].split(QLatin1Char('\n')),
             QStringList({"* Squirrel 3.1 stable language Copyright (C) 2003-2016", "  Alberto Demichelis",
                          "  The mapper scripts run on this program's own engine."}));
    // The version comes from qVersion() at run time, so the credit names the Qt library actually
    // running, not a fixed text.
    QVERIFY(parts[1].startsWith(QStringLiteral("* Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" ")));
    const QStringList qt = parts[1].split(QLatin1Char('\n'));
    QCOMPARE(qt.size(), 2);
    QVERIFY(qt[1].startsWith(QStringLiteral("  ")));
    QCOMPARE(labels(tab).at(0)->textFormat(), Qt::AutoText);
}

void TestTabAbout::linksOpenOutside()
{
    TabAbout tab(nullptr);
    const QList<QLabel*> all = labels(tab);
    const QString web = help_links::WEB_SITE;
    const QString board = help_links::SUPPORT_BOARD;
    const QString email = help_links::SUPPORT_EMAIL;
    // Plain anchors for the web site and board, and mailto: for the email, so each opens in the
    // matching outside program.
    QCOMPARE(all[3]->text(), QStringLiteral("Web site: <a href=\"%1\">%1</a>").arg(web));
    QCOMPARE(all[4]->text(), QStringLiteral("Support BBS : <a href=\"%1\">%1</a>").arg(board));
    QCOMPARE(all[5]->text(), QStringLiteral("Email: <a href=\"mailto:%1\">%1</a>").arg(email));
    // Only labels 3 to 5 open links externally; every other label must have it off.
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all[i]->openExternalLinks(), i >= 3 && i <= 5);
}

void TestTabAbout::description()
{
    TabAbout tab(nullptr);
    // Compared exactly, so even the space before the last line break and the final newline must
    // match.
    QCOMPARE(labels(tab).at(6)->text(),
             QStringLiteral("This program and device, called set, enables to:\n"
                            "- make game backups from owned cartridges and play them on PC,\n"
                            "- transfer game saves between cartridge and PC,\n"
                            "- test written by yourself games directly on console \n"
                            "  (rewritable cartridge required).\n"));
}

QTEST_MAIN(TestTabAbout)
#include "test_tab_about.moc"
