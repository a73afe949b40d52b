// Fixture: each operation moves its first piece, then never ends.
function cpu_dump(d, size, size2)
{
    cpu_read(d, 0x10000000, 1024);
    while (true) {}
}

function save_dump(d, size, type)
{
    eep_read(d, 0, 0);
    while (true) {}
}

function save_write(d, size, type)
{
    cpu_write(d, 0x08000000, 8192);
    while (true) {}
}
