// The "About" tab: credits, product and maker lines, help links and a short
// description. Built once; it never changes afterwards.
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QVBoxLayout;

class TabAbout : public QWidget {
    Q_OBJECT

public:
    explicit TabAbout(QWidget* parent);

private:
    QVBoxLayout* outerLayout;
    QGroupBox* groupBox;
    QLabel* productLabel;
    QLabel* makerLabel;
    QLabel* descriptionLabel;
    QLabel* webLinkLabel;
    QLabel* boardLinkLabel;
    QVBoxLayout* groupLayout;
};
