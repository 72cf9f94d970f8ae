# A client script's special methods through qvhost, in the order an engine calls them:
# Awake and OnEnable as the scene's state makes it, Start before its first update, then
# each frame FixedUpdate (at the frame's step), Update and LateUpdate; OnDisable and
# OnDestroy when the server unloads its scene, and when its player leaves. What the
# scripts ask of the engine is printed by the host.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/worlds/stage -P RunWorldClientLifecycle.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

run_qvhost(world "${WORLD}")
expect_status(0 "world stage")
expect_lines_in_order(
  "[client 1] lamp: script\n[client 1] lamp: Awake\n[client 1] lamp: OnEnable\n"
  "[client 1] lamp: Start\n[client 1] lamp: Update 1\n[client 1] lamp: LateUpdate 1\n"
  "[client 1 host] engine call: Shader.PropertyToID(\"_Glow\")\n"
  "[client 1 host] engine call: Animator.StringToHash(\"Lit\")\n"
  "[client 1] lamp: FixedUpdate 0.0333\n"
  # the stage's state again, as the player enters it: it updates what runs
  "[client 1 host] state of scene 128 (Worlds/Stage.world): 1 messages\n"
  "[client 1] lamp: Update 2\n[client 1] lamp: LateUpdate 2\n"
  # the arena's script, made when its state arrives, runs beside the stage's
  "[client 1 host] state of scene 132 (Scenes/Arena.scene)"
  "[client 1] torch: script\n[client 1] torch: Awake\n[client 1] torch: OnEnable\n"
  "[client 1] torch: Start\n[client 1] torch: Update 1\n[client 1] torch: LateUpdate 1\n"
  "[client 1] torch: FixedUpdate\n[client 1] torch: Update 2\n[client 1] torch: LateUpdate 2\n"
  # the server unloads the arena: its script goes, the stage's stays
  "[server] director: arena closed"
  "[client 1 host] unloads scene 132 (Scenes/Arena.scene)\n"
  "[client 1] torch: OnDisable after 6 frames\n[client 1] torch: OnDestroy\n"
  "[client 1 host] leaves at frame 16\n"
  "[client 1] lamp: OnDisable after 14 frames\n[client 1] lamp: OnDestroy\n"
  "20 frames of ")
expect_no_lines("error")

# Each method once: the stage's second state makes no second script, and a Start, Awake or
# OnEnable is not called again by the client's own passes; the engine calls are printed
# once.
foreach(line "lamp: script" "lamp: Awake" "lamp: OnEnable" "lamp: Start" "torch: Start" "_Glow")
  string(REGEX MATCHALL "${line}" found "${output}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${line} is in the output ${count} times, not once")
  endif()
endforeach()

# Players still in the world at the run's end are shut down with it, each scene in the
# order it came, and what their scripts do then counts: an OnDestroy that raises fails the
# run, its error and stack printed, and costs only itself.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLD}/" DESTINATION "${WORK}")
file(READ "${WORK}/world.json" manifest)
string(JSON manifest SET "${manifest}" scenario [=[{ "frames": 8, "players": [{ "name": "Ada" }] }]=])
file(WRITE "${WORK}/world.json" "${manifest}")
file(APPEND "${WORK}/client/Lamp.luau" "function self:OnDestroy() error(\"lamp broke\") end\n")
run_qvhost(world "${WORK}")
file(REMOVE_RECURSE "${WORK}")
expect_status(1 "world stage whose lamp raises as it goes")
expect_lines_in_order(
  "[client 1] lamp: OnDisable after 7 frames\n[client 1] error: client/Lamp.luau:24: lamp broke\n"
  "[client 1] client/Lamp.luau:24 function OnDestroy\n"
  "[client 1] torch: OnDisable after 4 frames\n[client 1] torch: OnDestroy\n"
  "8 frames of ")
