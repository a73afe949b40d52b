local a = array(2000000000);
local b = [].resize(-1);
