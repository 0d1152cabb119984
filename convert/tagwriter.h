// Writes the tags of a device record, one variable object after the other.
#pragma once

#include "convert/shortid.h"
#include "convert/tagfields.h"
#include "json/jsontree.h"

#include <array>
#include <string_view>

// Makes each variable object's tag under "tags" of a device record, keyed "t_" and the
// object's tag short id and holding that key as its "id", and maps the object's known
// fields onto it. Each key is made one variable object ahead, and the place where the
// lookup of the next tag starts in the tags object's index is brought into the processor's
// cache meanwhile: a large record's index is far larger than the cache.
class TagWriter
{
public:
    TagWriter(TJsonNode& deviceRoot, NumberSeparators separators);

    // Begins the next variable object: its tag short id is made (the one made ahead).
    void NextVariable()
    {
        m_current = 1 - m_current;
        m_hint = m_nextHint;
        m_tag = nullptr;
        makeNextKey();
    }
    // The key of the current variable object's tag: "t_" and its tag short id.
    std::string_view Key() const { return {m_keys[m_current].data(), kKeyLength}; }
    // Applies the rule of the known field `known` to `field`, after making sure that the
    // current object's tag exists with its "id" ("tags" too, at the first call). Throws
    // what MapKnownField throws.
    void MapField(KnownField known, TJsonNode& field)
    {
        MapKnownField(known, field, m_tag != nullptr ? *m_tag : newTag(), m_mapping);
    }

private:
    static constexpr std::size_t kKeyLength = 2 + kShortIdLength;

    // Makes the key after the current one and prefetches its place.
    void makeNextKey();
    // Makes the current object's tag with its "id".
    TJsonNode& newTag();

    TJsonNode& m_deviceRoot;
    TJsonNode* m_tags = nullptr;
    // The current object's tag, once made.
    TJsonNode* m_tag = nullptr;
    TagMapping m_mapping;
    // The current key and the one made ahead, in turn: a hint views its key, which stays
    // as it is until the tag is made.
    std::array<std::array<char, kKeyLength>, 2> m_keys;
    unsigned m_current = 0;
    JsonMemberHint m_hint;      // for the current key
    JsonMemberHint m_nextHint;  // for the key made ahead
};
