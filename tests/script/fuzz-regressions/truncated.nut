function f( { local x = "abc
