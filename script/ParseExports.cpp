// The parse exports. No VM is involved, so a failure caught at the boundary has no log
// to go to and only gives the failure value.
#include "quorvale/script.h"

#include "script/Export.h"
#include "script/ParseResults.h"
#include "script/ScriptParser.h"

using namespace Quorvale;

QV_EXPORT ParseResultsRecord* qv_Lua_Parse(const char* source, Lua::ParseErrorCallback onError)
{
    return Guarded<ParseResultsRecord*>(nullptr, nullptr, [&] { return Lua::ParseScript(source, onError); });
}

// Every result handed to the host is a ParseResults, whose record is its first base.
QV_EXPORT void qv_Lua_FreeParseResults(ParseResultsRecord* results)
{
    Guarded(nullptr, [&] { delete static_cast<ParseResults*>(results); });
}
