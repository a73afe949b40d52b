// The number and bool default delegate.
print((5).tofloat() + " " + (5.75).tointeger() + " " + (-5.75).tointeger() + " " + (97).tochar() + "\n");
print((1.5).tostring() + " " + (10).tostring() + " " + true.tointeger() + " " + false.tofloat() + "\n");
print(typeof (3).tofloat() + " " + typeof (3.0).tointeger() + "\n");
