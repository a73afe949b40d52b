// Methods of closures: call, acall, pcall, bindenv, getinfos.
function show(a, b) { return this.tag + ":" + a + ":" + b; }
local env = { tag = "env" };
print(show.call(env, 1, 2) + " " + show.acall([env, 3, 4]) + " " + show.pcall(env, 5, 6) + "\n");
local benv = { tag = "bound" };
local bound = show.bindenv(benv);
print(bound(7, 8) + "\n");
local holder = { tag = "holder", f = bound };
print(holder.f(9, 10) + "\n");
local infos = show.getinfos();
print(infos.name + " " + infos.native + " " + infos.parameters.len() + " " + infos.parameters[1] + "\n");
local ninfo = print.getinfos();
print(ninfo.native + " " + ninfo.name + "\n");
try { show.pcall(env); } catch (e) { print(e + "\n"); }
print((show.getroot() == getroottable()) + "\n");
