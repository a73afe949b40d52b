local a = []; a.append(a); local t = {}; t.t <- t; t.a <- a; class C { c = null; } local c = C(); c.c = c;
