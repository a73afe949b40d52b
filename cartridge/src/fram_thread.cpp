#include "cartridge/fram_thread.h"

#include "cartridge/crc32.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned ID_REPLY_SIZE = 16;
constexpr unsigned ID_BYTE = 7;
constexpr unsigned ID_DATA_SHOWN = 8;
constexpr unsigned STATUS_REPLY_SIZE = 512;
constexpr uint8_t ERASE_DONE = 0x55;
constexpr uint8_t ERASE_FAILED = 0xAA;
constexpr uint8_t WORD_ADDRESSING = 0x02;  // fram_type bit: the chip counts 16-bit words
constexpr unsigned BLOCKS_PER_STEP = N64FramThread::WRITE_STEP / N64FramThread::WRITE_BLOCK_DATA;

struct ChipKind {
    uint8_t chip_id;
    const char* line;
    uint8_t fram_type;
};

constexpr ChipKind CHIP_KINDS[] = {
    {0x1E, "Find:MX29L1100", 2},
    {0x1D, "Find:MX29L1101", 1},
    {0xF1, "Find:MN63F81MPN", 5},
    {0x8E, "Find:29L1100KC-15B0", 1},
    {0x84, "Find:29L1100KC-15B0", 1},
};

const ChipKind* find_chip_kind(uint8_t chip_id)
{
    for (const ChipKind& kind : CHIP_KINDS) {
        if (kind.chip_id == chip_id)
            return &kind;
    }
    return nullptr;
}

uint8_t* bytes_of(CmdBlock& block)
{
    return reinterpret_cast<uint8_t*>(&block);
}

// B[3] fram_type, B[4..7] address, B[8..9] length.
void set_chip_fields(CmdBlock& block, uint8_t fram_type, uint32_t address, uint16_t length)
{
    uint8_t* b = bytes_of(block);
    b[3] = fram_type;
    put_le32(b + 4, address);
    put_le16(b + 8, length);
}

bool all_erased(const std::vector<uint8_t>& data)
{
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

N64FramThread::N64FramThread()
    : fram_buffer(FRAM_SIZE), fram_readback(FRAM_SIZE), fram_stage(BLOCKS_PER_STEP)
{
}

N64FramThread::~N64FramThread() = default;

void N64FramThread::canceled()
{
    cancel = 1;
}

void N64FramThread::start(Priority priority)
{
    cancel = 0;
    QThread::start(priority);
}

void N64FramThread::run()
{
    const bool ok = operate();
    emit set_progress(1, 1);
    emit error(ok ? 1 : 0);
}

bool N64FramThread::operate()
{
    const ReaderLock lock;
    if (!lock.held()) {
        emit log(QString::fromStdString(lock.problem()));
        return false;
    }
    if (!find_device()) {
        emit log(tr("Can not found device."));
        log_access_problem();
        return false;
    }
    emit log(tr("Find device: ") + QString::fromUtf8(device_state().device_label.c_str()));
    uint8_t fram_type = 0;
    if (!identify(fram_type))
        return false;
    if (mode != 0)
        return read_chip(fram_type);
    // The save file is read before the erase: a chip is never wiped for a
    // file that cannot replace its contents.
    uint32_t n = 0;
    if (!load_save_file(n))
        return false;
    if (cancel_requested()) {
        emit log(tr("Cancelled: the cartridge save is unchanged."));
        return false;
    }
    if (!erase_chip(fram_type, n))
        return false;
    return write_chip(fram_type, n);
}

bool N64FramThread::identify(uint8_t& fram_type)
{
    if (!send_simple(cmd::CMD_FRAM_ID) || !read_reply(fram_buffer.data(), ID_REPLY_SIZE))
        return false;
    const ChipKind* kind = find_chip_kind(fram_buffer[ID_BYTE]);
    if (kind) {
        emit log(tr(kind->line));
        fram_type = kind->fram_type;
        return true;
    }
    emit log(tr("Unknow FRAM type.\n"));
    QString data = tr("DATA:");
    for (unsigned i = 0; i < ID_DATA_SHOWN; ++i)
        data += QString::number(fram_buffer[i], 16);
    emit log(data);
    return false;
}

bool N64FramThread::read_chip(uint8_t fram_type)
{
    emit log(tr("Start read FRAM...\n"));
    const uint32_t got = read_slices(fram_type);
    // Checked again after the last slice: quitting at once sets Cancel and
    // ends the process soon after, so a file write that has not begun is
    // not begun, and the user's file stays as it was.
    if (cancel_requested()) {
        emit log(got == FRAM_SIZE
                     ? tr("Cancelled: all %1 bytes were read, but the file was not written.").arg(FRAM_SIZE)
                     : tr("Cancelled: %1 of %2 bytes read; the file was not written.").arg(got).arg(FRAM_SIZE));
        return false;
    }
    if (got != FRAM_SIZE) {
        emit log(tr("%1 of %2 bytes read; the file was not written.").arg(got).arg(FRAM_SIZE));
        return false;
    }
    if (write_data_file(path(), fram_buffer.data(), FRAM_SIZE) != int(FRAM_SIZE)) {
        emit log(tr("Save file error.") + fileName);
        return false;
    }
    emit log(tr("Save file success.") + fileName);
    emit log(tr("File CRC: 0x") + QString::number(calc_crc32(fram_buffer.data(), FRAM_SIZE), 16));
    return true;
}

// Reads the chip into fram_buffer slice by slice until its end, a Cancel or
// a failed exchange. Returns the bytes read.
uint32_t N64FramThread::read_slices(uint8_t fram_type)
{
    if (!send_simple(cmd::CMD_FRAM_READ_MODE))
        return 0;
    uint32_t off = 0;
    while (off < FRAM_SIZE && !cancel_requested()) {
        const uint32_t got = fram_read(fram_type, off, fram_buffer.data() + off, READ_SLICE);
        off += got;
        if (got != READ_SLICE)
            break;
        emit set_progress(int(off), int(FRAM_SIZE));
    }
    return off;
}

// The file's first bytes, at most 128 KB, over a buffer of 0xFF: the bytes
// a write step sends beyond the file's end are erased cells.
bool N64FramThread::load_save_file(uint32_t& n)
{
    std::fill(fram_buffer.begin(), fram_buffer.end(), 0xFF);
    const int got = read_data_file(path(), fram_buffer.data(), FRAM_SIZE, 0);
    if (got <= 0) {
        emit log(tr("sram/fram file size error."));
        return false;
    }
    n = uint32_t(got);
    return true;
}

// Erases the chip, trying again while the read-back is not all 0xFF. A
// Cancel ends it after the running attempt, or at once during the status
// poll. Once an erase command went out, every end but success says that the
// chip's old contents are gone (n is the size of the file that was to be
// written): erased when the read-back showed it, partly erased otherwise.
bool N64FramThread::erase_chip(uint8_t fram_type, uint32_t n)
{
    emit log(tr("Start erase FRAM..."));
    int i = 1;
    for (;;) {
        emit set_progress(i, ERASE_ATTEMPTS);
        CmdBlock block;
        cmd_block_init(block, cmd::CMD_FRAM_ERASE);
        // A first erase command the reader did not take leaves the chip as
        // it was; a later one comes after an attempt that erased it in part.
        if (!send(&block, sizeof block)) {
            if (i > 1)
                log_incomplete_save(erase_state(false, n));
            return false;
        }
        const EraseStatus status = poll_erase_status(block);
        if (status == EraseStatus::Cancelled) {
            log_cancelled_save(erase_state(false, n));
            return false;
        }
        if (status == EraseStatus::Failed)
            emit log(tr("erase error."));
        bool erased = false;
        if (status == EraseStatus::Unreadable || status == EraseStatus::Failed
            || (status == EraseStatus::Done && !erased_readback(fram_type, erased))) {
            log_incomplete_save(erase_state(false, n));
            return false;
        }
        if (cancel_requested()) {
            log_cancelled_save(erase_state(erased, n));
            return false;
        }
        if (erased) {
            emit log(tr("Erase FRAM success."));
            emit set_progress(i, i);
            return true;
        }
        if (i >= ERASE_ATTEMPTS) {
            emit log(tr("erase time out."));
            log_incomplete_save(erase_state(false, n));
            return false;
        }
        ++i;
        emit set_progress(i, 2 * ERASE_ATTEMPTS);
    }
}

bool N64FramThread::erased_readback(uint8_t fram_type, bool& erased)
{
    if (!send_simple(cmd::CMD_FRAM_READ_MODE))
        return false;
    if (fram_read(fram_type, 0, fram_readback.data(), FRAM_SIZE) != FRAM_SIZE)
        return false;
    erased = all_erased(fram_readback);
    return true;
}

// Reads the status byte until the chip reports done or failed. An erase
// that reports neither within the limit counts as an attempt that did not
// erase the chip. Cancel is read at every pass, so it ends the poll within
// one pause.
N64FramThread::EraseStatus N64FramThread::poll_erase_status(CmdBlock& block)
{
    uint8_t* status = bytes_of(block);
    platform::Clock& clock = platform::clock();
    const int64_t start = clock.monotonic_ms();
    for (;;) {
        status[0] = 1;
        if (!read_reply(status, STATUS_REPLY_SIZE))
            return EraseStatus::Unreadable;
        if (status[0] == ERASE_DONE)
            return EraseStatus::Done;
        if (status[0] == ERASE_FAILED)
            return EraseStatus::Failed;
        if (cancel_requested())
            return EraseStatus::Cancelled;
        if (clock.monotonic_ms() - start >= ERASE_POLL_LIMIT_MS)
            return EraseStatus::Busy;
        clock.sleep_ms(ERASE_POLL_PAUSE_MS);
    }
}

bool N64FramThread::write_chip(uint8_t fram_type, uint32_t n)
{
    emit log(tr("Start write FRAM..."));
    if (!send_simple(cmd::CMD_FRAM_WRITE_MODE))
        return false;
    emit set_progress(2048, int(n));
    for (uint32_t off = 0; off < n; off += WRITE_STEP) {
        if (cancel_requested()) {
            log_cancelled_save(tr("%1 of %2 bytes written").arg(off).arg(n));
            return false;
        }
        for (unsigned k = 0; k < BLOCKS_PER_STEP; ++k) {
            const uint32_t address = off + WRITE_BLOCK_DATA * k;
            CmdBlock& block = fram_stage[k];
            cmd_block_init(block, cmd::CMD_FRAM_WRITE);
            set_chip_fields(block, fram_type, address, WRITE_BLOCK_DATA);
            std::memcpy(bytes_of(block) + 12, fram_buffer.data() + address, WRITE_BLOCK_DATA);
        }
        if (!send(fram_stage.data(), unsigned(fram_stage.size() * sizeof(CmdBlock)))) {
            log_incomplete_save(tr("%1 of %2 bytes written").arg(off).arg(n));
            return false;
        }
        emit set_progress(int(off), int(n));
    }
    emit log(tr("Write FRAM success."));
    return verify ? verify_chip(fram_type, n) : true;
}

bool N64FramThread::verify_chip(uint8_t fram_type, uint32_t n)
{
    emit log(tr("Start verify FRAM..."));
    if (!send_simple(cmd::CMD_FRAM_READ_MODE))
        return false;
    if (fram_read(fram_type, 0, fram_readback.data(), FRAM_SIZE) != FRAM_SIZE)
        return false;
    if (std::memcmp(fram_buffer.data(), fram_readback.data(), n) != 0) {
        emit log(tr("Verify FRAM error."));
        return false;
    }
    emit log(tr("Verify FRAM success."));
    return true;
}

// Reads len bytes (a multiple of 4096) from chip byte offset addr, stopping
// at the first failed exchange. Returns the bytes read. Chips with word
// addressing take the offset in 16-bit words.
uint32_t N64FramThread::fram_read(uint8_t fram_type, uint32_t addr, uint8_t* buf, uint32_t len)
{
    const bool words = (fram_type & WORD_ADDRESSING) != 0;
    uint32_t a = words ? addr / 2 : addr;
    CmdBlock block;
    cmd_block_init(block, cmd::CMD_FRAM_READ);
    for (uint32_t off = 0; off < len; off += READ_CHUNK) {
        set_chip_fields(block, fram_type, a, READ_CHUNK);
        if (!send(&block, sizeof block) || !read_reply(buf + off, READ_CHUNK))
            return off;
        a += words ? READ_CHUNK / 2 : READ_CHUNK;
    }
    std::fputs("\n", stdout);
    return len;
}

bool N64FramThread::cancel_requested() const
{
    return cancel.load() != 0;
}

// One line for a write that stopped after the erase began: what the chip
// now holds.
void N64FramThread::log_incomplete_save(const QString& state)
{
    emit log(tr("The cartridge save is now incomplete (%1).").arg(state));
}

void N64FramThread::log_cancelled_save(const QString& state)
{
    emit log(tr("Cancelled: the cartridge save is now incomplete (%1).").arg(state));
}

// What an erase that did not lead to a write left: erased when the
// read-back showed every cell 0xFF, partly erased otherwise.
QString N64FramThread::erase_state(bool erased, uint32_t n) const
{
    return erased ? tr("erased, 0 of %1 bytes written").arg(n) : tr("partly erased, 0 of %1 bytes written").arg(n);
}

bool N64FramThread::send_simple(uint16_t command)
{
    CmdBlock block;
    cmd_block_init(block, command);
    return send(&block, sizeof block);
}

bool N64FramThread::send(CmdBlock* blocks, unsigned len)
{
    if (cart_send_cmd(blocks, len) == int(len))
        return true;
    emit log(tr("Send FRAM command error."));
    log_access_problem();
    return false;
}

// Why the reader could not be used, when the user can mend it.
void N64FramThread::log_access_problem()
{
    const std::string line = reader_access_problem();
    if (!line.empty())
        emit log(QString::fromStdString(line));
}

bool N64FramThread::read_reply(uint8_t* buf, unsigned len)
{
    if (msc_read_response(0, buf, len) == int(len))
        return true;
    emit log(tr("Read FRAM error."));
    return false;
}

std::string N64FramThread::path() const
{
    return fileName.toUtf8().toStdString();
}
