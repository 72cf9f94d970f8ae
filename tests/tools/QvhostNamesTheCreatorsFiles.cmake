# What the stand-in host prints of a failing world names the creator's files: a server
# script's error and its traceback name the folder's file and line, not the bundle's
# archive path (a bundle run keeps the bundle's names); every line of a multi-line
# record carries its prefix; a traceback of thousands of frames prints its two ends and
# how many frames lie between, as does a stack Luau's own walk has cut. And qvhost pack replaces its output only when the whole
# bundle is written: a write that fails exits 2 and leaves the earlier file as it was.
#   cmake -DQVHOST=path/to/qvhost -DWORK=scratch/dir -P QvhostNamesTheCreatorsFiles.cmake
cmake_policy(VERSION 3.19)
file(REMOVE_RECURSE "${WORK}")
set(world "${WORK}/vault")
file(WRITE "${world}/world.json" [=[
{
  "assets": [
    { "file": "Bank.world.luau", "kind": "World", "id": "7b0000000000000000000a01", "path": "Worlds/Bank.world" },
    { "file": "scripts/Vault.luau", "kind": "Script", "id": "7b0000000000000000000b01", "path": "Scripts/Vault.script" }
  ],
  "classes": [ { "name": "Vault" } ],
  "clientScripts": [ { "file": "client/Deep.luau", "scene": "Bank.world.luau" } ],
  "scenario": { "frames": 3, "players": [ { "name": "Ada" } ] }
}
]=])
file(WRITE "${world}/Bank.world.luau" [=[
local bank = OP_G("Bank", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local vault = OP_B(bank, OP_NID(), "7b0000000000000000000b01", nil, nil, 1)
return bank, { vault }
]=])
file(WRITE "${world}/scripts/Vault.luau" [=[
local function open(depth)
    if depth == 0 then
        error("the vault is locked")
    end
    return open(depth - 1) + 1
end

-- An event fired from its own handler nests until its handler's error handler has no
-- stack left: a log line whose trace Luau's own stack walk has already cut.
function self:Awake()
    echo = Event.new("Echo")
    echo:Connect(function() echo:Fire() end)
    echo:Fire()
end

function self:Start()
    print("first line\nsecond line")
    open(2)
end
]=])
file(WRITE "${world}/client/Deep.luau" [=[
local function dig(depth)
    return dig(depth + 1) + 1
end
print("top\nbottom")
dig(1)
]=])

function(expect output text)
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message("${output}")
    message(FATAL_ERROR "missing from the output: ${text}")
  endif()
endfunction()

execute_process(COMMAND "${QVHOST}" world "${world}" OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  message("${output}")
  message(FATAL_ERROR "qvhost exited with ${status}, not 1: ${errors}")
endif()
expect("${output}" "[server] first line\n[server] second line\n")
expect("${output}" "[server] error: scripts/Vault.luau:3: the vault is locked\n[server] scripts/Vault.luau:3 function open\n")
expect("${output}" "[server] scripts/Vault.luau:18 function Start\n")
expect("${output}" "[client 1] top\n[client 1] bottom\n")
expect("${output}" "[client 1] client/Deep.luau:2 function dig\n")
string(FIND "${output}" "[string " at)
if(NOT at EQUAL -1)
  message("${output}")
  message(FATAL_ERROR "a chunk of the folder is named by its archive path")
endif()
# Every line between the client's error and the end of its traceback is the client's,
# and the thousands of frames of the recursion come down to a few lines.
string(REGEX MATCH "\\[client 1\\] error: [^\n]*\n(\\[client 1\\] [^\n]*\n)*" trace "${output}")
string(REGEX MATCHALL "\n" lines "${trace}")
list(LENGTH lines count)
if(count GREATER 30)
  message("${output}")
  message(FATAL_ERROR "the client's traceback takes ${count} lines")
endif()
string(REGEX MATCH "\\[client 1\\] \\.\\.\\. ([0-9]+) frames left out \\.\\.\\.\n" cut "${trace}")
if(NOT cut OR CMAKE_MATCH_1 LESS 1000)
  message("${trace}")
  message(FATAL_ERROR "the client's traceback does not say how many frames it leaves out")
endif()

# Luau's own cut of the log line's stack is marked as the host marks its cuts.
string(REGEX MATCH "\\[server\\] error: unknown error from pcall \\(5\\)\n(\\[server\\] [^\n]*\n)*" trace "${output}")
string(REGEX MATCH "\\[server\\] \\.\\.\\. [0-9]+ frames left out \\.\\.\\.\n" cut "${trace}")
string(FIND "${output}" "frames)" luau_cut)
if(NOT cut OR NOT luau_cut EQUAL -1)
  message("${output}")
  message(FATAL_ERROR "the stack of the event fired from its own handler is not cut as the others are")
endif()

# A bundle holds archive paths only: its run names them.
execute_process(COMMAND "${QVHOST}" pack "${world}" "${WORK}/vault.bundle" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qvhost pack exited with ${status}")
endif()
execute_process(COMMAND "${QVHOST}" world "${WORK}/vault.bundle" OUTPUT_VARIABLE output RESULT_VARIABLE status)
expect("${output}" "[server] error: [string \"Scripts/Vault.script\"]:3: the vault is locked\n")

# A pack whose write fails (no file may grow past 0 blocks here) leaves what was there.
file(WRITE "${WORK}/out/vault.bundle" "the earlier bundle")
execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 0; exec \"$0\" pack \"$1\" \"$2\""
                        "${QVHOST}" "${world}" "${WORK}/out/vault.bundle"
                ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ "${WORK}/out/vault.bundle" kept)
file(GLOB left "${WORK}/out/*")
if(NOT status EQUAL 2 OR NOT kept STREQUAL "the earlier bundle" OR NOT left STREQUAL "${WORK}/out/vault.bundle")
  message(FATAL_ERROR "a failed pack exited with ${status}, left ${left} holding \"${kept}\": ${errors}")
endif()
expect("${errors}" "qvhost: cannot write ${WORK}/out/vault.bundle: ")
file(REMOVE_RECURSE "${WORK}")
