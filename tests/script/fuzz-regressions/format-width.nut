print(format("%999999999d", 1)); print(format("%9999999999999999s", "a"));
