local p = getroottable();
try { local f = file(123, "r"); } catch (e) { print(e + "\n"); }
local f = file("/dev/null", "r"); f.close(); try { f.close(); } catch (e) { print(e + "\n"); }
local g = file("/dev/null", "r"); try { g.constructor("/dev/null", "r"); } catch (e) { print(e); }
