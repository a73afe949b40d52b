local a = {}; local b = {}; a.setdelegate(b); b.setdelegate(a); print(a.x);
