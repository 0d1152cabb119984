/*
 * Turns an export tree into a device record: the walk takes the root's members in order, notes the
 * slave id text on the way and hands the known fields of each variable object to a TagWriter. The
 * record's fixed members are written just before the first field is mapped, so an export without
 * known fields leaves the device tree untouched. KeepForWalk, the filter for loading, must let
 * through whatever the walk reads.
 */
#include "convert/walk.h"

#include "convert/tagfields.h"
#include "convert/tagwriter.h"

#include <algorithm>
#include <cstdint>

namespace {

// How many variables the walk reads before it forgets them, so that their memory goes
// back while the device tree grows.
constexpr std::int32_t kForgetStretch = 1024;

}  // namespace

bool IsKnownField(std::string_view name)
{
    return KnownFieldOf(name) != KnownField::none;
}

bool KeepForWalk(const TJsonNode& object, std::string_view name)
{
    if (IsKnownField(name)) return true;
    const TJsonNode* list = object.Parent();
    // From here on, only an object directly in an array that is a member of the root object can
    // lose members. An element of a variable's valueConverters list keeps them, since that list's
    // parent is the variable object, which has a parent itself.
    if (list == nullptr || list->Kind() != nkArray) return true;
    const TJsonNode* root = list->Parent();
    if (root == nullptr || root->Parent() != nullptr || root->Kind() != nkObject) return true;
    return list->MemberName() != "variables";
}

void FillDeviceRecord(TJsonNode& deviceRoot, const std::string& ipAddress,
                      const std::string& deviceName, const std::string& slaveidstr,
                      const std::string& deviceShortId)
{
    deviceRoot.Force("id")->SetAsString("d_" + deviceShortId);
    deviceRoot.Force("property/address")->SetAsString(ipAddress);
    deviceRoot.Force("property/port")->GetAsNull();
    deviceRoot.Force("property/slot")->GetAsNull();
    deviceRoot.Force("property/rack")->GetAsNull();
    deviceRoot.Force("property/slaveid")->SetAsString(slaveidstr.empty() ? "1" : slaveidstr);
    deviceRoot.Force("property/baudrate")->SetAsNumber(9600);
    deviceRoot.Force("property/databits")->SetAsNumber(8);
    deviceRoot.Force("property/stopbits")->SetAsNumber(1);
    deviceRoot.Force("property/parity")->SetAsString("None");
    deviceRoot.Force("enabled")->SetAsBoolean(true);
    deviceRoot.Force("name")->SetAsString(deviceName.empty() ? "TERVOX" : deviceName);
    deviceRoot.Force("type")->SetAsString("ModbusTCP");
    deviceRoot.Force("polling")->SetAsNumber(1000);
}

void WalkExport(TJsonNode&& exportRoot, TJsonNode& deviceRoot, const WalkSettings& settings,
                bool& haydatos1, bool& haydatos2)
{
    std::string slaveidstr;
    std::string cadenaidentificador2;
    // Makes each object's tag short id (cadenaidentificador3) and its tag.
    TagWriter tags(deviceRoot, settings.separators);
    KnownFields fields;

    const std::int32_t n = exportRoot.GetCount();
    for (std::int32_t i = 0; i < n; ++i) {
        TJsonNode* member = exportRoot.Child(i);
        const std::string_view name = member->MemberName();
        // Counts only when met before the first known field: the record's slave id is written
        // once, at that field.
        if (name == "modbusSlave" && member->Kind() == nkString) {
            slaveidstr = member->GetAsString();
        }
        if (member->Kind() != nkArray || name != "variables" || member->GetCount() < 1) continue;

        // The elements in order, a stretch at a time: each stretch walked is forgotten.
        while (member->GetCount() > 0) {
            // Child(j) counts from 0 in each stretch because the elements walked before are gone:
            // 2500 elements go as 1024, 1024 and 452.
            const std::int32_t stretch = std::min(member->GetCount(), kForgetStretch);
            for (std::int32_t j = 0; j < stretch; ++j) {
                TJsonNode* variable = member->Child(j);
                if (variable->Kind() != nkObject || variable->GetCount() < 1) continue;
                // An object without known fields uses up an id here but gets no tag, which is made
                // at its first MapField.
                tags.NextVariable();

                const std::int32_t count = variable->GetCount();
                for (std::int32_t k = 0; k < count; ++k) {
                    TJsonNode* field = variable->Child(k);
                    const KnownField known = fields.Of(*field, static_cast<std::size_t>(k));
                    if (known == KnownField::none) continue;
                    if (!haydatos1) {
                        cadenaidentificador2 = NewShortId();
                        haydatos1 = true;
                    }
                    if (!haydatos2) {
                        FillDeviceRecord(deviceRoot, settings.ipAddress, settings.deviceName,
                                         slaveidstr, cadenaidentificador2);
                        // Set only after the fill returns, so that an error inside it leaves
                        // haydatos1 true and haydatos2 false.
                        haydatos2 = true;
                    }
                    tags.MapField(known, *field);
                }
            }
            member->ForgetElements(stretch);
        }
    }
}
