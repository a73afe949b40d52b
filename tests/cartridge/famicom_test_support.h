// Helpers shared by the FamicomThread, script host and mapper script tests:
// a recorder of the thread's signals and script files in the work folder.
#pragma once

#include "cartridge/famicom_thread.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <utility>
#include <vector>

// Records every signal of a thread in emission order. Connected directly, so
// it works whether run() is called on the test thread or the worker thread
// (after wait()).
struct SignalRecord {
    QStringList logs;
    QStringList events;  // "log", "progress a/b", "error n"
    std::vector<std::pair<int, int>> progress;
    std::vector<int> errors;

    void attach(FamicomThread& thread)
    {
        QObject::connect(&thread, &FamicomThread::log, [this](const QString& line) {
            logs << line;
            events << QStringLiteral("log");
        });
        QObject::connect(&thread, &FamicomThread::set_progress, [this](int ile, int max) {
            progress.emplace_back(ile, max);
            events << QStringLiteral("progress %1/%2").arg(ile).arg(max);
        });
        QObject::connect(&thread, &FamicomThread::error, [this](int err) {
            errors.push_back(err);
            events << QStringLiteral("error %1").arg(err);
        });
    }

    // The last two events of a run: set_progress(1, 1), then error(err).
    bool ends_with(int err) const
    {
        return events.size() >= 2 && events.at(events.size() - 2) == QStringLiteral("progress 1/1")
            && events.last() == QStringLiteral("error %1").arg(err) && errors.size() == 1;
    }
};

inline QString work_path(const QString& name)
{
    QDir().mkpath(QStringLiteral(TEST_WORK_DIR));
    return QStringLiteral(TEST_WORK_DIR "/") + name;
}

// Writes a script file into the work folder and returns its path.
inline QString write_script(const QString& name, const QByteArray& text)
{
    const QString path = work_path(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text);
    return path;
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline QString data_path(const char* name)
{
    return QStringLiteral(TEST_DATA_DIR "/") + QString::fromUtf8(name);
}
