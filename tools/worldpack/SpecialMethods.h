// SpecialMethods: the packer's look for a behaviour's special methods that can never run.
// A method set on `self` under a misspelt name (`function self:LateUpate()`) or a global
// function named as a special method (`function Start()`, which the behaviour never calls)
// runs without a word; the packer warns of each at its line. Scripts are read with Luau's
// own parser, so that a name in a string or a comment is never taken for one.
#pragma once

#include <string>
#include <vector>

namespace Quorvale::Tools {

// The side a behaviour runs on: the special methods each side calls differ.
enum class ScriptSide
{
    Server,
    Client,
};

// The special methods a side calls, as a behaviour sets them on `self`.
const std::vector<std::string>& SpecialMethodNames(ScriptSide side);

struct SpecialMethodWarning
{
    // From 1.
    unsigned line;
    std::string text;
};

// What a behaviour script of that side sets that no special method of it is, in the
// order of the source: a function set on `self` (`function self:X()`, `function self.X()`,
// `self.X = function`) whose name is near a special method and none itself, as
// "LateUpate is no special method (did you mean LateUpdate?)", and a global function
// named exactly as a special method, as "Start is a global function: a special method is
// set on self". A source that does not parse gives none: the compiler reports it.
std::vector<SpecialMethodWarning> FindMisnamedSpecialMethods(const std::string& source, ScriptSide side);

} // namespace Quorvale::Tools
