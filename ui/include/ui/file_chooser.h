// How the cartridge tab asks the user for a file: a modal file dialog.
// Tests install their own functions so that no dialog opens.
#pragma once

#include <QString>

#include <functional>

class QWidget;

struct FileChooser {
    // (parent, caption, start directory, name filter) -> chosen file, or the
    // empty text when the user cancelled.
    using Ask = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

    Ask saveFileName;  // a file to write
    Ask openFileName;  // an existing file to read

    // The QFileDialog static functions.
    static FileChooser dialogs();
};
