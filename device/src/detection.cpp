// Finding the reader: over HID first, then as the first removable drive
// that carries the reader's files.
#include "device/device.h"
#include "hid_access.h"
#include "platform/platform.h"

#include <cstring>

namespace {

constexpr int LABEL_TIMEOUT_MS = 100;

// Appends one code point as UTF-8.
void append_utf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

// The label up to its first NUL, at most max_chars bytes, each byte one
// character (Latin-1, stored as UTF-8).
std::string label_from_bytes(const uint8_t* bytes, size_t size, size_t max_chars)
{
    std::string label;
    for (size_t i = 0; i < size && i < max_chars && bytes[i] != 0; ++i)
        append_utf8(label, bytes[i]);
    return label;
}

// At most max_chars characters of a UTF-8 text.
std::string truncate_utf8(const std::string& text, size_t max_chars)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_char && chars++ == max_chars)
            return text.substr(0, i);
    }
    return text;
}

bool starts_with_boot(const uint8_t* bytes)
{
    return std::memcmp(bytes, "BOOT", 4) == 0;
}

int open_reader()
{
    return hid_open_devices(1, hidcmd::READER_VID, hidcmd::READER_PID, -1, -1);
}

// Whether the last find_device found the reader.
bool reader_found = false;

// Where installing the program puts the rule, and the README's section on it.
const char* const UDEV_RULE_HINT =
    "The udev rule 70-n64-reader.rules gives access: the installed program has it in /usr/lib/udev/rules.d. "
    "Reload the udev rules and plug the reader in again, as the README's section \"Linux: reader access\" shows.";

// Twice over HID, then the drive scan.
bool find_reader()
{
    DeviceState& state = device_state();
    state.device_label.clear();
    state.volume_label.clear();
    state.root_path.clear();

    int opened = open_reader();
    if (opened == 0)
        opened = open_reader();
    if (opened == 0) {
        if (!msc_find_drive())
            return false;
        state.use_hid = false;
        return true;
    }

    state.use_hid = true;
    HidReport query = {};
    query.bytes[0] = hidcmd::HID_GET_LABEL;
    hid_send_report(0, query.bytes, hidcmd::REPORT_SIZE, LABEL_TIMEOUT_MS);
    HidReport reply = {};
    hid_recv_report(0, reply.bytes, hidcmd::REPORT_SIZE, LABEL_TIMEOUT_MS);
    state.in_bootloader = starts_with_boot(reply.bytes);
    state.device_label = label_from_bytes(reply.bytes, sizeof reply.bytes, LABEL_MAX_CHARS);
    return true;
}

}  // namespace

DeviceState& device_state()
{
    static DeviceState state;
    return state;
}

bool find_device()
{
    reader_found = find_reader();
    return reader_found;
}

std::string reader_access_problem()
{
    if (!reader_found) {
        const std::string& denied = hid_denied_device();
        if (denied.empty())
            return {};
        return "The reader is plugged in, but this user may not open its HID device " + denied +
               " (permission denied). " + UDEV_RULE_HINT;
    }
    const DeviceState& state = device_state();
    if (state.use_hid || state.root_path.empty())
        return {};
    switch (platform::files().write_access(state.root_path + CMD_FILE_NAME)) {
    case platform::WriteAccess::ReadOnlyMount:
        return "The reader's drive " + state.root_path +
               " is mounted read-only, so no command can be sent to the reader: mount it writable.";
    case platform::WriteAccess::NotPermitted:
        return "The reader's drive " + state.root_path +
               " is not writable by this user, so no command can be sent to the reader.";
    case platform::WriteAccess::Writable:
        break;
    }
    return {};
}

bool msc_find_drive()
{
    DeviceState& state = device_state();
    platform::Files& files = platform::files();
    // Removable drives come in plug order: a stick or a removable system
    // disk may come before the reader, so the reader's drive is the first
    // one whose response file holds a whole information sector.
    for (const std::string& root : files.drive_roots()) {
        if (!files.is_removable(root))
            continue;
        InfoSector sector = {};
        int n = read_device_file(root + RESPONSE_FILE_NAME, sector.bytes, sizeof sector.bytes, INFO_SECTOR_OFFSET);
        if (n != static_cast<int>(sizeof sector.bytes))
            continue;
        state.root_path = root;
        state.in_bootloader = starts_with_boot(sector.bytes);
        state.volume_label = truncate_utf8(files.volume_label(root), VOLUME_LABEL_MAX_CHARS);
        state.device_label = label_from_bytes(sector.bytes, sizeof sector.bytes, LABEL_MAX_CHARS);
        return true;
    }
    return false;
}
