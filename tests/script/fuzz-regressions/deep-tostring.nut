class A { function _tostring() { return "" + this; } }
print(A());
