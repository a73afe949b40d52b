// What a tab's worker is running. The main window uses it to say what it
// waits for when it is closed, and what quitting at once would leave
// incomplete.
#pragma once

enum class RunningOperation {
    None,
    RomDump,
    SaveRead,       // SRAM, EEPROM or FlashRAM save into a file
    SaveWrite,      // SRAM or EEPROM save from a file into the cartridge
    FlashRamWrite,  // erase and write of the FlashRAM chip
    FirmwareUpdate,
};
