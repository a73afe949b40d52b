// Operation codes and save types of the script-driven cartridge operations.
#pragma once

// What FamicomThread does. The starting action sends OP_DUMP_ROM,
// OP_DUMP_SAVE or OP_WRITE_SAVE; the thread derives 4 to 9 from the save
// type and size before it runs the script.
enum : int {
    OP_DUMP_ROM = 0,
    OP_DUMP_SAVE = 2,
    OP_WRITE_SAVE = 3,
    OP_DUMP_EEP_512 = 4,
    OP_DUMP_EEP = 5,
    OP_WRITE_EEP_512 = 6,
    OP_WRITE_EEP = 7,
    OP_DUMP_FRAM = 8,
    OP_WRITE_FRAM = 9,
};

// Save types of the settings panel.
enum : int {
    RAM_SRAM = 0,
    RAM_EEP = 1,
    RAM_FRAM = 2,
};

// True for the codes whose result is a file (0, 2, 4, 5, 8).
inline bool is_dump_operation(int operation)
{
    return operation == OP_DUMP_ROM || operation == OP_DUMP_SAVE || operation == OP_DUMP_EEP_512
        || operation == OP_DUMP_EEP || operation == OP_DUMP_FRAM;
}

// True for the codes that write a save to the cartridge (3, 6, 7, 9).
inline bool is_write_operation(int operation)
{
    return operation == OP_WRITE_SAVE || operation == OP_WRITE_EEP_512 || operation == OP_WRITE_EEP
        || operation == OP_WRITE_FRAM;
}
