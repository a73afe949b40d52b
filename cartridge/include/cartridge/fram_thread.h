// The worker for FlashRAM saves: identifies the save chip, then reads the
// whole chip into the user's file, or erases it, writes the user's file
// into it and optionally reads it back to verify. Reports only through its
// signals; run() executes on the worker thread, canceled() on the GUI thread.
#pragma once

#include "device/device.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <vector>

class N64FramThread : public QThread {
    Q_OBJECT

public:
    static constexpr uint32_t FRAM_SIZE = 131072;    // the chip, always treated as 128 KB
    static constexpr uint32_t READ_SLICE = 8192;     // read progress step
    static constexpr uint32_t READ_CHUNK = 4096;     // bytes per CMD_FRAM_READ
    static constexpr uint32_t WRITE_STEP = 4096;     // bytes per command file of writes
    static constexpr uint32_t WRITE_BLOCK_DATA = 256;
    static constexpr int ERASE_ATTEMPTS = 30;
    static constexpr int64_t ERASE_POLL_LIMIT_MS = 30000;
    static constexpr int ERASE_POLL_PAUSE_MS = 5;

    N64FramThread();
    ~N64FramThread() override;

    // 1 stops the read (no file is written), the erase (its status poll
    // included) and the write loop; the run then ends as a failure that says
    // what was read or what the chip holds.
    std::atomic<int> cancel{0};
    QString fileName;            // target of a read, source of a write
    int mode = 0;                // non-zero: read the chip; 0: erase and write
    bool verify = false;         // read the chip back after a write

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

protected:
    void run() override;

private:
    enum class EraseStatus { Done, Failed, Busy, Unreadable, Cancelled };

    bool operate();
    bool identify(uint8_t& fram_type);
    bool read_chip(uint8_t fram_type);
    uint32_t read_slices(uint8_t fram_type);
    bool load_save_file(uint32_t& n);
    bool erase_chip(uint8_t fram_type, uint32_t n);
    bool erased_readback(uint8_t fram_type, bool& erased);
    EraseStatus poll_erase_status(CmdBlock& block);
    bool write_chip(uint8_t fram_type, uint32_t n);
    bool verify_chip(uint8_t fram_type, uint32_t n);
    uint32_t fram_read(uint8_t fram_type, uint32_t addr, uint8_t* buf, uint32_t len);
    bool cancel_requested() const;
    void log_incomplete_save(const QString& state);
    void log_cancelled_save(const QString& state);
    QString erase_state(bool erased, uint32_t n) const;
    bool send_simple(uint16_t command);
    bool send(CmdBlock* blocks, unsigned len);
    void log_access_problem();
    bool read_reply(uint8_t* buf, unsigned len);
    std::string path() const;

    // Fixed for the object's life; only run() touches them.
    std::vector<uint8_t> fram_buffer;    // ID reply, then the chip image or the write source
    std::vector<uint8_t> fram_readback;  // erase check and verify read-back
    std::vector<CmdBlock> fram_stage;    // the 16 write blocks of one 4 KB step
};
