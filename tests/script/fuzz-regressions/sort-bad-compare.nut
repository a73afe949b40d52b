local a = []; for (local i = 0; i < 100; i++) a.append(i); a.sort(function(x, y) { return (x * 7919 + y) % 3 - 1; });
