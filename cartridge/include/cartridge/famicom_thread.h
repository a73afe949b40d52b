// The worker thread of one script-driven cartridge operation: dump the ROM,
// dump a save or write a save back, through the mapper script.
#pragma once

#include "cartridge/operations.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

class FamicomThread : public QThread {
    Q_OBJECT

public:
    FamicomThread() = default;
    ~FamicomThread() override = default;

    // Set by canceled(), cleared by start(). The natives and the script
    // machine read it, so a Cancel stops the mapper script at its next
    // native call, loop pass or call. Atomic because the GUI thread writes it
    // while the run may be going.
    std::atomic<int> cancel{0};
    QString fileName;    // target of a dump, source of a save write
    QString scriptName;  // full path of the mapper script
    int operation = OP_DUMP_ROM;
    int ramType = RAM_SRAM;
    int romSize = 0;     // transfer buffer size (the save size for saves)
    int ramSize = 0;     // save size in bytes
    int position = 0;    // offset in buffer of the next transfer: the bytes read or written so far
    // A save write's command did not reach the reader whole (a command file
    // cut short): the reader may have taken part of it, past position.
    bool writeCutShort = false;
    uint8_t* buffer = nullptr;  // allocated and released by each run

signals:
    void log(QString);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();

public:
    // Clears the Cancel flag, then starts the run. The flag is cleared here
    // rather than in run(), so a Cancel clicked right after the start is
    // never lost.
    void start(Priority priority = InheritPriority);
    // One operation; runs on the worker thread after start(). Public so that
    // tests and the benchmark can run an operation on their own thread.
    void run() override;

private:
    void fail();
    void log_access_problem();
    void finish_script_stage(bool script_ok, int size);
    void finish_dump(int size);
    void end_unfinished_dump(bool script_ok, int size);
    void end_write(bool script_ok, int size);
    void end_unfinished_write(bool script_ok, int size);
    void derive_save_code();
};
