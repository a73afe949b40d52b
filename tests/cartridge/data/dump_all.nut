// Fixture: moves the whole transfer in one native call per operation and
// prints what the host handed over.
print("script loaded");

function cpu_dump(d, size, size2)
{
    cmd_write(d, 0x04600004, 0x1000, 0x04600006, 0x0000);
    cpu_read(d, 0x10000000, size);
}

function save_dump(d, size, type)
{
    print("save_dump " + size + " " + type);
    if (type == 0)
        cpu_read(d, 0x08000000, size);
}

function save_write(d, size, type)
{
    print("save_write " + size + " " + type);
    if (type == 0)
        cpu_write(d, 0x08000000, size);
}
