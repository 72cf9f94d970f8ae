-- A first script for the stand-in host: prints, a sandboxed global and a caught error.
print("hello from", _VERSION)
greeting = "globals written here stay in this script's sandbox"
print(greeting)
local ok, message = pcall(error, "caught")
print("pcall:", tostring(ok), message)
