// The parse exports. No VM is involved, so a failure caught at the boundary has no log
// to go to and only gives the failure value.
#include "script/ParseExports.h"

using namespace Quorvale;

QV_EXPORT ParseResults* qv_Lua_Parse(const char* source, Lua::ParseErrorCallback onError)
{
    return Guarded<ParseResults*>(nullptr, nullptr, [&] { return Lua::ParseScript(source, onError); });
}

QV_EXPORT void qv_Lua_FreeParseResults(ParseResults* results)
{
    Guarded(nullptr, [&] { delete results; });
}
