#include "convert/walk.h"

#include "convert/tagfields.h"

#include <array>
#include <cstdint>
#include <random>

namespace {

constexpr std::array<std::string_view, 5> kKnownFields = {"variable", "dataType", "modbusAddress",
                                                          "modbusRegType", "valueConverters"};

// One generator per thread, seeded once from the system's entropy: reading the random
// device for every id would cost about a second per million variables.
std::mt19937_64& idGenerator()
{
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

void putHex(char* out, std::uint64_t value, int digits)
{
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
}

}  // namespace

bool IsKnownField(std::string_view name)
{
    for (std::string_view known : kKnownFields) {
        if (name == known) return true;
    }
    return false;
}

bool KeepForWalk(const TJsonNode& object, std::string_view name)
{
    if (IsKnownField(name)) return true;
    const TJsonNode* list = object.Parent();
    if (list == nullptr || list->Kind() != nkArray) return true;
    const TJsonNode* root = list->Parent();
    if (root == nullptr || root->Parent() != nullptr || root->Kind() != nkObject) return true;
    return list->MemberName() != "variables";
}

std::string NewShortId()
{
    // A random (version 4) GUID: Data1, Data2 and Data3 are all the short id uses.
    std::uint64_t bits = idGenerator()();
    auto data1 = static_cast<std::uint32_t>(bits >> 32);
    auto data2 = static_cast<std::uint16_t>(bits >> 16);
    auto data3 = static_cast<std::uint16_t>((bits & 0x0FFF) | 0x4000);
    std::string id(17, '-');
    putHex(id.data(), data1, 8);
    putHex(id.data() + 9, data2, 4);
    putHex(id.data() + 13, data3, 4);
    return id;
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

void WalkExport(TJsonNode& exportRoot, TJsonNode& deviceRoot, const std::string& ipAddress,
                const std::string& deviceName, bool& haydatos1, bool& haydatos2,
                NumberSeparators separators)
{
    std::string slaveidstr;
    std::string cadenaidentificador2;
    std::string cadenaidentificador3;
    std::string tagKey;
    std::string tagPath;

    const std::int32_t n = exportRoot.GetCount();
    for (std::int32_t i = 0; i < n; ++i) {
        TJsonNode* member = exportRoot.Child(i);
        const std::string_view name = member->MemberName();
        if (name == "modbusSlave" && member->Kind() == nkString) {
            slaveidstr = member->GetAsString();
        }
        if (member->Kind() != nkArray || name != "variables" || member->GetCount() < 1) continue;

        const std::int32_t m = member->GetCount();
        for (std::int32_t j = 0; j < m; ++j) {
            TJsonNode* variable = member->Child(j);
            if (variable->Kind() != nkObject || variable->GetCount() < 1) continue;
            cadenaidentificador3 = NewShortId();
            // Both texts keep their storage from one variable to the next.
            tagKey.assign("t_").append(cadenaidentificador3);
            TJsonNode* tag = nullptr;

            const std::int32_t fields = variable->GetCount();
            for (std::int32_t k = 0; k < fields; ++k) {
                TJsonNode* field = variable->Child(k);
                if (!IsKnownField(field->MemberName())) continue;
                if (!haydatos1) {
                    cadenaidentificador2 = NewShortId();
                    haydatos1 = true;
                }
                if (!haydatos2) {
                    FillDeviceRecord(deviceRoot, ipAddress, deviceName, slaveidstr,
                                     cadenaidentificador2);
                    haydatos2 = true;
                }
                // Setting the id again for the object's later fields would store the same
                // value again; once is enough. The tag stays the node at its path while
                // its object's fields are mapped, so it is looked up once.
                if (tag == nullptr) {
                    tagPath.assign("tags/").append(tagKey);
                    tag = deviceRoot.Force(tagPath);
                    tag->Force("id")->SetAsString(tagKey);
                }
                MapTagFieldOf(*field, *tag, separators);
            }
        }
    }
}
