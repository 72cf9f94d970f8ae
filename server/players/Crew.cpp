// Crews, crew flags and crew rules: construction from scripts, the getters, equality of
// crews and the literal text of all three.
#include "server/players/Crew.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/math/MathSupport.h"
#include "script/Literal.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale::Server {

// Each typeName supplies the name Register hands to the VM as the script type's name, and the name
// ToLiteral writes in front of ".new(".
const TypeName CrewFlag::typeName("CrewFlag");
const TypeName CrewRules::typeName("CrewRules");
const TypeName Crew::typeName("Crew");

namespace {

void AppendText(std::string& out, const std::string& text)
{
    // The size is passed along, so the text is written as a Lua string literal in full, even past
    // a zero byte that came in through a constructor rather than through CheckText.
    Lua::AppendLiteralString(out, text.data(), text.size());
}

// Texts are taken up to their first zero byte.
std::string CheckText(lua_State* L, int index)
{
    // luaL_checkstring raises a Lua error for a value that is neither a string nor a number; a
    // number is taken in its text form.
    return luaL_checkstring(L, index);
}

// Objects scripts make live in the environment of the game's own object, which the
// world's type declarations run before.
std::shared_ptr<Lua::Environment> GameEnvironment(lua_State* L)
{
    const std::shared_ptr<Object>& self = Game::Of(L).GetSelf();
    std::shared_ptr<Lua::Environment> environment = self ? self->GetEnvironment() : nullptr;
    // luaL_error does not return, so a caller never gets an empty environment back from here.
    if (!environment)
        luaL_error(L, "%s", Lua::kMissingEnvironment);
    return environment;
}

int PushText(lua_State* L, const std::string& text)
{
    // The length is passed so zero bytes survive; returning 1 lets getters hand this straight back
    // as their count of results.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

} // namespace

// CrewFlag

CrewFlag::CrewFlag(std::shared_ptr<Lua::Environment> environment, Data flagData)
    : Object(std::move(environment), typeName, nullptr, 0)
    , data(std::move(flagData))
{
}

// The arguments follow NewFlag's order, 1 to 7, so running the literal builds an equal flag. For
// example, emblem "star", pattern 3 and direction 1 give
// CrewFlag.new("star",<colour>,3,<colour>,<colour>,<colour>,1).
std::string CrewFlag::ToLiteral() const
{
    std::string out = "CrewFlag.new(";
    AppendText(out, data.emblem);
    out += ',' + Color::ToLiteral(data.emblemColor);
    out += ',' + std::to_string(data.patternIndex);
    out += ',' + Color::ToLiteral(data.patternColor);
    out += ',' + Color::ToLiteral(data.backgroundColor);
    out += ',' + Color::ToLiteral(data.backgroundGradientColor);
    out += ',' + std::to_string(data.gradientDirection);
    out += ')';
    return out;
}

// Compared as floats, so a NaN component counts as a difference.
bool CrewFlag::HasGradientBackground() const
{
    const Color& a = data.backgroundColor;
    const Color& b = data.backgroundGradientColor;
    // For example, backgrounds (1,0,0,1) and (1,0,0,0.5) differ in alpha, so this gives true;
    // identical colours give false.
    return a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
}

std::shared_ptr<CrewFlag> CrewFlag::Check(lua_State* L, int index)
{
    return CheckObjectOf<CrewFlag>(L, index);
}

// CrewRules

CrewRules::CrewRules(std::shared_ptr<Lua::Environment> environment, std::string rulesText)
    : Object(std::move(environment), typeName, nullptr, 0)
    , text(std::move(rulesText))
{
}

// For example, text "be kind" gives CrewRules.new("be kind").
std::string CrewRules::ToLiteral() const
{
    std::string out = "CrewRules.new(";
    AppendText(out, text);
    out += ')';
    return out;
}

std::shared_ptr<CrewRules> CrewRules::Check(lua_State* L, int index)
{
    return CheckObjectOf<CrewRules>(L, index);
}

// Crew

Crew::Crew(std::shared_ptr<Lua::Environment> environment, Data crewData)
    : Object(std::move(environment), typeName, nullptr, 0)
    , data(std::move(crewData))
{
}

// For example, a crew with no flag or rules gives Crew.new("c1",
// "Name",nil,3,10,true,false,"TAG","",0,nil), and NewCrew reads each nil back as none.
std::string Crew::ToLiteral() const
{
    std::string out = "Crew.new(";
    AppendText(out, data.id);
    out += ", ";
    AppendText(out, data.name);
    out += ',';
    // A present flag is written as its own nested CrewFlag.new(...) call, so evaluating the crew's
    // literal also rebuilds its flag.
    out += data.flag ? data.flag->ToLiteral() : "nil";
    out += ',' + std::to_string(data.membersCount);
    out += ',' + std::to_string(data.maxMembers);
    out += data.isPublic ? ",true" : ",false";
    out += data.isInviteOnly ? ",true" : ",false";
    out += ',';
    AppendText(out, data.tag);
    out += ',';
    AppendText(out, data.applyReason);
    out += ',' + std::to_string(data.trophies);
    out += ',';
    out += data.rules ? data.rules->ToLiteral() : "nil";
    out += ')';
    return out;
}

std::shared_ptr<Crew> Crew::Check(lua_State* L, int index)
{
    return CheckObjectOf<Crew>(L, index);
}

// The script type CrewFlag

namespace {

int NewFlag(lua_State* L)
{
    // Arguments are checked one by one from 1 to 7. A wrong one raises at that point, before any
    // object is made or the environment is looked up.
    CrewFlag::Data data{};
    data.emblem = CheckText(L, 1);
    // Dereferencing copies the Color value, so a later change to the script's Color leaves the
    // flag unchanged.
    data.emblemColor = *Color::Check(L, 2);
    // luaL_checkinteger's result is narrowed to int32_t, so values beyond 32 bits do not keep
    // their value.
    data.patternIndex = int32_t(luaL_checkinteger(L, 3));
    data.patternColor = *Color::Check(L, 4);
    data.backgroundColor = *Color::Check(L, 5);
    data.backgroundGradientColor = *Color::Check(L, 6);
    data.gradientDirection = int32_t(luaL_checkinteger(L, 7));
    std::make_shared<CrewFlag>(GameEnvironment(L), std::move(data))->Push(L, false);
    return 1;
}

int GetEmblem(lua_State* L)
{
    return PushText(L, CrewFlag::Check(L, 1)->Get().emblem);
}

// Each colour getter hands out a copy: changing it leaves the flag as it was.
template <Color CrewFlag::Data::*Member> int GetFlagColor(lua_State* L)
{
    return MathSupport::PushValue(L, CrewFlag::Check(L, 1)->Get().*Member);
}

template <int32_t CrewFlag::Data::*Member> int GetFlagInteger(lua_State* L)
{
    // The int32_t is pushed as a Lua number; every 32-bit integer is exact in a double.
    lua_pushnumber(L, CrewFlag::Check(L, 1)->Get().*Member);
    return 1;
}

int GetHasGradientBackground(lua_State* L)
{
    lua_pushboolean(L, CrewFlag::Check(L, 1)->HasGradientBackground());
    return 1;
}

int FlagToLiteral(lua_State* L)
{
    return PushText(L, CrewFlag::Check(L, 1)->ToLiteral());
}

const TypeMember flagStaticMethods[] = {
    {"new", NewFlag},
    {nullptr, nullptr},
};

// "baseColor" and "backgroundColor" are two names for the same field.
const TypeMember flagGetters[] = {
    {"emblem", GetEmblem},
    {"emblemColor", GetFlagColor<&CrewFlag::Data::emblemColor>},
    {"patternIndex", GetFlagInteger<&CrewFlag::Data::patternIndex>},
    {"patternColor", GetFlagColor<&CrewFlag::Data::patternColor>},
    {"baseColor", GetFlagColor<&CrewFlag::Data::backgroundColor>},
    {"backgroundColor", GetFlagColor<&CrewFlag::Data::backgroundColor>},
    {"backgroundGradientColor", GetFlagColor<&CrewFlag::Data::backgroundGradientColor>},
    {"gradientDirection", GetFlagInteger<&CrewFlag::Data::gradientDirection>},
    {"hasGradientBackground", GetHasGradientBackground},
    {nullptr, nullptr},
};

// __toliteral is the metamethod that writes the object as Lua source for storing and sending.
const TypeMember flagMetaMethods[] = {
    {"__toliteral", FlagToLiteral},
    {nullptr, nullptr},
};

// The script type CrewRules

int NewRules(lua_State* L)
{
    std::make_shared<CrewRules>(GameEnvironment(L), CheckText(L, 1))->Push(L, false);
    return 1;
}

int GetRulesText(lua_State* L)
{
    return PushText(L, CrewRules::Check(L, 1)->GetText());
}

int RulesToLiteral(lua_State* L)
{
    return PushText(L, CrewRules::Check(L, 1)->ToLiteral());
}

const TypeMember rulesStaticMethods[] = {
    {"new", NewRules},
    {nullptr, nullptr},
};

const TypeMember rulesGetters[] = {
    {"text", GetRulesText},
    {nullptr, nullptr},
};

const TypeMember rulesMetaMethods[] = {
    {"__toliteral", RulesToLiteral},
    {nullptr, nullptr},
};

// The script type Crew

template <class T> std::shared_ptr<T> LiveObjectOrNone(lua_State* L, int index)
{
    // A value that is not an object of type T, or one that is no longer attached, gives an empty
    // pointer rather than an error.
    std::shared_ptr<T> object = ObjectAs<T>(GetObjectArg(L, index));
    return object && object->IsAttached() ? object : nullptr;
}

// Flag and rules are optional: any value that is not one of them, nil included, means
// none, without an error.
int NewCrew(lua_State* L)
{
    Crew::Data data{};
    data.id = CheckText(L, 1);
    data.name = CheckText(L, 2);
    data.flag = LiveObjectOrNone<CrewFlag>(L, 3);
    data.membersCount = int32_t(luaL_checkinteger(L, 4));
    data.maxMembers = int32_t(luaL_checkinteger(L, 5));
    // luaL_checkboolean needs an actual boolean here; other values raise an error instead of being
    // read as truthy.
    data.isPublic = luaL_checkboolean(L, 6);
    data.isInviteOnly = luaL_checkboolean(L, 7);
    data.tag = CheckText(L, 8);
    data.applyReason = CheckText(L, 9);
    data.trophies = int32_t(luaL_checkinteger(L, 10));
    data.rules = LiveObjectOrNone<CrewRules>(L, 11);
    std::make_shared<Crew>(GameEnvironment(L), std::move(data))->Push(L, false);
    return 1;
}

template <std::string Crew::Data::*Member> int GetCrewText(lua_State* L)
{
    return PushText(L, Crew::Check(L, 1)->Get().*Member);
}

template <int32_t Crew::Data::*Member> int GetCrewInteger(lua_State* L)
{
    lua_pushnumber(L, Crew::Check(L, 1)->Get().*Member);
    return 1;
}

template <bool Crew::Data::*Member> int GetCrewBoolean(lua_State* L)
{
    lua_pushboolean(L, Crew::Check(L, 1)->Get().*Member);
    return 1;
}

int GetCrewFlag(lua_State* L)
{
    // An empty flag is pushed as nil.
    PushObjectOrNil(L, Crew::Check(L, 1)->Get().flag);
    return 1;
}

int GetCrewRules(lua_State* L)
{
    PushObjectOrNil(L, Crew::Check(L, 1)->Get().rules);
    return 1;
}

int CrewToLiteral(lua_State* L)
{
    return PushText(L, Crew::Check(L, 1)->ToLiteral());
}

// Crews are the same crew when their ids match byte for byte.
int CrewEquals(lua_State* L)
{
    std::shared_ptr<Crew> a = LiveObjectOrNone<Crew>(L, 1);
    std::shared_ptr<Crew> b = LiveObjectOrNone<Crew>(L, 2);
    // If either side is not a live Crew, the result is false rather than an error.
    lua_pushboolean(L, a && b && a->Get().id == b->Get().id);
    return 1;
}

const TypeMember crewStaticMethods[] = {
    {"new", NewCrew},
    {nullptr, nullptr},
};

const TypeMember crewGetters[] = {
    {"id", GetCrewText<&Crew::Data::id>},
    {"name", GetCrewText<&Crew::Data::name>},
    {"flag", GetCrewFlag},
    {"membersCount", GetCrewInteger<&Crew::Data::membersCount>},
    {"maxMembers", GetCrewInteger<&Crew::Data::maxMembers>},
    {"isPublic", GetCrewBoolean<&Crew::Data::isPublic>},
    {"isInviteOnly", GetCrewBoolean<&Crew::Data::isInviteOnly>},
    {"tag", GetCrewText<&Crew::Data::tag>},
    {"applyReason", GetCrewText<&Crew::Data::applyReason>},
    {"trophies", GetCrewInteger<&Crew::Data::trophies>},
    {"rules", GetCrewRules},
    {nullptr, nullptr},
};

const TypeMember crewMetaMethods[] = {
    {"__toliteral", CrewToLiteral},
    {"__eq", CrewEquals},
    {nullptr, nullptr},
};

// All three types are registered through this. The descriptor is value-initialised, so its setters
// stay unset and scripts get only the listed static methods, getters and metamethods.
void RegisterValueType(lua_State* L, const TypeName& name, const TypeMember* staticMethods,
                       const TypeMember* getters, const TypeMember* metaMethods)
{
    TypeDescriptor descriptor{};
    // The pointer stays valid because every typeName is a static object that lives as long as the
    // program.
    descriptor.name = name.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = staticMethods;
    descriptor.getters = getters;
    descriptor.metaMethods = metaMethods;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace

void CrewFlag::Register(lua_State* L)
{
    RegisterValueType(L, typeName, flagStaticMethods, flagGetters, flagMetaMethods);
}

void CrewRules::Register(lua_State* L)
{
    RegisterValueType(L, typeName, rulesStaticMethods, rulesGetters, rulesMetaMethods);
}

void Crew::Register(lua_State* L)
{
    RegisterValueType(L, typeName, crewStaticMethods, crewGetters, crewMetaMethods);
}

} // namespace Quorvale::Server
