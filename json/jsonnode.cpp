#include "json/arena.h"
#include "json/detail.h"
#include "json/jsontree.h"
#include "json/nodebuilder.h"
#include "json/parsestate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>

// Large trees hold millions of nodes: every byte of a node counts.
static_assert(sizeof(void*) != 8 || sizeof(TJsonNode) == 32, "a node has grown");

using json::detail::Arena;
using json::detail::kIndexThreshold;
using json::detail::NameIndex;
using json::detail::NodeBuilder;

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

void* json::detail::Arena::allocateSlow(Chain& chain, std::size_t size, std::size_t align)
{
    // Blocks grow with the tree so that small trees stay small and large ones make
    // few calls to the system allocator.
    std::size_t blockSize = chain.nextBlockSize;
    if (chain.nextBlockSize < kMaxBlock) chain.nextBlockSize *= 2;
    // Room in the list first, so that a failure cannot lose a block.
    m_blocks.reserve(m_blocks.size() + 1);
    if (size + align > blockSize / 4) {
        // A large piece gets a block of its own; the current block stays in use.
        char* block = static_cast<char*>(::operator new(size + align));
        m_blocks.push_back({block, size + align, chain.pinned});
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(block) + (align - 1)) & ~(align - 1);
        return reinterpret_cast<void*>(at);
    }
    // No huge-page hint: it saves page faults where they are dear, but a huge page is
    // cleared whole at its first touch, and where the system must compact memory to find
    // one, that first touch waits. Plain pages touch no more memory than is used.
    char* block = static_cast<char*>(::operator new(blockSize));
    m_blocks.push_back({block, blockSize, chain.pinned});
    chain.next = block;
    chain.end = block + blockSize;
    return chain.allocate(*this, size, align);
}

const char* json::detail::Arena::newText(Chain& chain, std::string_view text)
{
    if (text.empty()) return nullptr;
    char* place = textPlace(chain, text.size());
    std::memcpy(place + sizeof(std::uint32_t), text.data(), text.size());
    return place;
}

char* json::detail::Arena::textPlace(Chain& chain, std::size_t size)
{
    if (size > UINT32_MAX) throw std::length_error("JSON text longer than 4 GiB");
    char* place = static_cast<char*>(chain.allocate(*this, sizeof(std::uint32_t) + size, 4));
    auto length = static_cast<std::uint32_t>(size);
    std::memcpy(place, &length, sizeof length);
    return place;
}

const char* json::detail::Arena::sharedName(std::string_view name)
{
    if (name.empty() || name.size() > NameTable::kMaxLength) return nullptr;
    const char*& slot = m_names.slotFor(name);
    if (slot != nullptr) return slot;
    const char* stored = newText(m_pinned, name);
    return m_names.enter(slot, stored) ? stored : nullptr;
}

void json::detail::Arena::releaseBlock(std::size_t at)
{
    Block& block = m_blocks[at];
    if (block.pinned || block.begin == nullptr) return;
    const auto inBlock = [&block](const void* p) {
        return std::less_equal<>{}(block.begin, p) && std::less<>{}(p, block.begin + block.size);
    };
    // Nothing may hand out a place in it again: neither an index of an object that lived
    // there nor a list taken back for reuse.
    for (auto it = m_indexes.begin(); it != m_indexes.end();) {
        it = inBlock(it->first) ? m_indexes.erase(it) : std::next(it);
    }
    m_lastObject = nullptr;
    m_lastIndex = nullptr;
    std::fill(std::begin(m_freedLists), std::end(m_freedLists), nullptr);
    ::operator delete(block.begin);
    block.begin = nullptr;
}

void json::detail::Arena::releaseLargeList(TJsonNode** list, std::size_t count)
{
    // A list of a block of its own is the block's only piece, at its start, and the block
    // is as long as the list and its alignment: no block shared by several pieces is.
    const std::size_t size = count * sizeof(TJsonNode*) + alignof(TJsonNode*);
    for (std::size_t at = m_blocks.size(); at-- > 0;) {
        const Block& block = m_blocks[at];
        if (block.begin == nullptr || block.size != size || block.pinned) continue;
        const auto start = reinterpret_cast<std::uintptr_t>(block.begin);
        const auto place = reinterpret_cast<std::uintptr_t>(list);
        if (place >= start && place < start + alignof(TJsonNode*)) {
            releaseBlock(at);
            return;
        }
    }
}

void json::detail::Arena::forgetElements(const TJsonNode& array, std::uint32_t count)
{
    TJsonNode* const* list = TJsonNode::Fields::list(array);
    ForgettingState& state = m_forgetting;
    if (state.array != &array || state.rest != list || !TJsonNode::Fields::forgottenList(array)) {
        // A new array, or one read anew or grown since: what was forgotten of it is gone.
        state = {};
        state.array = &array;
        // The reader lays an array out in a known order (see NodeBuilder): whatever lies
        // in the blocks from the one after that of element 0 to the one before that of
        // element n belongs to elements 0 to n - 1 (names excepted, which are pinned). Only
        // a list that the reader made and that has forgotten nothing yet (an exact list,
        // not a forgotten one) is known to be laid out so; elements added in any other
        // way may lie anywhere among other nodes.
        if (TJsonNode::Fields::exactList(array)) {
            for (std::size_t at = 0; at < m_blocks.size(); ++at) {
                const Block& block = m_blocks[at];
                if (block.begin != nullptr &&
                    std::less_equal<>{}(block.begin, static_cast<void*>(list[0])) &&
                    std::less<>{}(static_cast<void*>(list[0]), block.begin + block.size)) {
                    state.first = state.cursor = at;
                    state.freeing = !block.pinned;
                    break;
                }
            }
        }
    }
    if (state.freeing) {
        // The block of the first element that stays (of the last one when none stays: the
        // rest of its block may hold what the reader stored after the array).
        const void* target = list[std::min(count, TJsonNode::Fields::count(array) - 1)];
        std::size_t at = state.cursor;
        while (at < m_blocks.size() &&
               !(m_blocks[at].begin != nullptr && std::less_equal<>{}(m_blocks[at].begin, target) &&
                 std::less<>{}(target, m_blocks[at].begin + m_blocks[at].size))) {
            ++at;
        }
        if (at == m_blocks.size()) {
            // Not laid out as the reader lays elements out: nothing is given back.
            state.freeing = false;
        } else {
            for (std::size_t b = std::max(state.cursor, state.first + 1); b < at; ++b)
                releaseBlock(b);
            state.cursor = at;
        }
    }
    state.rest = list + count;
}

std::uint64_t json::detail::Arena::nextSerial()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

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

void NodeBuilder::makeContainer(TJsonNode& node, bool object)
{
    node.FKind = object ? nkObject : nkArray;
    node.FValue = nullptr;
}

void NodeBuilder::makeScalar(Arena& arena, TJsonNode& node, TJsonNodeKind kind,
                             std::string_view text)
{
    node.FKind = kind;
    node.FValue = arena.newText(text);
}

TJsonNode* NodeBuilder::newMember(Arena& arena, TJsonNode& object, std::string_view name)
{
    TJsonNode* child = arena.newNode(&object, nkObject);
    child->FName = arena.newName(name);
    return child;
}

TJsonNode* NodeBuilder::newMemberNamedAs(Arena& arena, TJsonNode& object, const TJsonNode& model)
{
    TJsonNode* child = arena.newNode(&object, nkObject);
    child->FName = model.FName;
    return child;
}

TJsonNode* NodeBuilder::newElement(Arena& arena, TJsonNode& array, std::uint32_t position)
{
    TJsonNode* child = arena.newNode(&array, nkObject);
    child->FPosition = position;
    return child;
}

void NodeBuilder::adoptChildren(Arena& arena, TJsonNode& node, TJsonNode* const* children,
                                std::size_t count)
{
    TJsonNode** list = arena.newList(count);
    std::copy(children, children + count, list);
    node.FList = list;
    node.FCount = static_cast<std::uint32_t>(count);
    node.FListShape = TJsonNode::ListShape::exact;
    node.FCapacity = 0;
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

void TJsonNode::ForgetElements(std::int32_t count)
{
    if (FKind != nkArray || count <= 0 || FCount == 0) return;
    const std::uint32_t gone = std::min(static_cast<std::uint32_t>(count), FCount);
    const std::uintptr_t before = FListShape == ListShape::forgotten ? forgottenCount() : 0;
    arena().forgetElements(*this, gone);
    // The list now starts at the first element that stays; the entry before it, that of
    // a forgotten element, keeps how many are gone. What is left of the list is all the
    // room it has: the next element moves it to a new list.
    FList += gone;
    FCount -= gone;
    const std::uintptr_t forgotten = before + gone;
    std::memcpy(FList - 1, &forgotten, sizeof forgotten);
    FListShape = ListShape::forgotten;
    FCapacity = 0;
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
