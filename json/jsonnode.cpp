// The node: its kinds and values, its members and elements, and how paths and names
// find and make them.
#include "json/arena.h"
#include "json/detail.h"
#include "json/jsontree.h"
#include "json/parsestate.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

// Large trees hold millions of nodes: every byte of a node counts.
static_assert(sizeof(void*) != 8 || sizeof(TJsonNode) == 32, "a node has grown");

using json::detail::Arena;
using json::detail::kIndexThreshold;
using json::detail::NameIndex;

namespace {

// Value texts that need no storage of their own, in the arena's length-prefixed form.
struct StaticText
{
    std::uint32_t length;
    char bytes[8];
};
constexpr StaticText kNullText{4, "null"};
constexpr StaticText kTrueText{4, "true"};
constexpr StaticText kFalseText{5, "false"};
constexpr StaticText kEmptyLiteral{2, "\"\""};
constexpr StaticText kZeroText{1, "0"};

const char* staticText(const StaticText& text)
{
    return reinterpret_cast<const char*>(&text);
}

// The first list of an object or array built member by member: objects made by paths
// (a device record's tags, for one) mostly hold five to eight members, and growing a list
// costs a copy.
constexpr std::uint32_t kFirstList = 8;

std::uint32_t listCapacity(std::uint32_t count, bool exact)
{
    if (count == 0) return 0;
    if (exact) return count;
    return std::max<std::uint32_t>(kFirstList, std::bit_ceil(count));
}

// An array position written as a name: an optional sign and decimal digits; -1 else.
std::int32_t positionOf(std::string_view name)
{
    std::string_view digits = name;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return -1;
    }
    std::int32_t value = -1;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec != std::errc{} || result.ptr != digits.data() + digits.size()) return -1;
    return value;
}

}  // namespace

TJsonNode::TJsonNode() : FParentOrArena(reinterpret_cast<std::uintptr_t>(new Arena) | 1u)
{
}

TJsonNode::TJsonNode(ChildTag, TJsonNode* parent, TJsonNodeKind kind)
    : FParentOrArena(reinterpret_cast<std::uintptr_t>(parent)), FKind(kind)
{
}

TJsonNode::~TJsonNode()
{
    // Children live in the root's arena and hold nothing else, so freeing the arena
    // frees the whole tree.
    if (isRoot()) delete reinterpret_cast<Arena*>(FParentOrArena & ~std::uintptr_t{1});
}

Arena& TJsonNode::arena() const
{
    const TJsonNode* node = this;
    while (!node->isRoot()) node = reinterpret_cast<const TJsonNode*>(node->FParentOrArena);
    return *reinterpret_cast<Arena*>(node->FParentOrArena & ~std::uintptr_t{1});
}

void TJsonNode::setValue(std::string_view text)
{
    FValue = arena().newText(text);
}

std::string TJsonNode::GetName() const
{
    TJsonNode* parent = Parent();
    if (parent == nullptr) return "0";
    if (parent->FKind == nkArray) {
        // Elements are never moved but by forgetting those before them.
        return std::to_string(parent->FListShape == ListShape::forgotten
                                  ? FPosition - parent->forgottenCount()
                                  : FPosition);
    }
    return std::string(Arena::nameOf(*this));
}

std::string TJsonNode::GetValue() const
{
    if (isContainer()) return Format({});
    return std::string(Arena::valueOf(*this));
}

TJsonNode* TJsonNode::Child(std::int32_t index)
{
    if (!isContainer()) Error(SNodeNotCollection);
    if (index < 0 || static_cast<std::uint32_t>(index) >= FCount) Error(SIndexOutOfBounds);
    return FList[index];
}

TJsonNode* TJsonNode::Child(std::string_view name)
{
    if (FCount == 0 || !isContainer()) return nullptr;
    if (FKind == nkArray) {
        std::int32_t position = positionOf(name);
        if (position < 0 || static_cast<std::uint32_t>(position) >= FCount) return nullptr;
        return FList[position];
    }
    return findMember(name);
}

TJsonNode* TJsonNode::findMember(std::string_view name)
{
    auto nameAt = [this](std::uint32_t position) { return Arena::nameOf(*FList[position]); };
    if (FCount <= kIndexThreshold) {
        for (std::uint32_t i = 0; i < FCount; ++i) {
            if (nameAt(i) == name) return FList[i];
        }
        return nullptr;
    }
    Arena& store = arena();
    NameIndex* index = store.indexOf(this);
    if (index == nullptr) index = &store.addIndex(this, NameIndex::build(FCount, nameAt));
    std::uint32_t position = index->find(name, nameAt);
    return position == NameIndex::kNone ? nullptr : FList[position];
}

std::uint32_t TJsonNode::firstListLength() const
{
    // Containers built child by child mostly come in lists of alike ones (the tags of a
    // device record): the first list is as long as the sibling before ended up, where
    // that is short, and growing it costs a copy only where they differ.
    const TJsonNode* parent = Parent();
    if (parent == nullptr || parent->FCount < 2 || parent->FList[parent->FCount - 1] != this) {
        return kFirstList;
    }
    const TJsonNode* before = parent->FList[parent->FCount - 2];
    const std::uint32_t count = before->FKind == FKind ? before->FCount : 0;
    return count != 0 && count < kFirstList ? count : kFirstList;
}

void TJsonNode::appendChild(Arena& store, TJsonNode* child, const std::uint32_t* nameHash)
{
    std::uint32_t capacity =
        FCapacity != 0 ? FCapacity : listCapacity(FCount, FListShape != ListShape::grown);
    if (FCount == capacity) {
        std::uint32_t grown = FCount == 0
                                  ? firstListLength()
                                  : std::max<std::uint32_t>(kFirstList, std::bit_ceil(FCount + 1));
        TJsonNode** list = store.newList(grown);
        if (FListShape == ListShape::forgotten) {
            // The elements' positions count from the start of the new list.
            const std::uint32_t forgotten = forgottenCount();
            for (std::uint32_t i = 0; i < FCount; ++i) FList[i]->FPosition -= forgotten;
        }
        if (FCount > 0) {
            std::memcpy(list, FList, FCount * sizeof(TJsonNode*));
            if (FListShape == ListShape::grown) store.releaseList(FList, capacity);
        }
        FList = list;
        FListShape = ListShape::grown;
        FCapacity = grown <= UINT16_MAX ? static_cast<std::uint16_t>(grown) : 0;
    }
    std::uint32_t position = FCount;
    FList[FCount++] = child;
    if (FKind != nkObject || FCount <= kIndexThreshold + 1) return;
    if (NameIndex* index = store.indexOf(this)) {
        try {
            const std::string_view name = Arena::nameOf(*child);
            index->insertHashed(name, nameHash != nullptr ? *nameHash : NameIndex::hash(name),
                                position,
                                [this](std::uint32_t at) { return Arena::nameOf(*FList[at]); });
        } catch (...) {
            // An index that misses a member would let a second member of its name in;
            // without one, the next lookup builds a complete one.
            store.dropIndex(this);
            throw;
        }
    }
}

TJsonNode* TJsonNode::Add(TJsonNodeKind kind, std::string_view name, std::string_view value)
{
    if (!isContainer()) {
        if (name.empty()) {
            GetAsArray();
        } else {
            GetAsObject();
        }
    }
    Arena& store = arena();
    TJsonNode* child = FKind == nkObject ? findMember(name) : nullptr;
    if (child != nullptr) {
        child->Clear();
    } else {
        child = appendNew(store, kind, name);
    }
    child->FKind = kind;
    switch (kind) {
        case nkObject:
        case nkArray:
            child->FValue = nullptr;
            break;
        case nkNull:
            child->FValue = staticText(kNullText);
            break;
        default:
            child->FValue = store.newText(value);
            break;
    }
    return child;
}

TJsonNode* TJsonNode::appendNew(Arena& store, TJsonNodeKind kind, std::string_view name)
{
    TJsonNode* child = store.newNode(this, kind);
    if (FKind == nkArray) {
        child->FPosition = FCount;
    } else {
        child->FName = store.newName(name);
    }
    appendChild(store, child);
    return child;
}

TJsonNode* TJsonNode::appendMember(Arena& store, const char* storedName,
                                   const std::uint32_t* nameHash)
{
    TJsonNode* child = store.newNode(this, nkObject);
    child->FName = storedName;
    appendChild(store, child, nameHash);
    return child;
}

TJsonNode* TJsonNode::Add(std::string_view name, TJsonNodeKind kind)
{
    switch (kind) {
        case nkBool:
            return Add(kind, name, "false");
        case nkNumber:
            return Add(kind, name, "0");
        case nkString:
            return Add(kind, name, "\"\"");
        default:
            return Add(kind, name, {});
    }
}

TJsonNode* TJsonNode::forceStep(Arena& store, std::string_view name, const std::uint32_t* knownHash)
{
    if (FKind == nkObject) {
        // What Child(name), then Add(name) when it finds nothing, would do, looking the
        // name up once and hashing it at most once.
        auto nameAt = [this](std::uint32_t position) { return Arena::nameOf(*FList[position]); };
        if (FCount <= kIndexThreshold) {
            for (std::uint32_t i = 0; i < FCount; ++i) {
                if (nameAt(i) == name) return FList[i];
            }
            return appendMember(store, store.newName(name));
        }
        NameIndex* index = store.indexOf(this);
        if (index == nullptr) index = &store.addIndex(this, NameIndex::build(FCount, nameAt));
        const std::uint32_t hash = knownHash != nullptr ? *knownHash : NameIndex::hash(name);
        const std::uint32_t position = index->findHashed(name, hash, nameAt);
        if (position != NameIndex::kNone) return FList[position];
        return appendMember(store, store.newName(name), &hash);
    }
    if (TJsonNode* found = Child(name)) return found;
    if (!isContainer()) {
        if (name.empty()) {
            GetAsArray();
        } else {
            GetAsObject();
        }
    }
    return appendNew(store, nkObject, name);
}

TJsonNode* TJsonNode::Force(std::string_view path)
{
    if (path.empty()) {
        TJsonNode* found = Child(std::string_view{});
        return found != nullptr ? found : Add(std::string_view{});
    }
    TJsonNode* node = this;
    if (path.front() == '/') {
        while (!node->isRoot()) node = node->Parent();
        path.remove_prefix(1);
    }
    if (path.empty()) return node;
    Arena& store = node->arena();
    for (;;) {
        const std::size_t slash = path.find('/');
        node = node->forceStep(store, path.substr(0, slash));
        // A "/" at the very end makes no further step.
        if (slash == std::string_view::npos || slash + 1 == path.size()) return node;
        path.remove_prefix(slash + 1);
    }
}

TJsonNode* TJsonNode::ForceMember(std::string_view name)
{
    return forceStep(arena(), name);
}

TJsonNode* TJsonNode::ForceMember(JsonMemberName& name)
{
    Arena& store = arena();
    if (name.m_tree != store.serial) [[unlikely]] {
        name.m_stored = JsonNameId(store.sharedName(name.m_text));
        name.m_tree = store.serial;
    }
    if (name.m_stored.Empty() || FKind != nkObject || FCount > kIndexThreshold) {
        return forceStep(store, name.m_text);
    }
    // Every member of this name in the tree carries the one stored copy.
    for (std::uint32_t i = 0; i < FCount; ++i) {
        if (FList[i]->nameId() == name.m_stored) return FList[i];
    }
    return appendMember(store, name.m_stored.m_stored);
}

JsonMemberHint TJsonNode::PrefetchMember(std::string_view name) const
{
    if (FKind != nkObject || FCount <= kIndexThreshold) return {name, 0, false};
    const NameIndex* index = arena().indexOf(this);
    if (index == nullptr) return {name, 0, false};
    const std::uint32_t hash = NameIndex::hash(name);
    index->prefetch(hash);
    return {name, hash, true};
}

TJsonNode* TJsonNode::ForceMember(std::string_view name, JsonMemberHint hint)
{
    // The same view is the common case and costs two comparisons; another view of the
    // same text is accepted too.
    if (name.size() != hint.m_name.size() ||
        (name.data() != hint.m_name.data() && name != hint.m_name)) [[unlikely]] {
        throw std::logic_error("ForceMember: the hint was made for another name");
    }
#ifndef NDEBUG
    // A hint whose viewed text was overwritten since would look its name up under the
    // hash of another one, and add a second member of its name.
    if (hint.m_known && NameIndex::hash(name) != hint.m_hash) {
        throw std::logic_error("ForceMember: the hint's name has changed since it was made");
    }
#endif
    return forceStep(arena(), name, hint.m_known ? &hint.m_hash : nullptr);
}

std::uint32_t TJsonNode::forgottenCount() const
{
    std::uintptr_t count;
    std::memcpy(&count, FList - 1, sizeof count);
    return static_cast<std::uint32_t>(count);
}

void TJsonNode::Clear()
{
    // A scalar's place of the list holds its value text.
    if (!isContainer() || (FCount == 0 && FList == nullptr)) return;
    // Only an object that once had more than kIndexThreshold members has an index.
    if (FCount > kIndexThreshold) arena().dropIndex(this);
    FList = nullptr;
    FCount = 0;
    FListShape = ListShape::grown;
    FCapacity = 0;
}

void TJsonNode::changeKind(TJsonNodeKind kind)
{
    if (FKind == kind) return;
    Clear();
    FKind = kind;
    // Neither the old value text nor an old list belongs to the new kind.
    FValue = nullptr;
}

TJsonNode* TJsonNode::GetAsObject()
{
    if (FKind != nkObject) {
        changeKind(nkObject);
        FValue = nullptr;
    }
    return this;
}

TJsonNode* TJsonNode::GetAsArray()
{
    if (FKind != nkArray) {
        changeKind(nkArray);
        FValue = nullptr;
    }
    return this;
}

TJsonNode* TJsonNode::GetAsNull()
{
    if (isRoot()) Error(SRootNodeKind);
    changeKind(nkNull);
    FValue = staticText(kNullText);
    return this;
}

void TJsonNode::SetAsBoolean(bool value)
{
    if (isRoot()) Error(SRootNodeKind);
    changeKind(nkBool);
    FValue = staticText(value ? kTrueText : kFalseText);
}

std::string TJsonNode::GetAsString()
{
    if (isRoot()) Error(SRootNodeKind);
    if (FKind != nkString) {
        changeKind(nkString);
        FValue = staticText(kEmptyLiteral);
        return {};
    }
    return JsonStringDecode(Arena::valueOf(*this));
}

std::string_view TJsonNode::GetAsStringView(std::string& scratch)
{
    if (isRoot()) Error(SRootNodeKind);
    if (FKind != nkString) {
        changeKind(nkString);
        FValue = staticText(kEmptyLiteral);
        return {};
    }
    const std::string_view literal = Arena::valueOf(*this);
    if (!literal.empty() && literal.front() == '"') {
        // Up to the closing quote without a backslash on the way, the text is the bytes
        // between the quotes, as JsonStringDecode would give them.
        const char* begin = literal.data() + 1;
        const char* end = literal.data() + literal.size();
        const char* stop = json::detail::FindSpecialByte<false, '"', '\\', '\0'>(begin, end);
        if (stop != end && *stop == '"') {
            return {begin, static_cast<std::size_t>(stop - begin)};
        }
    }
    scratch = JsonStringDecode(literal);
    return scratch;
}

void TJsonNode::SetAsString(std::string_view value)
{
    if (isRoot()) Error(SRootNodeKind);
    changeKind(nkString);
    if (value.empty()) {
        FValue = staticText(kEmptyLiteral);
        return;
    }
    const char* end = value.data() + value.size();
    if (json::detail::FindSpecialByte<true, '"', '\\'>(value.data(), end) == end) {
        // Nothing to escape: the literal is the text between quotes, measured and written
        // in one pass over it.
        char* place = arena().textPlace(value.size() + 2);
        char* out = place + sizeof(std::uint32_t);
        out[0] = '"';
        std::memcpy(out + 1, value.data(), value.size());
        out[value.size() + 1] = '"';
        FValue = place;
        return;
    }
    char* place = arena().textPlace(json::detail::EncodedLength(value));
    json::detail::EncodeInto(value, place + sizeof(std::uint32_t));
    FValue = place;
}

void TJsonNode::SetAsNumber(double value)
{
    if (isRoot()) Error(SRootNodeKind);
    changeKind(nkNumber);
    std::string text = NumberToText(value, '.');
    FValue = text == "0" ? staticText(kZeroText) : arena().newText(text);
}

std::int32_t json::detail::NestingCount(const TJsonNode& node)
{
    const Arena& store = Arena::of(node);
    return store.parse != nullptr && store.parse->parsing == &node ? store.parse->nesting : 0;
}

void TJsonNode::Error(std::string_view message)
{
    Arena& store = arena();
    if (store.parse != nullptr && store.parse->parsing == this) store.parse->nesting = 0;
    throw EJsonException(message.empty() ? std::string(SParsingError) : std::string(message));
}
