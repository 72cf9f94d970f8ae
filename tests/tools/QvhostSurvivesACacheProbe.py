"""The sample world with a probe in its world scene chunk: a local function whose eight
locals are declared without values and returned. Once the compiled chunk's eight LOADNILs
of that function are turned into NOPs, the function returns what the call before it left
in its registers, where a host function's frame had pushed the game core's object cache; the
scene then puts a 0-byte newproxy() in the slot of its root object and has the host push
that object again. The world server must end without a signal or a sanitizer report, in
one of two ways: the check refuses the chunk (it reads registers nothing wrote), or the
chunk runs, finds the cache, and the host takes the proxy as absent: it pushes the object
anew and logs the foreign value. The chunk unpatched runs clean too.

  QvhostSurvivesACacheProbe.py --qvhost QVHOST --world WORLD --work DIR"""

import shutil
import sys

from qvhost_support import parse_options, run_qvhost

LOADNIL = 2  # a NOP is the word 0
LOCALS = 8
REPORTS = (b"Sanitizer", b"runtime error:")
REFUSED = b"is damaged:"
FOREIGN = b"the object registry found a userdata of no object where an object's userdata belongs"

PROBE = """
local function Probe()
    local a, b, c, d, e, f, g, h
    return a, b, c, d, e, f, g, h
end

-- The probe's registers lie over those OP_G's frame used, just before.
local function Reach(parent)
    local made = OP_G("Probe", "Untagged", 0, parent, OP_NID(), 1, OP_NID())
    return made, Probe()
end

-- Any weak table among the values found that holds the root is the object cache.
local found = table.pack(Reach(plaza))
local probed = false
for i = 1, found.n do
    local value = found[i]
    if type(value) == "table" and getmetatable(value) ~= nil and getmetatable(value).__mode == "v" then
        for slot, item in value do
            if rawequal(item, plaza) then
                value[slot] = newproxy()
                probed = true
            end
        end
    end
end
print("probe reached the object cache: " .. tostring(probed))
-- The host pushes the root again: its slot holds the proxy now.
print("pushed again: " .. behaviours[1].gameObject.name)
"""


def probe_world(source, target):
    """The world folder copied with the probe in its world scene chunk, before its return."""
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    scene = target / "Plaza.world.luau"
    text = scene.read_text()
    at = text.rindex("return plaza, behaviours")
    scene.write_text(text[:at] + PROBE + "\n" + text[at:])
    return target


def without_loadnils(bundle):
    """The bundle with the probe's eight LOADNILs (registers 0 to 7, in order) made NOPs."""
    pattern = b"".join(bytes([LOADNIL, register, 0, 0]) for register in range(LOCALS))
    at = bundle.find(pattern)
    if at < 0 or bundle.find(pattern, at + 1) >= 0:
        sys.exit("the probe's eight LOADNILs are not found once in the packed world")
    return bundle[:at] + bytes(4 * LOCALS) + bundle[at + len(pattern):]


def run(qvhost, bundle):
    status, output, error = run_qvhost(qvhost, "world", str(bundle), "--frames", "3", timeout=120)
    text = output + error
    if status < 0:
        sys.exit(f"{bundle.name}: signal {-status}\n{text.decode(errors='replace')[-3000:]}")
    if any(report in text for report in REPORTS):
        sys.exit(f"{bundle.name}: a sanitizer report\n{text.decode(errors='replace')[-3000:]}")
    return text


def main():
    options = parse_options()
    world = probe_world(options.world, options.work / "probe-world")
    packed = options.work / "probe.bundle"
    status, _, error = run_qvhost(options.qvhost, "pack", str(world), str(packed))
    if status != 0:
        sys.exit(f"pack failed ({status}): {error.decode(errors='replace')}")
    bundle = packed.read_bytes()

    text = run(options.qvhost, packed)
    if b"probe reached the object cache: false" not in text or b"pushed again: Plaza" not in text:
        sys.exit("the unpatched probe does not run as written:\n" + text.decode(errors="replace")[-3000:])

    patched = options.work / "probe-without-loadnils.bundle"
    patched.write_bytes(without_loadnils(bundle))
    text = run(options.qvhost, patched)
    refusals = [line for line in text.splitlines() if REFUSED in line]
    if refusals:
        if not all(b"register" in line for line in refusals):
            reasons = b"\n".join(refusals).decode(errors="replace")
            sys.exit("the check refused the probe for another reason:\n" + reasons)
        print("the check refused the probe")
        return
    if b"probe reached the object cache: true" not in text:
        sys.exit("the probe ran but did not reach the object cache:\n" + text.decode(errors="replace")[-3000:])
    if FOREIGN not in text or b"pushed again: Plaza" not in text:
        sys.exit("the object was not pushed anew with the foreign value logged:\n" +
                 text.decode(errors="replace")[-3000:])
    print("the probe reached the object cache; the object was pushed anew")


if __name__ == "__main__":
    main()
