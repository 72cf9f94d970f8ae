// Worlds for the object-tree tests, written as Luau: the world chunk, behaviour and
// scriptable-object classes, prefabs and asset chunks. A source names another asset's
// 24-digit id as {Name}; the packer's ids are assigned in order of declaration.
#pragma once

#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Test {

// The id of the world entry TreeWorld packs.
inline const Id96 kTreeWorldId = Id96::FromWords(0x51, 1, 0);

struct TreeWorld
{
    std::string world; // the world chunk
    std::vector<std::pair<std::string, std::string>> behaviours; // class, script
    std::vector<std::pair<std::string, std::string>> scriptables; // class, script
    std::vector<std::pair<std::string, std::string>> prefabs; // name, chunk
    std::vector<std::pair<std::string, std::string>> assets; // name, asset chunk

    std::map<std::string, Id96> Ids() const
    {
        std::map<std::string, Id96> ids;
        int32_t next = 1;
        for (const auto* list : {&behaviours, &scriptables, &prefabs, &assets})
            for (const auto& [name, source] : *list)
                ids[name] = Id96::FromWords(0x51, 0, next++);
        return ids;
    }

    static std::string Resolve(std::string source, const std::map<std::string, Id96>& ids)
    {
        for (const auto& [name, id] : ids)
        {
            std::string key = "{" + name + "}";
            for (size_t at = source.find(key); at != std::string::npos; at = source.find(key, at))
                source.replace(at, key.size(), id.ToHex());
        }
        return source;
    }

    Bytes Pack() const
    {
        using Tools::AssetKind;
        std::map<std::string, Id96> ids = Ids();
        Tools::World packed;
        for (const auto& [name, source] : behaviours)
        {
            packed.assets.push_back({ids[name], AssetKind::Script, "Scripts/" + name + ".lua", Resolve(source, ids)});
            packed.classes.push_back({name, false});
        }
        for (const auto& [name, source] : scriptables)
        {
            packed.assets.push_back({ids[name], AssetKind::Script, "Scripts/" + name + ".lua", Resolve(source, ids)});
            packed.classes.push_back({name, true});
        }
        for (const auto& [name, source] : prefabs)
            packed.assets.push_back({ids[name], AssetKind::Prefab, "Prefabs/" + name + ".prefab", Resolve(source, ids)});
        for (const auto& [name, source] : assets)
            packed.assets.push_back(
                {ids[name], AssetKind::ScriptableObject, "Assets/" + name + ".asset", Resolve(source, ids)});
        if (!world.empty())
            packed.assets.push_back({kTreeWorldId, AssetKind::World, "Worlds/Main.world", Resolve(world, ids)});
        return PackedWorld(packed);
    }
};

// A script that runs body once, on its behaviour's first Update: by then the world's
// tree is complete.
inline std::string OnFirstUpdate(const std::string& body)
{
    return "local done = false\n"
           "function self:Update()\n"
           "  if done then return end\n"
           "  done = true\n" +
           body + "\nend\n";
}

// The lines logged since index from, in order.
inline std::vector<std::string> LoggedSince(size_t from)
{
    const std::vector<std::string>& log = ServerLog();
    return std::vector<std::string>(log.begin() + std::ptrdiff_t(std::min(from, log.size())), log.end());
}

// A fresh log, then a server made from the world.
struct FreshHost
{
    ServerHost host;
    explicit FreshHost(const TreeWorld& world)
        : host((ServerLog().clear(), world.Pack()))
    {
    }
};

// The same with the world loaded by its first update.
struct TreeServer : FreshHost
{
    explicit TreeServer(const TreeWorld& world)
        : FreshHost(world)
    {
        host.Update();
    }
};

} // namespace Quorvale::Test
