local data = [3, 1, 2];
data.sort(function(a, b) { return a.nothing; });
