function cpu_dump(d, size, size2)
{
    local a = "unterminated;
}
