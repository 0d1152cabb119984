#include "convert/walk.h"

#include "convert/tagfields.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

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

// The two lowercase hexadecimal digits of every byte value.
constexpr auto kHexPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t i = 0; i < 256; ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 0xF]};
    return pairs;
}();

// Writes the eight lowercase hexadecimal digits of `value`, most significant first.
void putHex8(char* out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        std::memcpy(out + 2 * i, kHexPairs[value & 0xFF].data(), 2);
        value >>= 8;
    }
}

// A short id: 17 characters at `out`.
void putShortId(char* out)
{
    // A random (version 4) GUID: Data1, Data2 and Data3 are all the short id uses.
    std::uint64_t bits = idGenerator()();
    auto data1 = static_cast<std::uint32_t>(bits >> 32);
    auto data2 = static_cast<std::uint16_t>(bits >> 16);
    auto data3 = static_cast<std::uint16_t>((bits & 0x0FFF) | 0x4000);
    putHex8(out, data1);
    out[8] = '-';
    putHex8(out + 9, (std::uint32_t{data2} << 16) | data3);
}

constexpr std::size_t kShortIdLength = 17;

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
    if (list == nullptr || list->Kind() != nkArray) return true;
    const TJsonNode* root = list->Parent();
    if (root == nullptr || root->Parent() != nullptr || root->Kind() != nkObject) return true;
    return list->MemberName() != "variables";
}

std::string NewShortId()
{
    std::string id(kShortIdLength, '-');
    putShortId(id.data());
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

void WalkExport(TJsonNode&& exportRoot, TJsonNode& deviceRoot, const std::string& ipAddress,
                const std::string& deviceName, bool& haydatos1, bool& haydatos2,
                NumberSeparators separators)
{
    std::string slaveidstr;
    std::string cadenaidentificador2;
    // "t_" and the tag short id (cadenaidentificador3) of the current variable object,
    // and the one made ahead, in turn: a hint views its key, which stays as it is until
    // the tag is made.
    char keys[2][2 + kShortIdLength] = {{'t', '_'}, {'t', '_'}};
    unsigned current = 0;
    TagMapping mapping(separators);
    TJsonNode* tags = nullptr;
    // The known field of the last name met at each place of a variable object, by the
    // id of its stored name: the objects of the list share their members' stored names.
    struct KnownName
    {
        JsonNameId name;
        KnownField known = KnownField::none;
    };
    std::array<KnownName, 16> knownNames{};

    const std::int32_t n = exportRoot.GetCount();
    for (std::int32_t i = 0; i < n; ++i) {
        TJsonNode* member = exportRoot.Child(i);
        const std::string_view name = member->MemberName();
        if (name == "modbusSlave" && member->Kind() == nkString) {
            slaveidstr = member->GetAsString();
        }
        if (member->Kind() != nkArray || name != "variables" || member->GetCount() < 1) continue;

        // Each key is made one variable ahead, so that its place in the tags object's
        // index is in the processor's cache by the time the tag is added: a large map's
        // index is far larger than the cache.
        putShortId(keys[1 - current] + 2);
        JsonMemberHint nextHint;
        // The elements in order, a stretch at a time: each stretch walked is forgotten.
        while (member->GetCount() > 0) {
            const std::int32_t stretch = std::min(member->GetCount(), kForgetStretch);
            for (std::int32_t j = 0; j < stretch; ++j) {
                TJsonNode* variable = member->Child(j);
                if (variable->Kind() != nkObject || variable->GetCount() < 1) continue;
                current = 1 - current;
                const JsonMemberHint hint = nextHint;
                char* nextKey = keys[1 - current];
                putShortId(nextKey + 2);
                nextHint = tags != nullptr
                               ? tags->PrefetchMember(std::string_view(nextKey, sizeof keys[0]))
                               : JsonMemberHint();
                const std::string_view key(keys[current], sizeof keys[0]);
                TJsonNode* tag = nullptr;

                const std::int32_t fields = variable->GetCount();
                for (std::int32_t k = 0; k < fields; ++k) {
                    TJsonNode* field = variable->Child(k);
                    const JsonNameId fieldName = field->MemberNameId();
                    KnownName& seen = knownNames[static_cast<std::size_t>(k) % knownNames.size()];
                    if (seen.name != fieldName || fieldName.Empty()) {
                        seen = {fieldName, KnownFieldOf(field->MemberName())};
                    }
                    const KnownField known = seen.known;
                    if (known == KnownField::none) continue;
                    if (!haydatos1) {
                        cadenaidentificador2 = NewShortId();
                        haydatos1 = true;
                    }
                    if (!haydatos2) {
                        FillDeviceRecord(deviceRoot, ipAddress, deviceName, slaveidstr,
                                         cadenaidentificador2);
                        haydatos2 = true;
                    }
                    // "tags" stays the device root's last member, and a tag the node at its
                    // path while its object's fields are mapped: each is looked up once.
                    // Setting the id again for the object's later fields would store the
                    // same value again; once is enough.
                    if (tags == nullptr) tags = deviceRoot.ForceMember("tags");
                    if (tag == nullptr) {
                        tag = hint.Name().empty() ? tags->ForceMember(key)
                                                  : tags->ForceMember(key, hint);
                        tag->ForceMember(mapping.id)->SetAsString(key);
                    }
                    MapKnownField(known, *field, *tag, mapping);
                }
            }
            member->ForgetElements(stretch);
        }
    }
}
