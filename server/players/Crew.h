// Crews: groups of players as world scripts describe them, with three immutable value
// objects: the crew (id, name, counts, access settings, tag, application reason,
// trophies), its flag (emblem, pattern and colours) and its rules text. They carry data
// only; scripts create them, read them, compare crews by id and write them as Lua source
// (__toliteral), which is how they are stored and sent.
#pragma once

#include "game/core/Object.h"
#include "game/math/Color.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server {

class CrewFlag final : public Object
{
public:
    static const TypeName typeName; // "CrewFlag"
    static void Register(lua_State* L);
    static std::shared_ptr<CrewFlag> Check(lua_State* L, int index);

    struct Data
    {
        std::string emblem;
        Color emblemColor;
        int32_t patternIndex;
        Color patternColor;
        Color backgroundColor;
        Color backgroundGradientColor;
        int32_t gradientDirection;
    };

    CrewFlag(std::shared_ptr<Lua::Environment> environment, Data data);

    // CrewFlag.new("emblem",Color,pattern,Color,Color,Color,direction)
    std::string ToLiteral() const;
    bool HasGradientBackground() const;
    const Data& Get() const { return data; }

private:
    Data data;
};

class CrewRules final : public Object
{
public:
    static const TypeName typeName; // "CrewRules"
    static void Register(lua_State* L);
    static std::shared_ptr<CrewRules> Check(lua_State* L, int index);

    CrewRules(std::shared_ptr<Lua::Environment> environment, std::string text);

    std::string ToLiteral() const;
    const std::string& GetText() const { return text; }

private:
    std::string text;
};

class Crew final : public Object
{
public:
    static const TypeName typeName; // "Crew"
    static void Register(lua_State* L);
    static std::shared_ptr<Crew> Check(lua_State* L, int index);

    struct Data
    {
        std::string id;
        std::string name;
        std::shared_ptr<CrewFlag> flag; // may be empty
        int32_t membersCount;
        int32_t maxMembers;
        bool isPublic;
        bool isInviteOnly;
        std::string tag;
        std::string applyReason;
        int32_t trophies;
        std::shared_ptr<CrewRules> rules; // may be empty
    };

    Crew(std::shared_ptr<Lua::Environment> environment, Data data);

    // The arguments of Crew.new in order; the flag and the rules as their own literals
    // or nil.
    std::string ToLiteral() const;
    const Data& Get() const { return data; }

private:
    Data data;
};

} // namespace Quorvale::Server
