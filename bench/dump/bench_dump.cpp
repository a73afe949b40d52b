// Dumps a 64 MiB ROM from a simulated reader that answers at once, through
// FamicomThread, the shipped mapper script, the natives, the device link,
// the file write and the CRC. The reader side is a memcpy, so the figures
// are the host's own cost.
//
// Last line: throughput_mb_s=<MiB per second> peak_rss_mb=<MiB>.
#include "cartridge/famicom_thread.h"
#include "simulated_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int ROM_SIZE = 64 * 1024 * 1024;
constexpr size_t BLOCK = 1024 * 1024;
constexpr int RUNS = 3;

// The ROM is one pseudo-random 1 MiB block repeated, each copy stamped with
// its index in its first word, so that misplaced chunks show in the check.
class RomImage {
public:
    RomImage() : block_(BLOCK)
    {
        uint32_t seed = 0x12345678;
        for (uint8_t& b : block_) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
    }

    size_t read(uint32_t offset, uint8_t* buf, size_t len) const
    {
        size_t done = 0;
        while (done < len) {
            const size_t at = offset + done;
            const size_t in_block = at % BLOCK;
            const size_t n = std::min(len - done, BLOCK - in_block);
            std::memcpy(buf + done, block_.data() + in_block, n);
            stamp(at - in_block, in_block, buf + done, n);
            done += n;
        }
        return len;
    }

private:
    static void stamp(size_t block_start, size_t in_block, uint8_t* out, size_t n)
    {
        const uint32_t index = static_cast<uint32_t>(block_start / BLOCK);
        const uint8_t word[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
        for (size_t i = in_block; i < 4 && i < in_block + n; ++i)
            out[i - in_block] = word[i];
    }

    std::vector<uint8_t> block_;
};

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Compares the dump file with the image, 1 MiB at a time.
bool file_matches(const QString& path, const RomImage& rom)
{
    FILE* file = std::fopen(path.toUtf8().constData(), "rb");
    if (file == nullptr)
        return false;
    std::vector<uint8_t> got(BLOCK), want(BLOCK);
    bool same = true;
    for (size_t offset = 0; same && offset < size_t(ROM_SIZE); offset += BLOCK) {
        same = std::fread(got.data(), 1, BLOCK, file) == BLOCK;
        rom.read(static_cast<uint32_t>(offset), want.data(), BLOCK);
        same = same && got == want;
    }
    same = same && std::fgetc(file) == EOF;
    std::fclose(file);
    return same;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDir().mkpath(QStringLiteral(BENCH_WORK_DIR));

    sim::SimulatedReader reader;
    RomImage rom;
    reader.set_data_window([&rom](uint32_t offset, uint8_t* buf, size_t len) { return rom.read(offset, buf, len); });

    FamicomThread thread;
    int result = -1;
    QObject::connect(&thread, &FamicomThread::error, [&result](int err) { result = err; });
    QObject::connect(&thread, &FamicomThread::log, [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    });

    std::vector<double> rates;
    for (int run = 0; run < RUNS; ++run) {
        thread.operation = OP_DUMP_ROM;
        thread.scriptName = QStringLiteral(MAPPER_SCRIPT);
        thread.fileName = QStringLiteral(BENCH_WORK_DIR "/dump.n64");
        thread.romSize = ROM_SIZE;
        thread.ramType = RAM_SRAM;
        thread.ramSize = 0;
        result = -1;
        QElapsedTimer timer;
        timer.start();
        thread.start();
        thread.wait();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (result != 1) {
            std::fprintf(stderr, "dump failed\n");
            return 1;
        }
        rates.push_back(ROM_SIZE / (1024.0 * 1024.0) / seconds);
        std::printf("run %d: %.3f s, %.1f MiB/s\n", run + 1, seconds, rates.back());
    }
    if (!file_matches(thread.fileName, rom)) {
        std::fprintf(stderr, "dump file differs from the ROM\n");
        return 1;
    }
    std::sort(rates.begin(), rates.end());
    std::printf("throughput_mb_s=%.1f peak_rss_mb=%.1f\n", rates[rates.size() / 2], peak_rss_mib());
    return 0;
}
