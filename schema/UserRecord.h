// UserRecord: the native form of a user table, held by User; with its field-11
// sub-record family. Fields named fieldN are carried unchanged and never interpreted.
// Unpacked with the same rules as the appearance records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schema/AppearanceRecords.h"
#include "schema/Wire.h"

namespace Quorvale {

// Every member has a default, so a freshly made part keeps an empty field2 when the table omits
// it.
struct UserSubRecordPart
{
    int32_t field0 = 0;
    uint8_t field1 = 0;
    std::string field2;

    // UnPack gives a new heap record, or null for an absent table. UnPackTo refills an existing
    // record and needs a non-null table.
    static std::unique_ptr<UserSubRecordPart> UnPack(const Wire::UserSubRecordPartTable* table);
    static void UnPackTo(const Wire::UserSubRecordPartTable* table, UserSubRecordPart& out);
};

// Its unique_ptr members make this struct move-only, and the same holds for every struct that owns
// it; a copy is rejected at compile time.
struct UserSubRecordDetails
{
    std::unique_ptr<UserSubRecordPart> field0;
    uint16_t field1 = 0;
    uint8_t field2 = 0;
    std::unique_ptr<UserSubRecordPart> field3;
    uint16_t field4 = 0;
    uint8_t field5 = 0;
    uint8_t field6 = 0;
    std::vector<uint8_t> field7;
    uint8_t field8 = 0;
    // Fields 9 and 10 are retired.
    uint64_t field11 = 0;
    std::string field12;
    std::string field13;

    static std::unique_ptr<UserSubRecordDetails> UnPack(const Wire::UserSubRecordDetailsTable* table);
    static void UnPackTo(const Wire::UserSubRecordDetailsTable* table, UserSubRecordDetails& out);
};

struct UserSubRecordEntry
{
    std::string field0;
    // Owned outright: refilled in place when present, reset to null when the entry table has none.
    std::unique_ptr<UserSubRecordDetails> details;

    static std::unique_ptr<UserSubRecordEntry> UnPack(const Wire::UserSubRecordEntryTable* table);
    static void UnPackTo(const Wire::UserSubRecordEntryTable* table, UserSubRecordEntry& out);
};

struct UserSubRecord
{
    std::string field0;
    uint8_t field1 = 0;
    std::unique_ptr<UserSubRecordEntry> entry;
    std::string field3;
    std::string field4;
    std::string field5;

    static std::unique_ptr<UserSubRecord> UnPack(const Wire::UserSubRecordTable* table);
    static void UnPackTo(const Wire::UserSubRecordTable* table, UserSubRecord& out);
};

// Each unique_ptr member may be null, since it is reset whenever the latest table unpacked into it
// had no such sub-table.
struct UserRecord
{
    std::string id;
    std::string name;
    // ClothingList and PetData come from AppearanceRecords.h and are unpacked through their own
    // UnPackTo.
    std::unique_ptr<ClothingList> outfit;
    uint8_t field3 = 0;
    uint32_t field4 = 0;
    bool field5 = false;
    uint8_t field6 = 0;
    uint8_t field7 = 0;
    std::string field8;
    std::unique_ptr<PetData> pet;
    bool field10 = false;
    std::unique_ptr<UserSubRecord> subRecord;
    bool isSubscriber = false;
    std::string field13;
    bool isAgeVerifiedAbove18 = false;

    static std::unique_ptr<UserRecord> UnPack(const Wire::UserTable* table);
    static void UnPackTo(const Wire::UserTable* table, UserRecord& out);
};

} // namespace Quorvale
