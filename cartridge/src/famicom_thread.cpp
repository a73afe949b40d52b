#include "cartridge/famicom_thread.h"

#include "cartridge/crc32.h"
#include "cartridge/script_operate.h"
#include "device/device.h"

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

}  // namespace

void FamicomThread::canceled()
{
    cancel = 1;
}

void FamicomThread::fail()
{
    emit set_progress(1, 1);
    emit error(0);
}

void FamicomThread::run()
{
    cancel = 0;
    position = 0;
    buffer = nullptr;

    if (!find_device()) {
        emit log(tr("Can not found device."));
        fail();
        return;
    }
    if (init_device() == 0) {
        emit log(tr("Initialize device error."));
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

    if (!script_operate(this)) {
        fail();
        return;
    }
    if (is_dump_operation(operation)) {
        finish_dump(size);
        return;
    }
    emit set_progress(1, 1);
    emit error(1);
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
