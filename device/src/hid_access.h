// What the last opening of the HID devices could not open.
#pragma once

#include <string>

// The path of the first device that matched the filters of the last
// hid_open_devices call but that this user may not open (permission
// denied); empty when there was none.
const std::string& hid_denied_device();
