/*
 * Models a flash chip on a cartridge for the simulated reader's flash commands: an ID reply, a
 * whole-chip erase, and reads and writes that only act after the matching mode command, since ID
 * and erase reset the mode to idle. An erase completes only as the host polls: each read of the
 * reader's response while an erase runs moves it on, and after busy_polls_ busy polls the next one
 * finishes it. Switches inject faults: failed, endless or spoiled erases, dead cells and lost
 * replies. The response-read hook is registered in the constructor and removed in the destructor,
 * because it captures the model.
 */
#include "flash_chip_model.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Status word of the chips' identification answer, then the silicon id:
// manufacturer in bytes 5, device in byte 7.
constexpr uint8_t ID_PREFIX[4] = {0x11, 0x11, 0x80, 0x01};

uint8_t manufacturer_of(uint8_t chip_id)
{
    switch (chip_id) {
    case FlashChipModel::MX29L1100:
    case FlashChipModel::MX29L1101:
    case FlashChipModel::KC_15B0_8E:
    case FlashChipModel::KC_15B0_84:
        return 0xC2;  // Macronix
    case FlashChipModel::MN63F81MPN:
        return 0x32;  // Matsushita
    default:
        // Chip ids outside the listed ones report manufacturer 0x00.
        return 0x00;
    }
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

const uint8_t* bytes_of(const CmdBlock& block)
{
    return reinterpret_cast<const uint8_t*>(&block);
}

}  // namespace

FlashChipModel::FlashChipModel(SimulatedReader& reader, uint8_t chip_id)
    : reader_(reader), cells_(CHIP_SIZE), word_addressing_(chip_id == MX29L1100)
{
    for (size_t i = 0; i < CHIP_SIZE; ++i)
        cells_[i] = uint8_t(i * 7 + (i >> 8));
    std::copy(std::begin(ID_PREFIX), std::end(ID_PREFIX), id_reply_.begin());
    id_reply_[5] = manufacturer_of(chip_id);
    id_reply_[7] = chip_id;

    reader_.on_command(cmd::CMD_FRAM_ID, [this](const CmdBlock& b) { on_id(b); });
    reader_.on_command(cmd::CMD_FRAM_ERASE, [this](const CmdBlock& b) { on_erase(b); });
    reader_.on_command(cmd::CMD_FRAM_READ_MODE, [this](const CmdBlock&) { mode_ = Mode::Read; });
    reader_.on_command(cmd::CMD_FRAM_READ, [this](const CmdBlock& b) { on_read(b); });
    reader_.on_command(cmd::CMD_FRAM_WRITE_MODE, [this](const CmdBlock&) { mode_ = Mode::Write; });
    reader_.on_command(cmd::CMD_FRAM_WRITE, [this](const CmdBlock& b) { on_write(b); });
    reader_.on_response_read([this] { return on_response_read(); });
}

FlashChipModel::~FlashChipModel()
{
    // The hook captures this, so it is removed before the model goes away.
    reader_.on_response_read(nullptr);
}

void FlashChipModel::set_id_reply(const std::array<uint8_t, 8>& bytes)
{
    id_reply_ = bytes;
}

void FlashChipModel::set_busy_polls(int polls)
{
    busy_polls_ = polls;
}

void FlashChipModel::fail_erases(bool fail)
{
    fail_erases_ = fail;
}

void FlashChipModel::never_finish_erases(bool never)
{
    never_finish_ = never;
}

void FlashChipModel::spoil_erases(int n)
{
    spoiled_erases_ = n;
}

void FlashChipModel::dead_cell(size_t offset)
{
    dead_cells_.push_back(offset);
}

void FlashChipModel::lose_replies(int n)
{
    lost_replies_ = n;
}

std::vector<uint8_t>& FlashChipModel::cells()
{
    return cells_;
}

bool FlashChipModel::word_addressing() const
{
    return word_addressing_;
}

int FlashChipModel::erases() const
{
    return erases_;
}

int FlashChipModel::status_polls() const
{
    return status_polls_;
}

// ---- Commands -------------------------------------------------------------

void FlashChipModel::on_id(const CmdBlock&)
{
    mode_ = Mode::Idle;
    uint8_t reply[16] = {};
    std::copy(id_reply_.begin(), id_reply_.end(), reply);
    reader_.set_response(reply, sizeof reply);
}

void FlashChipModel::on_erase(const CmdBlock&)
{
    ++erases_;
    mode_ = Mode::Idle;
    erase_running_ = true;
    // The status reads busy at once; with busy_polls_ 2, two polls count busy_left_ down and the
    // third finishes the erase.
    busy_left_ = busy_polls_;
    set_status(STATUS_BUSY);
}

// B[3] fram_type, B[4..7] chip address, B[8..9] length. Only in read mode.
void FlashChipModel::on_read(const CmdBlock& block)
{
    if (mode_ != Mode::Read)
        return;
    const uint8_t* b = bytes_of(block);
    const uint64_t address = le32(b + 4);
    // With word addressing, address 0x100 starts at byte 0x200; bytes beyond the chip's end stay
    // 0xFF in the reply.
    const size_t start = size_t(word_addressing_ ? address * 2 : address);
    std::vector<uint8_t> data(le16(b + 8), 0xFF);
    for (size_t i = 0; i < data.size() && start + i < CHIP_SIZE; ++i)
        data[i] = cells_[start + i];
    reader_.set_response(data.data(), data.size());
}

// B[4..7] byte address, B[8..9] length (at most 256), B[12..] data. Flash
// cells only go from 1 to 0 when written. Only in write mode.
void FlashChipModel::on_write(const CmdBlock& block)
{
    if (mode_ != Mode::Write)
        return;
    const uint8_t* b = bytes_of(block);
    const size_t address = le32(b + 4);
    const size_t length = std::min<size_t>(le16(b + 8), 256);
    for (size_t i = 0; i < length && address + i < CHIP_SIZE; ++i) {
        // Dead cells keep their old value; the others can only clear bits, so writing without an
        // erase gives the AND of old and new data.
        if (std::find(dead_cells_.begin(), dead_cells_.end(), address + i) == dead_cells_.end())
            cells_[address + i] &= b[12 + i];
    }
}

// ---- Erase status ---------------------------------------------------------

void FlashChipModel::advance_erase()
{
    ++status_polls_;
    // The poll is still counted, but the erase stays running and the status stays busy.
    if (never_finish_)
        return;
    if (busy_left_ > 0) {
        --busy_left_;
        return;
    }
    finish_erase();
}

void FlashChipModel::finish_erase()
{
    erase_running_ = false;
    // A failed erase leaves the cells as they were and reports STATUS_FAILED.
    if (fail_erases_) {
        set_status(STATUS_FAILED);
        return;
    }
    std::fill(cells_.begin(), cells_.end(), 0xFF);
    // A positive count spoils that many erases, a negative one spoils every erase; a spoiled erase
    // leaves byte 0 at 0x00 so the chip does not read as blank.
    if (spoiled_erases_ != 0) {
        cells_[0] = 0x00;
        if (spoiled_erases_ > 0)
            --spoiled_erases_;
    }
    set_status(STATUS_DONE);
}

void FlashChipModel::set_status(uint8_t status)
{
    uint8_t reply[512] = {};
    reply[0] = status;
    reader_.set_response(reply, sizeof reply);
}

// A lost reply delivers nothing; a read while an erase runs is a status
// poll that moves the erase on.
bool FlashChipModel::on_response_read()
{
    if (lost_replies_ != 0) {
        // A negative count loses every reply; a lost read does not count as a status poll, so a
        // running erase does not move on.
        if (lost_replies_ > 0)
            --lost_replies_;
        return false;
    }
    if (erase_running_)
        advance_erase();
    return true;
}

}  // namespace sim
