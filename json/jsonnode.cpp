#include "json/arena.h"
#include "json/detail.h"
#include "json/jsontree.h"
#include "json/nodebuilder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large trees hold millions of nodes: every byte of a node counts.
static_assert(sizeof(void*) != 8 || sizeof(TJsonNode) == 40, "a node has grown");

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

std::uint32_t listCapacity(std::uint32_t count, bool exact)
{
    if (count == 0) return 0;
    if (exact) return count;
    return std::max<std::uint32_t>(4, std::bit_ceil(count));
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

void* json::detail::Arena::allocateSlow(std::size_t size, std::size_t align)
{
    // Blocks grow with the tree so that small trees stay small and large ones make
    // few calls to the system allocator.
    std::size_t blockSize = m_nextBlockSize;
    if (m_nextBlockSize < kMaxBlock) m_nextBlockSize *= 2;
    // Room in the list first, so that a failure cannot lose a block.
    m_blocks.reserve(m_blocks.size() + 1);
    if (size + align > blockSize / 4) {
        // A large piece gets a block of its own; the current block stays in use.
        char* block = static_cast<char*>(::operator new(size + align));
        m_blocks.push_back({block, false});
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(block) + (align - 1)) & ~(align - 1);
        return reinterpret_cast<void*>(at);
    }
    Block block{nullptr, blockSize >= kHugePage};
    if (block.aligned) {
        // Aligned so that the whole block can be backed by huge pages.
        block.data = static_cast<char*>(::operator new (blockSize, std::align_val_t{kHugePage}));
        json::detail::HintHugePages(block.data, blockSize);
    } else {
        block.data = static_cast<char*>(::operator new(blockSize));
    }
    m_blocks.push_back(block);
    m_next = block.data;
    m_end = block.data + blockSize;
    return allocate(size, align);
}

void json::detail::HintHugePages([[maybe_unused]] char* at, [[maybe_unused]] std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const std::uintptr_t begin =
        (reinterpret_cast<std::uintptr_t>(at) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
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
    node.FExactList = true;
}

TJsonNode* TJsonNode::Parent() const
{
    return isRoot() ? nullptr : reinterpret_cast<TJsonNode*>(FParentOrArena);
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
        // Elements are never removed or moved, so the position at insertion is the
        // current one.
        return std::to_string(FPosition);
    }
    return std::string(Arena::nameOf(*this));
}

std::string_view TJsonNode::MemberName() const
{
    TJsonNode* parent = Parent();
    if (parent == nullptr || parent->FKind == nkArray) return {};
    return Arena::nameOf(*this);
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

void TJsonNode::appendChild(TJsonNode* child)
{
    Arena& store = arena();
    std::uint32_t capacity = listCapacity(FCount, FExactList);
    if (FCount == capacity) {
        std::uint32_t grown = std::max<std::uint32_t>(4, std::bit_ceil(FCount + 1));
        TJsonNode** list = store.newList(grown);
        if (FCount > 0) {
            std::memcpy(list, FList, FCount * sizeof(TJsonNode*));
            if (!FExactList) store.releaseList(FList, capacity);
        }
        FList = list;
        FExactList = false;
    }
    std::uint32_t position = FCount;
    FList[FCount++] = child;
    if (FKind != nkObject || FCount <= kIndexThreshold + 1) return;
    if (NameIndex* index = store.indexOf(this)) {
        try {
            index->insert(Arena::nameOf(*child), position,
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
    TJsonNode* child = FKind == nkObject ? findMember(name) : nullptr;
    if (child != nullptr) {
        child->Clear();
    } else {
        child = appendNew(kind, name);
    }
    Arena& store = arena();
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

TJsonNode* TJsonNode::appendNew(TJsonNodeKind kind, std::string_view name)
{
    Arena& store = arena();
    TJsonNode* child = store.newNode(this, kind);
    if (FKind == nkArray) {
        child->FPosition = FCount;
    } else {
        child->FName = store.newName(name);
    }
    appendChild(child);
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
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        TJsonNode* next = node->Child(segment);
        if (next == nullptr) {
            // What Add(segment) would do, without looking the name up a second time.
            if (!node->isContainer()) {
                if (segment.empty()) {
                    node->GetAsArray();
                } else {
                    node->GetAsObject();
                }
            }
            next = node->appendNew(nkObject, segment);
        }
        node = next;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return node;
}

void TJsonNode::Clear()
{
    if (FCount == 0 && FList == nullptr) return;
    // Only an object that once had more than kIndexThreshold members has an index.
    if (FCount > kIndexThreshold) arena().dropIndex(this);
    FList = nullptr;
    FCount = 0;
    FExactList = false;
}

void TJsonNode::changeKind(TJsonNodeKind kind)
{
    if (FKind == kind) return;
    Clear();
    FKind = kind;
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

void TJsonNode::SetAsString(std::string_view value)
{
    if (isRoot()) Error(SRootNodeKind);
    changeKind(nkString);
    std::size_t length = json::detail::EncodedLength(value);
    if (length == 2) {
        FValue = staticText(kEmptyLiteral);
        return;
    }
    char* place = arena().textPlace(length);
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
    return store.parsing == &node ? store.nesting : 0;
}

void TJsonNode::Error(std::string_view message)
{
    Arena& store = arena();
    if (store.parsing == this) store.nesting = 0;
    throw EJsonException(message.empty() ? std::string(SParsingError) : std::string(message));
}
