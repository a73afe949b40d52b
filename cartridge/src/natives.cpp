// The natives that the mapper script calls. Each first looks at the thread's
// Cancel flag: after a Cancel it moves nothing and returns at once, and the
// machine's cancel check (script_open) ends the script within a few
// thousand steps, past any catch and without an error report. Otherwise it
// checks its arguments in the order count, first integer, second integer,
// d; then moves data between the cartridge and the thread's buffer at its
// running position. A transfer counts only when the reader moved exactly the
// bytes asked for. The position moves on only over bytes the reader gave or
// took, so the thread's end line can say exactly what was read or written.
#include "cartridge/famicom_thread.h"
#include "cartridge/script_host.h"

#include "device/device.h"

#include <cstdint>

namespace {

constexpr int EEPROM_PAGE = 512;
constexpr int MAX_PAIRS = 10;
constexpr int BLOCK = static_cast<int>(cmd::BLOCK_SIZE);
constexpr int WRITE_CHUNK = 64;  // data bytes per cartridge write block

// Bytes of command blocks that a cartridge write of len bytes sends.
int64_t write_command_bytes(SQInteger len)
{
    return len <= 0 ? 0 : (static_cast<int64_t>(len) + WRITE_CHUNK - 1) / WRITE_CHUNK * BLOCK;
}

// True once Cancel was pressed for the thread the machine serves. The
// machine's foreign pointer is that thread (none for a machine without one).
bool cancel_requested(HSQUIRRELVM v)
{
    const auto* thread = static_cast<const FamicomThread*>(sq_getforeignptr(v));
    return thread != nullptr && thread->cancel.load() != 0;
}

// What a native returns when Cancel was pressed: no value, nothing moved.
SQInteger cancelled(HSQUIRRELVM)
{
    return 0;
}

// Reads the two integers at stack indexes 3 and 4 and the thread at index 2.
// Returns 0, or the thrown error for the native to return.
SQInteger take_arguments(HSQUIRRELVM v, SQInteger* first, SQInteger* second, FamicomThread** thread)
{
    if (sq_gettop(v) < 4)
        return sq_throwerror(v, "argument number error");
    if (sq_gettype(v, 3) != OT_INTEGER)
        return sq_throwerror(v, "argument type error");
    sq_getinteger(v, 3, first);
    if (sq_gettype(v, 4) != OT_INTEGER)
        return sq_throwerror(v, "argument type error");
    sq_getinteger(v, 4, second);
    return script_get_thread(v, thread);
}

// True when a transfer of len bytes at the thread's position lies inside its
// buffer (romSize bytes).
bool fits(const FamicomThread* thread, SQInteger len)
{
    const int64_t start = thread->position;
    return thread->buffer != nullptr && start >= 0 && len >= 0 && start + len <= thread->romSize;
}

SQInteger overflow(HSQUIRRELVM v)
{
    return sq_throwerror(v, "buffer overflow");
}

}  // namespace

SQInteger cpu_read(HSQUIRRELVM v)
{
    if (cancel_requested(v))
        return cancelled(v);
    SQInteger addr = 0, len = 0;
    FamicomThread* thread = nullptr;
    if (const SQInteger err = take_arguments(v, &addr, &len, &thread))
        return err;
    if (len > CPU_READ_MAX)
        len = CPU_READ_MAX;
    if (!fits(thread, len))
        return overflow(v);
    const int n = cart_access().read(static_cast<uint32_t>(addr), thread->buffer + thread->position,
                                     static_cast<uint32_t>(len));
    if (n > 0)
        thread->position += n > len ? len : n;
    emit thread->set_progress(thread->position, thread->romSize);
    if (n != len)
        return sq_throwerror(v, "read error");
    return 0;
}

SQInteger cpu_write(HSQUIRRELVM v)
{
    if (cancel_requested(v))
        return cancelled(v);
    SQInteger addr = 0, len = 0;
    FamicomThread* thread = nullptr;
    if (const SQInteger err = take_arguments(v, &addr, &len, &thread))
        return err;
    if (!fits(thread, len))
        return overflow(v);
    const int written = cart_access().write(static_cast<uint32_t>(addr), thread->buffer + thread->position, len);
    const bool sent = written == write_command_bytes(len);
    if (sent)
        thread->position += len;
    else
        thread->writeCutShort = true;
    emit thread->set_progress(thread->position, thread->ramSize);
    if (!sent)
        return sq_throwerror(v, "write error");
    return 0;
}

SQInteger eep_read(HSQUIRRELVM v)
{
    if (cancel_requested(v))
        return cancelled(v);
    SQInteger x = 0, sel = 0;
    FamicomThread* thread = nullptr;
    if (const SQInteger err = take_arguments(v, &x, &sel, &thread))
        return err;
    if (!fits(thread, EEPROM_PAGE))
        return overflow(v);
    const int n = cart_eep_read(thread->buffer + thread->position, sel);
    if (n == EEPROM_PAGE)
        thread->position += EEPROM_PAGE;
    emit thread->set_progress(thread->position, thread->ramSize);
    if (n != EEPROM_PAGE)
        return sq_throwerror(v, "read error");
    return 0;
}

SQInteger eep_write(HSQUIRRELVM v)
{
    if (cancel_requested(v))
        return cancelled(v);
    SQInteger x = 0, sel = 0;
    FamicomThread* thread = nullptr;
    if (const SQInteger err = take_arguments(v, &x, &sel, &thread))
        return err;
    const int64_t next = static_cast<int64_t>(thread->position) + sel;
    if (!fits(thread, EEPROM_PAGE) || next < 0 || next > INT32_MAX)
        return overflow(v);
    const bool sent = cart_eep_write(thread->buffer + thread->position, sel) == 2 * BLOCK;
    if (sent)
        thread->position = static_cast<int>(next);
    else
        thread->writeCutShort = true;
    emit thread->set_progress(thread->position, thread->ramSize);
    if (!sent)
        return sq_throwerror(v, "write error");
    return 0;
}

SQInteger cmd_write(HSQUIRRELVM v)
{
    if (cancel_requested(v))
        return cancelled(v);
    const SQInteger top = sq_gettop(v);
    if (top < 4)
        return sq_throwerror(v, "argument number error");
    uint32_t addrs[MAX_PAIRS] = {};
    uint32_t values[MAX_PAIRS] = {};
    int pairs = 0;
    for (SQInteger index = 3; index < top && pairs < MAX_PAIRS; index += 2, ++pairs) {
        if (sq_gettype(v, index) != OT_INTEGER || sq_gettype(v, index + 1) != OT_INTEGER)
            return sq_throwerror(v, "argument type error");
        SQInteger addr = 0, value = 0;
        sq_getinteger(v, index, &addr);
        sq_getinteger(v, index + 1, &value);
        addrs[pairs] = static_cast<uint32_t>(addr);
        values[pairs] = static_cast<uint32_t>(value);
    }
    // A command file the reader did not take whole fails the call, with no
    // error text of its own.
    if (cart_access().cmd_write(addrs, values, pairs) != pairs * BLOCK)
        return SQ_ERROR;
    return 0;
}
