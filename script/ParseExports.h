// The script host's parse exports: a script's attributes, fields, dependencies and
// return offset read without running it, and the release of that result.
#pragma once

#include "script/Export.h"
#include "script/ParseResults.h"
#include "script/ScriptParser.h"

// Null after a parse error or a field error (each reported through onError); an
// unrecognized attribute is reported and the result still returned.
QV_EXPORT Quorvale::ParseResults* qv_Lua_Parse(const char* source, Quorvale::Lua::ParseErrorCallback onError);
// Deletes the result with all it owns; null is allowed.
QV_EXPORT void qv_Lua_FreeParseResults(Quorvale::ParseResults* results);
