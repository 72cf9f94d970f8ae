// PlayerRole: one role a player holds in this world, read from a role table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schema/Wire.h"

namespace Quorvale {

struct PlayerRole
{
    std::string firstString;
    std::string secondString;
    // Permission numbers (a moderator holds at least one).
    std::vector<int32_t> permissions;
    std::vector<std::string> stringList;
    // A smaller number stands higher.
    int32_t roleRank = 0;

    static void UnPackTo(const Wire::PlayerRoleTable* table, PlayerRole& out);
};

// A fresh role from a table: absent texts stay empty, absent vectors give empty lists.
PlayerRole ReadPlayerRole(const Wire::PlayerRoleTable* table);

// One role per table in order; an absent vector gives no roles.
std::vector<PlayerRole> ReadPlayerRoles(
    const flatbuffers::Vector<flatbuffers::Offset<Wire::PlayerRoleTable>>* tables);

} // namespace Quorvale
