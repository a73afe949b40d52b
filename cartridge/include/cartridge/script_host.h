// The script host: runs the mapper script for one FamicomThread operation in
// a fresh virtual machine with the natives of that operation. Everything
// here runs on the thread's worker thread.
#pragma once

#include "cartridge/script_operate.h"

#include <squirrel.h>

#include <initializer_list>

// A new machine with the I/O library and the standard error handlers; the
// root table is left on its stack. With a thread, print and error go to its
// log signal and the thread's Cancel flag stops the machine; without one
// they go nowhere. Null when the engine could not allocate the machine.
HSQUIRRELVM script_open(FamicomThread* thread);
// Publishes fn as a plain slot called name in the root table.
void script_register(HSQUIRRELVM v, const SQChar* name, SQFUNCTION fn);
// Loads the script file and calls the operation's script function.
bool script_run_core(HSQUIRRELVM v, FamicomThread* thread);
// Calls the root-table function name with (d, ints...) and the root table as
// this. Returns sq_call's result, or -1 when there is no such function.
SQRESULT script_call(HSQUIRRELVM v, const SQChar* name, FamicomThread* d,
                     std::initializer_list<SQInteger> ints);
// Fetches d (stack index 2) into out; throws into the script when it is not
// a userpointer and returns that error.
SQInteger script_get_thread(HSQUIRRELVM v, FamicomThread** out);
// The machine's print and error function: one log line per call, cut at
// 1023 characters.
void script_print(HSQUIRRELVM v, const SQChar* format, ...);

// The natives. Stack: 1 this, 2 d, 3 the first integer, 4 the second.
// Transfers that do not fit in the buffer throw "buffer overflow"; a transfer
// the reader did not complete throws "read error" or "write error". The
// position moves on by the bytes a read delivered, and by a write's length
// only when the reader took its whole command. After a Cancel they move
// nothing and return no value.
SQInteger cpu_read(HSQUIRRELVM v);   // cpu_read(d, addr, len)
SQInteger cpu_write(HSQUIRRELVM v);  // cpu_write(d, addr, len), write operations
SQInteger cmd_write(HSQUIRRELVM v);  // cmd_write(d, addr1, value1, ...), at most 10 pairs
SQInteger eep_read(HSQUIRRELVM v);   // eep_read(d, x, sel): 512 bytes
SQInteger eep_write(HSQUIRRELVM v);  // eep_write(d, x, sel): 512 bytes, position += sel

// The largest single cpu_read transfer.
constexpr SQInteger CPU_READ_MAX = 0xC00000;
// Script texts longer than this many characters are cut.
constexpr int SCRIPT_PRINT_MAX_CHARS = 1023;
