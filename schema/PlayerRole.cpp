// Reading player roles from their tables.
#include "schema/PlayerRole.h"

#include "schema/RecordRules.h"

namespace Quorvale {

using namespace RecordRules;

// Needs a non-null table, which ReadPlayerRole checks first. Absent texts keep their earlier
// value. The permission and string lists are replaced wholesale, or emptied when absent. roleRank
// always takes the table's value.
void PlayerRole::UnPackTo(const Wire::PlayerRoleTable* table, PlayerRole& out)
{
    UnpackString(table->first_string(), out.firstString);
    UnpackString(table->second_string(), out.secondString);
    UnpackScalars(table->permissions(), out.permissions);
    UnpackStrings(table->string_list(), out.stringList);
    out.roleRank = table->role_rank();
}

PlayerRole ReadPlayerRole(const Wire::PlayerRoleTable* table)
{
    PlayerRole role;
    if (table)
        PlayerRole::UnPackTo(table, role);
    return role;
}

std::vector<PlayerRole> ReadPlayerRoles(
    const flatbuffers::Vector<flatbuffers::Offset<Wire::PlayerRoleTable>>* tables)
{
    std::vector<PlayerRole> roles;
    if (!tables)
        return roles;
    // Reserving the vector's length once means pushing each role never reallocates.
    roles.reserve(tables->size());
    for (const auto* table : *tables)
        roles.push_back(ReadPlayerRole(table));
    return roles;
}

} // namespace Quorvale
