// Writes the test firmware image: 30 banks of 1024 deterministic bytes for
// the test board named in test_image.label. It is no firmware at all; a real
// reader refuses it by its board label before anything is flashed.
//
// Usage: make_test_image OUTPUT
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t IMAGE_SIZE = 30 * 1024;

// xorshift32 with a fixed seed: the same image on every build.
uint32_t next(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> image(IMAGE_SIZE);
    uint32_t state = 0x4E363421;
    for (uint8_t& byte : image)
        byte = uint8_t(next(state) >> 24);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
