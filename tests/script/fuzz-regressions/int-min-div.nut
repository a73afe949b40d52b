local a = -2147483647 - 1; print(a / -1); print(a % -1); print(1 % 0);
