/*
 * Runs a mapper script for a FamicomThread. script_operate turns away operations that are neither
 * a dump nor a write, then opens a machine with script_open and registers the natives for that
 * kind of operation. It then runs script_run_core and closes the machine. script_open binds the
 * machine to the thread, so that print output goes to the thread's log and Cancel stops the
 * machine. script_run_core loads the script file and calls one entry function with the thread
 * pointer and two integers. Natives get that pointer back through script_get_thread.
 */
#include "cartridge/script_host.h"

#include "cartridge/famicom_thread.h"

#include <sqstdio.h>

#include <QCoreApplication>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

QString host_text(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// Print sink for a machine opened without a thread: with no log to send to, output is dropped.
void print_nowhere(HSQUIRRELVM, const SQChar*, ...) {}

// The machine asks this every few thousand loop passes and calls: a Cancel
// stops the script for good, an endless loop included.
SQBool cancel_pressed(HSQUIRRELVM, SQUserPointer thread)
{
    return static_cast<const FamicomThread*>(thread)->cancel.load() != 0 ? SQTrue : SQFalse;
}

// Length in bytes of the first max_chars UTF-8 characters of text; a cut
// there never falls inside a multi-byte sequence.
size_t utf8_prefix_bytes(const std::string& text, int max_chars)
{
    // A byte counts as a character only when it is not a 10xxxxxx continuation byte, so a cut is
    // never placed between a lead byte and its continuations. For "aé" (61 C3 A9) with max_chars
    // 1, 'a' makes chars 1, and C3 then returns 1.
    int chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (continuation)
            continue;
        if (chars == max_chars)
            return i;
        ++chars;
    }
    return text.size();
}

std::string format_text(const SQChar* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    // The list is copied because measuring consumes it. A null buffer only measures. A negative
    // result (encoding error) or zero gives an empty string.
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0)
        return std::string();
    // One extra byte for the terminating zero that vsnprintf always writes.
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(std::strlen(text.c_str()));  // the text ends at its first zero
    return text;
}

// One row per script name. register_natives takes the dump or the write column, so a script's
// cpu_write runs cmd_write during a dump.
struct Native {
    const SQChar* name;
    SQFUNCTION dump;   // served in the dump operations, nullptr: not published
    SQFUNCTION write;  // served in the write operations
};

// Which native serves which script name.
const Native NATIVES[] = {
    {"cpu_read", cpu_read, cpu_read},
    {"cpu_write", cmd_write, cpu_write},
    {"cmd_write", cmd_write, cmd_write},
    {"eep_read", eep_read, nullptr},
    {"eep_write", nullptr, eep_write},
};

// The machine's last error when it is a string. False for any other value.
bool last_error_text(HSQUIRRELVM v, std::string& text)
{
    // The stack is set back to this height, so the pushed error never stays behind for the caller.
    const SQInteger top = sq_gettop(v);
    sq_getlasterror(v);
    const SQChar* chars = nullptr;
    const bool is_text = SQ_SUCCEEDED(sq_getstring(v, -1, &chars)) && chars != nullptr;
    if (is_text)
        text = chars;
    sq_settop(v, top);
    return is_text;
}

// True when the machine's last error says the script ran out of memory:
// the machine's ceiling for script objects, or the process itself.
bool out_of_memory(HSQUIRRELVM v)
{
    std::string text;
    return last_error_text(v, text) && (text == "not enough memory" || text == "out of memory");
}

// Names the script file that could not be loaded and the engine's reason:
// without it the log would only say that the run failed.
void report_load_failure(HSQUIRRELVM v, FamicomThread* thread)
{
    std::string cause;
    const QString reason = last_error_text(v, cause) ? QString::fromUtf8(cause.c_str())
                                                     : host_text("the script engine gave no reason");
    emit thread->log(host_text("The mapper script %1 could not be loaded: %2").arg(thread->scriptName, reason));
}

void report_out_of_memory(HSQUIRRELVM v, FamicomThread* thread)
{
    if (out_of_memory(v))
        emit thread->log(host_text("The mapper script ran out of memory and was stopped."));
}

void register_natives(HSQUIRRELVM v, bool dump)
{
    // A null column entry leaves the name undefined, so eep_read does not exist during a write.
    for (const Native& native : NATIVES) {
        SQFUNCTION fn = dump ? native.dump : native.write;
        if (fn != nullptr)
            script_register(v, native.name, fn);
    }
}

}  // namespace

bool script_operate(FamicomThread* thread)
{
    const bool dump = is_dump_operation(thread->operation);
    if (!dump && !is_write_operation(thread->operation)) {
        emit thread->log(host_text("Unknow operate!"));
        return false;
    }
    HSQUIRRELVM v = script_open(thread);
    if (v == nullptr) {
        emit thread->log(host_text("Not enough memory for the script machine."));
        return false;
    }
    register_natives(v, dump);
    const bool ok = script_run_core(v, thread);
    // Pops the root table that script_open left pushed.
    sq_pop(v, 1);
    sq_close(v);
    return ok;
}

HSQUIRRELVM script_open(FamicomThread* thread)
{
    HSQUIRRELVM v = sq_open(1024);
    if (v == nullptr)
        return nullptr;
    if (thread != nullptr) {
        // Both cancel_requested in the natives and script_print find the thread through this
        // foreign pointer.
        sq_setforeignptr(v, thread);
        sq_setprintfunc(v, script_print, script_print);
        sq_setcancelcheck(v, cancel_pressed, thread);
    } else {
        // A machine without a thread gets no foreign pointer and no cancel check.
        sq_setprintfunc(v, print_nowhere, print_nowhere);
    }
    sq_pushroottable(v);
    sqstd_seterrorhandlers(v);
    sqstd_register_iolib(v);
    return v;
}

void script_register(HSQUIRRELVM v, const SQChar* name, SQFUNCTION fn)
{
    // Pushes root, name and closure; sq_newslot at -3 adds the slot to root, and the pop returns
    // the stack to its height.
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, fn, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

bool script_run_core(HSQUIRRELVM v, FamicomThread* thread)
{
    const QByteArray path = thread->scriptName.toUtf8();
    // The loaded file's return value is not kept, and the standard error printing is on.
    if (SQ_FAILED(sqstd_dofile(v, path.constData(), SQFalse, SQTrue))) {
        emit thread->log(host_text("dump core script error\n"));
        report_load_failure(v, thread);
        report_out_of_memory(v, thread);
        return false;
    }

    SQRESULT r;
    // A ROM dump passes romSize for both integers; the other operations pass ramSize and ramType.
    if (thread->operation == OP_DUMP_ROM) {
        emit thread->log(host_text("Start dump rom..."));
        r = script_call(v, "cpu_dump", thread, {thread->romSize, thread->romSize});
        // Logged even when the call failed.
        emit thread->log(host_text("Dump rom finish."));
    } else if (is_dump_operation(thread->operation)) {
        emit thread->log(host_text("Start dump save..."));
        r = script_call(v, "save_dump", thread, {thread->ramSize, thread->ramType});
        emit thread->log(host_text("Dump save finish."));
    } else {
        emit thread->log(host_text("Start write save..."));
        r = script_call(v, "save_write", thread, {thread->ramSize, thread->ramType});
        emit thread->log(host_text("Write save finish."));
    }
    if (SQ_FAILED(r))
        report_out_of_memory(v, thread);
    return SQ_SUCCEEDED(r);
}

SQRESULT script_call(HSQUIRRELVM v, const SQChar* name, FamicomThread* d,
                     std::initializer_list<SQInteger> ints)
{
    // Every exit sets the stack back to this height.
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    // sq_get swaps the name for the root table's value; a script without that function gets -1 and
    // nothing is called.
    if (SQ_FAILED(sq_get(v, -2))) {
        sq_settop(v, top);
        return -1;
    }
    // Root is pushed as this and d as argument 2, which is the index script_get_thread reads. The
    // argument count is the integers plus these two, so two integers give 4.
    sq_pushroottable(v);
    sq_pushuserpointer(v, d);
    for (SQInteger i : ints)
        sq_pushinteger(v, i);
    const SQRESULT r = sq_call(v, static_cast<SQInteger>(ints.size()) + 2, SQFalse, SQTrue);
    sq_settop(v, top);
    return r;
}

SQInteger script_get_thread(HSQUIRRELVM v, FamicomThread** out)
{
    SQUserPointer p = nullptr;
    // Index 2 is the first argument after this.
    if (SQ_FAILED(sq_getuserpointer(v, 2, &p)))
        return sq_throwerror(v, "1st argument must be d (userpointer)");
    *out = static_cast<FamicomThread*>(p);
    return 0;
}

void script_print(HSQUIRRELVM v, const SQChar* format, ...)
{
    auto* thread = static_cast<FamicomThread*>(sq_getforeignptr(v));
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    // Long output is cut to SCRIPT_PRINT_MAX_CHARS characters at a character boundary.
    text.resize(utf8_prefix_bytes(text, SCRIPT_PRINT_MAX_CHARS));
    if (thread != nullptr)
        emit thread->log(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}
