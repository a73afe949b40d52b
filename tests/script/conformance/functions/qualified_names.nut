// function a::b::c() {} makes c a slot of a.b, where a is looked up from
// `this` (then the root table): never as a local or a constant.
::lt <- {};
local lt = {};
function lt::m(x) { return "global " + x; }
print(("m" in lt) + " " + ::lt.m(1) + "\n");

::outer <- { inner = {} };
local outer = { inner = {} };
function outer::inner::f() { return "nested"; }
print(("f" in outer.inner) + " " + ::outer.inner.f() + "\n");

const K = 1;
::K <- {};
function K::g() { return "not the constant"; }
print(::K.g() + "\n");

class Holder {
    box = null;
    constructor() { box = {}; }
    function define() { function box::h() { return "the instance's"; } }
}
::box <- {};
local holder = Holder();
holder.define();
print(("h" in holder.box) + " " + ("h" in ::box) + "\n");

function capture() {
    local lt = {};
    function lt::late() { return "late"; }
    return "late" in lt;
}
print(capture() + " " + ::lt.late() + "\n");
