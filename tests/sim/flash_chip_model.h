// A FlashRAM save chip (128 KB) attached to the simulated reader. It answers
// the six save-chip commands: the ID reply, the erase with its status
// replies, read and write modes, reads (in 16-bit words for the chips that
// count that way) and writes that can only clear bits, like real flash
// cells. Faults: an erase that never finishes or fails, erases that leave a
// cell unerased, a cell that takes no writes, and lost replies.
//
// The erase status changes while the program polls it: the model moves the
// erase on at every read of the reader's response area.
#pragma once

#include "simulated_reader.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class FlashChipModel {
public:
    static constexpr size_t CHIP_SIZE = 131072;
    static constexpr uint8_t STATUS_BUSY = 0x00;
    static constexpr uint8_t STATUS_DONE = 0x55;
    static constexpr uint8_t STATUS_FAILED = 0xAA;

    // Chip ids (byte 7 of the ID reply) of the known chips.
    static constexpr uint8_t MX29L1100 = 0x1E;      // counts 16-bit words
    static constexpr uint8_t MX29L1101 = 0x1D;
    static constexpr uint8_t MN63F81MPN = 0xF1;
    static constexpr uint8_t KC_15B0_8E = 0x8E;     // 29L1100KC-15B0
    static constexpr uint8_t KC_15B0_84 = 0x84;     // 29L1100KC-15B0

    // A chip with this id, its cells holding a pattern that is not erased.
    // Any id the program does not know makes an unknown chip.
    FlashChipModel(SimulatedReader& reader, uint8_t chip_id);
    ~FlashChipModel();

    FlashChipModel(const FlashChipModel&) = delete;
    FlashChipModel& operator=(const FlashChipModel&) = delete;

    // ---- Configuration -------------------------------------------------
    // Bytes 0 to 7 of the ID reply (bytes 8 to 15 stay 0).
    void set_id_reply(const std::array<uint8_t, 8>& bytes);
    // Status polls answered "busy" before an erase reports its end.
    void set_busy_polls(int polls);
    // Every erase ends with the status 0xAA and leaves the cells alone.
    void fail_erases(bool fail);
    // Every erase stays busy for ever.
    void never_finish_erases(bool never);
    // The next n erases report done but leave cell 0 at 0x00, so the
    // read-back is not all 0xFF (-1: every erase).
    void spoil_erases(int n);
    // The cell at offset takes no writes (it keeps what it holds).
    void dead_cell(size_t offset);
    // The next n reads of the response file fail (-1: every one).
    void lose_replies(int n);

    // ---- State -------------------------------------------------------------
    std::vector<uint8_t>& cells();
    bool word_addressing() const;
    int erases() const;        // CMD_FRAM_ERASE received
    int status_polls() const;  // response reads while an erase ran

private:
    enum class Mode { Idle, Read, Write };

    void on_id(const CmdBlock& block);
    void on_erase(const CmdBlock& block);
    void on_read(const CmdBlock& block);
    void on_write(const CmdBlock& block);
    void advance_erase();
    void finish_erase();
    void set_status(uint8_t status);
    bool on_response_read();

    SimulatedReader& reader_;
    std::vector<uint8_t> cells_;
    std::array<uint8_t, 8> id_reply_{};
    bool word_addressing_ = false;
    Mode mode_ = Mode::Idle;

    bool erase_running_ = false;
    int busy_polls_ = 3;
    int busy_left_ = 0;
    bool fail_erases_ = false;
    bool never_finish_ = false;
    int spoiled_erases_ = 0;
    std::vector<size_t> dead_cells_;
    int lost_replies_ = 0;

    int erases_ = 0;
    int status_polls_ = 0;
};

}  // namespace sim
