// Long scripts from short fuzz inputs. An input that starts with the byte
// 0xFE is a recipe:
//   0xFE, count (two bytes, little-endian), head, 0x1F, fragment, 0x1F, tail
// and stands for head, the fragment `count` times, then tail (a count with
// its top bit set means (count & 0x7FFF) * 64 times), at most 1 MiB in all.
// So inputs of a few bytes reach chains and literals far longer than the
// fuzzer's length limit (`1+1+...`, `t.b.b...`, `[0,0,...]`). Any other
// input is the script itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

inline std::string expandRecipe(const uint8_t* data, size_t size)
{
    constexpr char kSeparator = '\x1F';
    constexpr size_t kMaxSource = 1u << 20;
    const char* text = reinterpret_cast<const char*>(data);
    if (size < 3 || data[0] != 0xFE) return std::string(text, size);
    size_t count = (size_t)data[1] | (size_t)data[2] << 8;
    if (count & 0x8000) count = (count & 0x7FFF) * 64;
    std::string rest(text + 3, size - 3);
    std::string head, fragment, tail;
    size_t first = rest.find(kSeparator);
    if (first == std::string::npos) {
        fragment = rest;
    } else {
        size_t second = rest.find(kSeparator, first + 1);
        head = rest.substr(0, first);
        fragment = rest.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) tail = rest.substr(second + 1);
    }
    size_t room = kMaxSource - std::min(kMaxSource, head.size() + tail.size());
    if (!fragment.empty()) count = std::min(count, room / fragment.size());
    std::string source = head;
    source.reserve(head.size() + fragment.size() * count + tail.size());
    for (size_t i = 0; i < count; ++i) source += fragment;
    return source + tail;
}
