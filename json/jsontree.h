// The JSON document tree: an ordered tree of nodes that converts kinds instead of
// failing and creates members by path, with its reader and its writer. The string
// literal and number texts that its values carry are included for the tree's users.
// Standard library only.
#pragma once

#include "json/jsontext.h"
#include "json/numbertext.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

enum TJsonNodeKind : std::uint8_t { nkObject, nkArray, nkBool, nkNull, nkNumber, nkString };

// The exception of the JSON tree; it always carries one of the four fixed messages.
class EJsonException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The reader's exception: one of its two fixed messages, and where in the text it
// stopped (1-based line; 1-based byte column of the token it stopped at).
class JsonParseError : public EJsonException
{
public:
    JsonParseError(const std::string& message, std::int64_t line, std::int64_t column)
        : EJsonException(message), m_line(line), m_column(column)
    {
    }
    std::int64_t Line() const { return m_line; }
    std::int64_t Column() const { return m_column; }

private:
    std::int64_t m_line;
    std::int64_t m_column;
};

inline constexpr const char* SNodeNotCollection = "Node is not a container";
inline constexpr const char* SRootNodeKind = "Root node must be an array or object";
inline constexpr const char* SIndexOutOfBounds = "Index out of bounds";
inline constexpr const char* SParsingError = "Error while parsing text";

// At most this many objects and arrays may be open at once while one text is parsed.
inline constexpr std::int32_t MaxStack = 1000;

namespace json::detail {
class Arena;
}  // namespace json::detail

class TJsonNode;

// Which stored copy of a name a member of an object carries. A tree stores a short name
// once and gives that copy to every member of that name, so comparing ids tells, without
// reading a name, that two members of one tree have the same name: equal ids, equal
// names. The converse does not hold (a long name is stored with every use). An id stays
// as it is while the tree's root lives, also where the memory of forgotten elements is
// given back (stored names never are), so what is worked out from a name may be kept
// under its id for as long as one tree is read. The empty name, roots and array elements
// have no id: the empty id, which tells nothing.
class JsonNameId
{
public:
    JsonNameId() = default;
    bool Empty() const { return m_stored == nullptr; }
    // A number that equal ids share, to choose a slot of a table by.
    std::uintptr_t Bits() const { return reinterpret_cast<std::uintptr_t>(m_stored); }
    friend bool operator==(JsonNameId, JsonNameId) = default;

private:
    friend class TJsonNode;
    explicit JsonNameId(const char* stored) : m_stored(stored) {}
    const char* m_stored = nullptr;
};

// A member name that a program gives to members of many objects of one tree, such as the
// members of every tag of a device record. ForceMember stores it in the tree the first
// time and afterwards finds and names members by the id of that stored copy, without
// hashing, comparing or copying the name again. One JsonMemberName may serve several
// trees in turn. It views its text, which must outlive it.
class JsonMemberName
{
public:
    explicit JsonMemberName(std::string_view text) : m_text(text) {}
    std::string_view Text() const { return m_text; }

private:
    friend class TJsonNode;
    std::string_view m_text;
    // The tree (by its serial number) that m_stored is the id of the name in; an empty
    // id when that tree keeps no single copy of it.
    std::uint64_t m_tree = 0;
    JsonNameId m_stored;
};

// Receives the text of a node piece by piece, in order (TJsonNode::WriteFormat).
class JsonTextSink
{
public:
    virtual void Write(std::string_view piece) = 0;

protected:
    ~JsonTextSink() = default;
};

// Decides, while a text is read, whether a member of an object is kept: called with the
// object being filled (its parents, name and kind already set) and the member's decoded
// name. A member left out is read and checked like any other, and the nesting limit
// counts the containers within it, but nothing of it is stored. The answer must depend on
// the name and on the object's parents only, not on which of its parent's children the
// object is: the reader asks once for the members of that name of a parent's objects.
using JsonMemberFilter = bool (*)(const TJsonNode& object, std::string_view name);

// What TJsonNode::PrefetchMember worked out about a member name of one object, for the
// ForceMember of that name that follows. It views the name it was made for, which must
// stay as it is until then: ForceMember refuses a hint made for another name.
class JsonMemberHint
{
public:
    JsonMemberHint() = default;
    // The name the hint was made for.
    std::string_view Name() const { return m_name; }

private:
    friend class TJsonNode;
    JsonMemberHint(std::string_view name, std::uint32_t hash, bool known)
        : m_name(name), m_hash(hash), m_known(known)
    {
    }
    std::string_view m_name;
    std::uint32_t m_hash = 0;
    bool m_known = false;
};

// One node of a JSON document. A default-constructed node is an empty object root that
// owns its whole subtree; children are made and owned by their parent only, and are
// handed out as non-owning pointers that stay valid until the parent clears them (or, for
// an array's elements, forgets them: ForgetElements).
class TJsonNode
{
public:
    TJsonNode();
    ~TJsonNode();
    TJsonNode(const TJsonNode&) = delete;
    TJsonNode& operator=(const TJsonNode&) = delete;

    // The container that holds this node; nullptr for a root.
    TJsonNode* Parent() const
    {
        return isRoot() ? nullptr : reinterpret_cast<TJsonNode*>(FParentOrArena);
    }
    TJsonNodeKind Kind() const { return FKind; }

    // "0" for a root, the current position for an array element (which moves up when the
    // array forgets elements before it), else the member name.
    std::string GetName() const;
    // The member name of an object's child, without a copy; the empty text for a root and
    // for an array element.
    std::string_view MemberName() const
    {
        const TJsonNode* parent = Parent();
        if (parent == nullptr || parent->FKind == nkArray || FName == nullptr) return {};
        // A stored text: its 32-bit length, then its bytes.
        std::uint32_t length;
        std::memcpy(&length, FName, sizeof length);
        return {FName + sizeof length, length};
    }
    // The id of the stored name that MemberName shows (see JsonNameId); the empty id for a
    // root, an array element and the empty name.
    JsonNameId MemberNameId() const
    {
        const TJsonNode* parent = Parent();
        if (parent == nullptr || parent->FKind == nkArray) return {};
        return nameId();
    }
    // The JSON text of a scalar's value, or the writer's text of a container.
    std::string GetValue() const;
    // The number of children; 0 for scalars and empty containers.
    std::int32_t GetCount() const { return static_cast<std::int32_t>(FCount); }

    // The child at a position. Throws "Node is not a container" on a scalar and
    // "Index out of bounds" outside 0 .. count - 1.
    TJsonNode* Child(std::int32_t index);
    // The first member of that name, or on an array the element at that position;
    // nullptr when there is none. Never throws.
    TJsonNode* Child(std::string_view name);

    // Adds a child, or on an object reuses the member of that name where it stands.
    // `value` is the JSON text to store (a literal with quotes, a number text, ...).
    TJsonNode* Add(TJsonNodeKind kind, std::string_view name, std::string_view value);
    // Adds a child with the default value of its kind.
    TJsonNode* Add(std::string_view name, TJsonNodeKind kind = nkObject);
    // Returns the node at a "/"-separated path below this node (below the root when the
    // path starts with "/"), creating every missing step as an empty object.
    TJsonNode* Force(std::string_view path);
    // One step of Force, with `name` taken whole (a "/" is part of it): the child that
    // Child(name) finds, else a new empty object added under that name (a scalar becomes
    // an object first, or an array when the name is empty; an array gets a new element).
    TJsonNode* ForceMember(std::string_view name);
    TJsonNode* ForceMember(JsonMemberName& name);
    // A hint that ForceMember(name) on this object is to come soon: on a large object,
    // the place where the lookup starts is brought into the processor's cache meanwhile.
    // Changes nothing; what it works out is handed to that ForceMember. The hint views
    // `name`, which must stay as it is until then.
    JsonMemberHint PrefetchMember(std::string_view name) const;
    // ForceMember(name), with what PrefetchMember(name) on this object gave. Throws
    // std::logic_error, having changed nothing, for a hint made for another name; where
    // NDEBUG is not defined, also for one whose name has changed since.
    TJsonNode* ForceMember(std::string_view name, JsonMemberHint hint);
    // Frees all children; kind, name and value stay.
    void Clear();
    // Removes the first `count` elements of an array (all of them when it has fewer): its
    // count goes down by that many and the elements after them move up, positions and
    // names with them, as if the array had been read without them. Pointers to the
    // removed elements or to anything below them are no longer valid. Where the reader
    // stored the array (read whole by Parse or a Load and not grown since), the memory of
    // those elements is given back block by block before the root goes, so that a walk
    // over a large array in order, removing what it has read, holds only what is left of
    // it; this is done for one array at a time, the one it is first called on after a
    // call on another. Does nothing on other nodes, nor for a count below 1.
    void ForgetElements(std::int32_t count);

    TJsonNode* GetAsObject();
    TJsonNode* GetAsArray();
    // The scalar accessors throw "Root node must be an array or object" on a root.
    TJsonNode* GetAsNull();
    void SetAsBoolean(bool value);
    // Returns the decoded text of a string node; any other node becomes an empty string.
    std::string GetAsString();
    // GetAsString without a copy where none is needed: the text of a literal without
    // escapes is shown where it is stored; a literal with escapes is decoded into
    // `scratch`, which the result then shows. Valid until the node or `scratch` changes.
    std::string_view GetAsStringView(std::string& scratch);
    void SetAsString(std::string_view value);
    void SetAsNumber(double value);

    // Resets the nesting count and throws EJsonException with `message`, or with
    // "Error while parsing text" when it is empty.
    [[noreturn]] void Error(std::string_view message = {});

    // Replaces this node's content by the JSON value in `text`; the text ends at its
    // first zero byte. A root takes only an object or an array. Throws JsonParseError.
    // With `keep`, only the members it keeps are stored (see JsonMemberFilter).
    void Parse(std::string_view text, JsonMemberFilter keep = nullptr);
    // Reads the stream from its position to its end and parses it, piece by piece.
    void LoadFromStream(std::istream& stream, JsonMemberFilter keep = nullptr);
    // Reads a whole file (UTF-8 path) and parses it, piece by piece: the file's text is
    // never held in memory at once. A file that cannot be opened throws
    // std::system_error with "Unable to open file \"PATH\": " and the reason; one that
    // cannot be read or held in memory "Unable to read file \"PATH\": " and the reason.
    void LoadFromFile(const std::string& path, JsonMemberFilter keep = nullptr);

    // The node's text with every line starting with `indent`: TAB indentation, LF
    // line breaks, "{ }" and "[ ]" for empty containers.
    std::string Format(std::string_view indent) const;
    std::string ToString() const { return Format({}); }

    // Appends what Format would return to `out`, without building it separately.
    void AppendFormat(std::string& out, std::string_view indent = {}) const;
    // Hands what Format would return to `sink` in pieces of at most about 64 KiB each, so
    // that a large text never has to be held in memory at once.
    void WriteFormat(JsonTextSink& sink, std::string_view indent = {}) const;

    // The tree's own ways in to a node's fields, for its arena, reader and writer only:
    // Fields reads them (json/nodefields.h), Builder makes and fills the nodes the reader
    // reads (json/nodebuilder.h).
    class Fields;
    class Builder;

private:
    struct ChildTag
    {
    };
    TJsonNode(ChildTag, TJsonNode* parent, TJsonNodeKind kind);

    json::detail::Arena& arena() const;
    bool isRoot() const { return (FParentOrArena & 1u) != 0; }
    bool isContainer() const { return FKind < 2; }
    JsonNameId nameId() const { return JsonNameId(FName); }
    // How many elements an array has forgotten since its list was made: kept in the
    // entry before its first one.
    std::uint32_t forgottenCount() const;
    void setValue(std::string_view text);
    void setName(std::string_view text);
    void changeKind(TJsonNodeKind kind);
    std::uint32_t firstListLength() const;
    void appendChild(json::detail::Arena& store, TJsonNode* child,
                     const std::uint32_t* nameHash = nullptr);
    TJsonNode* findMember(std::string_view name);
    TJsonNode* appendNew(json::detail::Arena& store, TJsonNodeKind kind, std::string_view name);
    TJsonNode* appendMember(json::detail::Arena& store, const char* storedName,
                            const std::uint32_t* nameHash = nullptr);
    TJsonNode* forceStep(json::detail::Arena& store, std::string_view name,
                         const std::uint32_t* knownHash = nullptr);

    // A root stores its arena here with the low bit set; a child its parent.
    std::uintptr_t FParentOrArena;
    union {
        // Member name of an object's child (length-prefixed arena text).
        const char* FName = nullptr;
        // Position of an array's element when it was added. An array that forgot
        // elements (ListShape::forgotten) subtracts how many from its elements'
        // positions; growing its list again renumbers them.
        std::uint32_t FPosition;
    };
    // A scalar has no children and a container no value text, so the two share their
    // place: the kind tells which one it holds, and every change of kind sets it anew.
    union {
        // JSON text of a scalar (length-prefixed), nullptr for the empty text.
        const char* FValue = nullptr;
        // Children of a container; nullptr until the first one is added.
        TJsonNode** FList;
    };
    std::uint32_t FCount = 0;
    TJsonNodeKind FKind = nkObject;
    // How the child list was made: grown to a power of two as children were added, sized
    // exactly (by the reader), or what is left of a list after the array forgot its first
    // elements (ForgetElements): FList then points past them into that list, whose entry
    // before FList[0] holds how many they were. Only a grown list has room to spare: the
    // next child of any other moves it to a new list.
    enum class ListShape : std::uint8_t { grown, exact, forgotten };
    ListShape FListShape = ListShape::grown;
    // The length of a child list of fewer than 65,536 entries that appendChild made;
    // 0 where the count tells it (no list, an exact one, or a longer power of two).
    std::uint16_t FCapacity = 0;
};
