function g() { local t = {}; t.me <- t; yield t; yield 2; }
local x = g(); resume x; x = null;
local y = g(); local z = y; foreach (v in y) { break; }
