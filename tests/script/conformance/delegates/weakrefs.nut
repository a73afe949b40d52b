// Weak references: in a container slot they read back as their target.
local obj = { name = "o" };
local t = { w = obj.weakref() };
local arr = [obj.weakref()];
print(typeof t.w + " " + t.w.name + " " + typeof arr[0] + "\n");
local w = obj.weakref();
print(typeof w + " " + w.ref().name + " " + (5).weakref() + " " + typeof "s".weakref() + " " + "s".weakref().ref() + "\n");
obj = null;
print((t.w == null) + " " + (arr[0] == null) + " " + (w.ref() == null) + "\n");
