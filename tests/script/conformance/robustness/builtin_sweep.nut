// Every base library function and every default delegate method, called with
// 0 to 2 arguments of every type: each call returns or raises a script error.
class Sample { field = 1; function method(a = 1) { return a; } }
local function gen() { yield 1; }
local samples = [
  null, 7, -1, 2.5, true, "text", "", { key = 1 }, [1, 2, 3], @(a = 0, b = 0) a,
  type, Sample, Sample(), gen(), newthread(@() 0), Sample().weakref()
];
local skip = { print = 1, error = 1, dofile = 1, loadfile = 1, writeclosuretofile = 1,
               setroottable = 1, setconsttable = 1, seterrorhandler = 1, file = 1, stream = 1 };
local root = getroottable();
local calls = 0, failures = 0;
local function sweep(fn, self) {
  local argsets = [[]];
  foreach (a in samples) argsets.append([a]);
  foreach (a in samples) foreach (b in [7, "text", null, [1]]) argsets.append([a, b]);
  foreach (args in argsets) {
    calls++;
    local all = [self];
    all.extend(args);
    try { fn.acall(all); } catch (e) { failures++; }
  }
}
local names = [];
foreach (name, value in root) names.append(name);
foreach (name in names) {
  local value = root[name];
  if (name in skip || (typeof value != "function")) continue;
  sweep(value, root);
}
local methods = ["len", "tointeger", "tofloat", "tostring", "tochar", "slice", "find", "tolower", "toupper",
  "append", "push", "pop", "top", "insert", "remove", "resize", "sort", "reverse", "map", "apply", "reduce",
  "filter", "extend", "clear", "rawget", "rawset", "rawdelete", "rawin", "weakref", "ref", "call", "acall",
  "pcall", "pacall", "bindenv", "getinfos", "getroot", "setroot", "getattributes", "setattributes",
  "getbase", "instance", "newmember", "rawnewmember", "getclass", "getstatus", "wakeup", "wakeupthrow",
  "getstackinfos", "setdelegate", "getdelegate"];
foreach (i, self in samples) {
  foreach (m in methods) {
    local fn = null;
    try { fn = self[m]; } catch (e) { continue; }
    if (typeof fn != "function") continue;
    sweep(fn, self);
  }
}
setroottable(root);
print("done " + (calls > 10000) + " " + (failures > 0) + "\n");
