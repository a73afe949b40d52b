#include "cartridge/famicom_thread.h"

#include "cartridge/crc32.h"
#include "cartridge/script_operate.h"
#include "device/device.h"

#include <algorithm>
#include <future>
#include <new>

namespace {

// Releases the run's transfer buffer on every way out of run().
class BufferRelease {
public:
    explicit BufferRelease(uint8_t*& buffer) : buffer_(buffer) {}
    ~BufferRelease()
    {
        delete[] buffer_;
        buffer_ = nullptr;
    }
    BufferRelease(const BufferRelease&) = delete;
    BufferRelease& operator=(const BufferRelease&) = delete;

private:
    uint8_t*& buffer_;
};

// The codes a run may be started with; the others are derived by the run.
bool is_starting_operation(int operation)
{
    return operation == OP_DUMP_ROM || operation == OP_DUMP_SAVE || operation == OP_WRITE_SAVE;
}

// Marks every byte not yet filled by the script as erased data, so no heap
// leftovers can ever reach a file or the cartridge.
constexpr uint8_t UNFILLED = 0xFF;

}  // namespace

void FamicomThread::start(Priority priority)
{
    cancel = 0;
    QThread::start(priority);
}

void FamicomThread::canceled()
{
    cancel = 1;
}

void FamicomThread::fail()
{
    emit set_progress(1, 1);
    emit error(0);
}

// Why the reader could not be used, when the user can mend it.
void FamicomThread::log_access_problem()
{
    const std::string line = reader_access_problem();
    if (!line.empty())
        emit log(QString::fromStdString(line));
}

void FamicomThread::run()
{
    position = 0;
    writeCutShort = false;
    buffer = nullptr;

    if (!is_starting_operation(operation)) {
        emit log(tr("Unknow operate!"));
        fail();
        return;
    }
    const ReaderLock lock;
    if (!lock.held()) {
        emit log(QString::fromStdString(lock.problem()));
        fail();
        return;
    }
    if (!find_device()) {
        emit log(tr("Can not found device."));
        log_access_problem();
        fail();
        return;
    }
    if (init_device() == 0) {
        emit log(tr("Initialize device error."));
        log_access_problem();
        fail();
        return;
    }

    int size = romSize;
    if (operation == OP_DUMP_SAVE || operation == OP_WRITE_SAVE) {
        size = ramSize;
        romSize = ramSize;
    }
    if (size >= 0)
        buffer = new (std::nothrow) uint8_t[size];
    BufferRelease release(buffer);
    if (buffer == nullptr) {
        emit log(tr("Not enough memory for the transfer buffer."));
        fail();
        return;
    }
    std::fill(buffer, buffer + size, UNFILLED);

    const std::string path = fileName.toStdString();
    if (operation == OP_WRITE_SAVE) {
        const int n = read_data_file(path, buffer, static_cast<unsigned>(size), 0);
        if (n != size) {
            emit log(tr("Read File error."));
            fail();
            return;
        }
        emit log(tr("Read ") + QString::number(n) + tr(" Bytes"));
    }

    derive_save_code();
    // A Cancel that came before the script stage spares the mapper script.
    const bool script_ok = cancel.load() == 0 && script_operate(this);
    finish_script_stage(script_ok, size);
}

// A dump is written only when the script ran to its end, uncancelled, and
// moved the whole size; a save write succeeds only when the reader took all
// its bytes. Every other end says what became of the file or the cartridge
// save.
void FamicomThread::finish_script_stage(bool script_ok, int size)
{
    if (!is_dump_operation(operation))
        end_write(script_ok, size);
    else if (script_ok && position >= size)
        finish_dump(size);
    else
        end_unfinished_dump(script_ok, size);
}

void FamicomThread::end_unfinished_dump(bool script_ok, int size)
{
    if (cancel.load() != 0 && position >= size)
        emit log(tr("Cancelled: all %1 bytes were read, but the file was not written.").arg(size));
    else if (cancel.load() != 0)
        emit log(tr("Cancelled: %1 of %2 bytes read; the file was not written.").arg(position).arg(size));
    else if (script_ok)
        emit log(tr("The script read only %1 of %2 bytes; the file was not written.").arg(position).arg(size));
    else
        emit log(tr("%1 of %2 bytes read; the file was not written.").arg(position).arg(size));
    fail();
}

// The reader took every byte: the cartridge holds the whole save. A Cancel
// that came after the last byte had nothing left to stop, so the run
// succeeds and says so; a script that failed after it ends as a failure.
void FamicomThread::end_write(bool script_ok, int size)
{
    if (position < size) {
        end_unfinished_write(script_ok, size);
        return;
    }
    if (cancel.load() != 0) {
        emit log(tr("Cancel came after the last byte: the whole save was written (%1 of %1 bytes).").arg(size));
    } else if (!script_ok) {
        emit log(tr("All %1 bytes of the save were written, but the script then stopped on an error.").arg(size));
        fail();
        return;
    }
    emit set_progress(1, 1);
    emit error(1);
}

void FamicomThread::end_unfinished_write(bool script_ok, int size)
{
    const bool cancelled = cancel.load() != 0;
    if (position <= 0 && writeCutShort) {
        emit log(tr("The first write to the cartridge did not go through whole: the cartridge save may be "
                    "partly changed."));
    } else if (position <= 0) {
        emit log(cancelled ? tr("Cancelled: no byte was written; the cartridge save is unchanged.")
                           : tr("No byte was written; the cartridge save is unchanged."));
    } else if (cancelled) {
        emit log(tr("Cancelled: the cartridge save is now incomplete (%1 of %2 bytes written).")
                     .arg(position)
                     .arg(size));
    } else if (script_ok) {
        emit log(tr("The script wrote only %1 of %2 bytes: the cartridge save is now incomplete.")
                     .arg(position)
                     .arg(size));
    } else {
        emit log(tr("The cartridge save is now incomplete (the write stopped at byte %1 of %2).")
                     .arg(position)
                     .arg(size));
    }
    fail();
}

void FamicomThread::derive_save_code()
{
    if (ramType == RAM_EEP) {
        if (operation == OP_DUMP_SAVE)
            operation = ramSize == 512 ? OP_DUMP_EEP_512 : OP_DUMP_EEP;
        else if (operation == OP_WRITE_SAVE)
            operation = ramSize == 512 ? OP_WRITE_EEP_512 : OP_WRITE_EEP;
    } else if (ramType == RAM_FRAM) {
        if (operation == OP_DUMP_SAVE)
            operation = OP_DUMP_FRAM;
        else if (operation == OP_WRITE_SAVE)
            operation = OP_WRITE_FRAM;
    }
}

void FamicomThread::finish_dump(int size)
{
    // Quitting at once sets Cancel and ends the process soon after: a file
    // write that has not begun is not begun, as the quit question promised.
    if (cancel.load() != 0) {
        end_unfinished_dump(true, size);
        return;
    }
    // Both only read the buffer, so the CRC is taken while the file is
    // written: a 64 MiB dump then costs the longer of the two, not the sum.
    std::future<uint32_t> crc_of_buffer =
        std::async(std::launch::async | std::launch::deferred, calc_crc32, buffer, static_cast<uint32_t>(size));
    const int written = write_data_file(fileName.toStdString(), buffer, static_cast<unsigned>(size));
    const uint32_t crc = crc_of_buffer.get();
    if (written != size) {
        emit log(tr("Save file error.") + fileName);
        fail();
        return;
    }
    emit log(tr("Save file success.") + fileName);
    emit log(tr("File CRC: 0x") + QString::number(crc, 16));
    emit set_progress(1, 1);
    emit error(1);
}
