// Unpacking user records from their tables.
#include "schema/UserRecord.h"

#include "schema/RecordRules.h"

namespace Quorvale {

using namespace RecordRules;

// All five UnPack functions share UnpackNew. A null table gives null; otherwise they return a
// record at its member defaults, filled by the matching UnPackTo.
std::unique_ptr<UserSubRecordPart> UserSubRecordPart::UnPack(const Wire::UserSubRecordPartTable* table)
{
    return UnpackNew<UserSubRecordPart>(table);
}

// Each UnPackTo dereferences its table, so it must be given a present one. UnpackNew and
// UnpackOwned check for absence before calling it.
void UserSubRecordPart::UnPackTo(const Wire::UserSubRecordPartTable* table, UserSubRecordPart& out)
{
    out.field0 = table->field0();
    out.field1 = table->field1();
    UnpackString(table->field2(), out.field2);
}

std::unique_ptr<UserSubRecordDetails> UserSubRecordDetails::UnPack(const Wire::UserSubRecordDetailsTable* table)
{
    return UnpackNew<UserSubRecordDetails>(table);
}

void UserSubRecordDetails::UnPackTo(const Wire::UserSubRecordDetailsTable* table, UserSubRecordDetails& out)
{
    // field0 and field3 are separately owned parts. A part already held is refilled in place, a
    // missing one is created, and an absent sub-table resets it to null.
    UnpackOwned(table->field0(), out.field0);
    out.field1 = table->field1();
    out.field2 = table->field2();
    UnpackOwned(table->field3(), out.field3);
    out.field4 = table->field4();
    out.field5 = table->field5();
    out.field6 = table->field6();
    // Replaced wholesale, so a table without field7 leaves an empty vector rather than the earlier
    // bytes.
    UnpackScalars(table->field7(), out.field7);
    out.field8 = table->field8();
    out.field11 = table->field11();
    UnpackString(table->field12(), out.field12);
    UnpackString(table->field13(), out.field13);
}

std::unique_ptr<UserSubRecordEntry> UserSubRecordEntry::UnPack(const Wire::UserSubRecordEntryTable* table)
{
    return UnpackNew<UserSubRecordEntry>(table);
}

void UserSubRecordEntry::UnPackTo(const Wire::UserSubRecordEntryTable* table, UserSubRecordEntry& out)
{
    UnpackString(table->field0(), out.field0);
    UnpackOwned(table->details(), out.details);
}

std::unique_ptr<UserSubRecord> UserSubRecord::UnPack(const Wire::UserSubRecordTable* table)
{
    return UnpackNew<UserSubRecord>(table);
}

void UserSubRecord::UnPackTo(const Wire::UserSubRecordTable* table, UserSubRecord& out)
{
    UnpackString(table->field0(), out.field0);
    out.field1 = table->field1();
    UnpackOwned(table->entry(), out.entry);
    UnpackString(table->field3(), out.field3);
    UnpackString(table->field4(), out.field4);
    UnpackString(table->field5(), out.field5);
}

std::unique_ptr<UserRecord> UserRecord::UnPack(const Wire::UserTable* table)
{
    return UnpackNew<UserRecord>(table);
}

// Texts and owned sub-records differ on absence. Unpacking a second table that lacks name and pet
// into the same record keeps the earlier name but resets pet to null.
void UserRecord::UnPackTo(const Wire::UserTable* table, UserRecord& out)
{
    UnpackString(table->id(), out.id);
    UnpackString(table->name(), out.name);
    // outfit and pet are filled by ClothingList::UnPackTo and PetData::UnPackTo, which UnpackOwned
    // calls by name.
    UnpackOwned(table->outfit(), out.outfit);
    out.field3 = table->field3();
    out.field4 = table->field4();
    out.field5 = table->field5();
    out.field6 = table->field6();
    out.field7 = table->field7();
    UnpackString(table->field8(), out.field8);
    UnpackOwned(table->pet(), out.pet);
    out.field10 = table->field10();
    UnpackOwned(table->sub_record(), out.subRecord);
    out.isSubscriber = table->is_subscriber();
    UnpackString(table->field13(), out.field13);
    out.isAgeVerifiedAbove18 = table->is_age_verified_above18();
}

} // namespace Quorvale
