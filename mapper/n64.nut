// Mapper script for the N64 cartridge reader (firmware 320 and legacy).
//
// The program calls cpu_dump(d, size, size), save_dump(d, size, type) and
// save_write(d, size, type); d goes back as the first argument of every
// native. The reader keeps a window address W: reads of the data window come
// from the cartridge domain of W (ROM 0x10000000, SRAM 0x08000000), and on
// legacy firmware from W onward, W advancing with each read. Writing the PI
// cartridge-address register (0x04600004 high half, 0x04600006 low half)
// moves W, so the same sequence serves both firmware kinds.

const ROM_BASE = 0x10000000;
const SRAM_BASE = 0x08000000;
const PI_ADDR_HIGH = 0x04600004;
const PI_ADDR_LOW = 0x04600006;

// Reads stay whole multiples of 1024 bytes: a shorter read fetches one
// 1024-byte sector, and on legacy firmware W moves on by all of it.
const READ_CHUNK = 0x100000;   // bytes per data-window read
const WRITE_CHUNK = 0x2000;    // bytes per SRAM write command file
const EEP_PAGE = 512;

const SAVE_SRAM = 0;
const SAVE_EEPROM = 1;

// Moves the reader's window address W to addr.
function set_window(d, addr)
{
    cmd_write(d, PI_ADDR_HIGH, (addr >> 16) & 0xFFFF, PI_ADDR_LOW, addr & 0xFFFF);
}

// Reads size bytes from the start of domain into the buffer, in order.
function read_domain(d, domain, size)
{
    set_window(d, domain);
    local offset = 0;
    while (offset < size) {
        local len = size - offset;
        if (len > READ_CHUNK)
            len = READ_CHUNK;
        cpu_read(d, domain + offset, len);
        offset += len;
    }
}

function cpu_dump(d, size, size2)
{
    read_domain(d, ROM_BASE, size);
}

function save_dump(d, size, type)
{
    if (type == SAVE_SRAM) {
        read_domain(d, SRAM_BASE, size);
        return;
    }
    if (type == SAVE_EEPROM) {
        // Selector 0 reads the next page: the page pointer starts at 0
        // after the reader's initialisation, so pages come in order, and
        // those past the EEPROM read as erased. (A page number as selector
        // would wrap after page 3 and read page 1 again as page 5.)
        for (local page = 0; page * EEP_PAGE < size; page++)
            eep_read(d, 0, 0);
        return;
    }
    throw "save type " + type + " is not handled by this script";
}

function save_write(d, size, type)
{
    if (type == SAVE_SRAM) {
        local offset = 0;
        while (offset < size) {
            local len = size - offset;
            if (len > WRITE_CHUNK)
                len = WRITE_CHUNK;
            cpu_write(d, SRAM_BASE + offset, len);
            offset += len;
        }
        return;
    }
    if (type == SAVE_EEPROM) {
        // Selector 512 & 3 = 0: each call writes the next page and moves the
        // buffer position on by 512.
        for (local written = 0; written < size; written += EEP_PAGE)
            eep_write(d, 0, EEP_PAGE);
        return;
    }
    throw "save type " + type + " is not handled by this script";
}
