// Fixture: every operation fails with an error the script does not catch.
function cpu_dump(d, size, size2) { throw "no cartridge here"; }
function save_dump(d, size, type) { throw "no cartridge here"; }
function save_write(d, size, type) { throw "no cartridge here"; }
