/*
 * Builds the default chooser from the QFileDialog static functions: each opens a modal dialog and
 * returns the chosen path, or empty text when cancelled.
 */
#include "ui/file_chooser.h"

#include <QFileDialog>

FileChooser FileChooser::dialogs()
{
    FileChooser chooser;
    chooser.saveFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    chooser.openFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    return chooser;
}
