// The stand-in engine: what a game host's engine declares to the library, played by a
// small host library for the tests and the stand-in host. It declares the engine types
// the client gives a native side (Component, Transform derived from Component,
// GameObject, Material, Animator) and Shader, whose host functions do no engine work:
// they record each call with its arguments, so a test or a printout can show what the
// scripts asked of the engine. It speaks only the public C interface.
#pragma once

#include "quorvale/script.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvale::Tools {

// One call of a host function: "Material.SetFloat" with its arguments as text (numbers as
// %.14g, strings quoted and cut as an echoed name is, engine objects and structs by their
// type name, "nil", "table").
struct EngineCall
{
    int32_t vmId;
    std::string function;
    std::vector<std::string> arguments;

    // "Material.SetFloat(Material, 42, 0.5)"
    std::string Text() const;
};

// Declares the six engine types in L's VM, each derived from Object (Transform from
// Component), after the client's own types; the client's members are merged over them
// when the host then calls qv_Game_RegisterOverrideTypes.
void DeclareEngineTypes(lua_State* L);

// The id the stand-in's Animator.StringToHash and Shader.PropertyToID answer for a name:
// the 32-bit FNV-1a hash of all its bytes, zero bytes included.
int32_t EngineNameId(std::string_view name);

// Every call recorded in the process, in order (hosts may run many VMs).
std::vector<EngineCall> EngineCalls();
// The calls made from L's VM, as one text line each.
std::vector<std::string> EngineCallLines(lua_State* L);
// The same, and forgets them: a host that prints the calls as they come.
std::vector<std::string> TakeEngineCallLines(lua_State* L);
void ClearEngineCalls();

} // namespace Quorvale::Tools
