#include "convert/tagwriter.h"

TagWriter::TagWriter(TJsonNode& deviceRoot, NumberSeparators separators)
    : m_deviceRoot(deviceRoot), m_mapping(separators)
{
    for (auto& key : m_keys) key = {'t', '_'};
    PutShortId(m_keys[1 - m_current].data() + 2);
}

void TagWriter::makeNextKey()
{
    char* next = m_keys[1 - m_current].data();
    PutShortId(next + 2);
    // Before "tags" exists there is no index to prefetch from.
    m_nextHint = m_tags != nullptr ? m_tags->PrefetchMember({next, kKeyLength}) : JsonMemberHint();
}

TJsonNode& TagWriter::newTag()
{
    // "tags" stays the device root's last member, and a tag the node at its path while
    // its object's fields are mapped: each is looked up once. Setting the id again for the
    // object's later fields would store the same value again; once is enough.
    if (m_tags == nullptr) m_tags = m_deviceRoot.ForceMember("tags");
    const std::string_view key = Key();
    m_tag = m_hint.Name().empty() ? m_tags->ForceMember(key) : m_tags->ForceMember(key, m_hint);
    m_tag->ForceMember(m_mapping.id)->SetAsString(key);
    return *m_tag;
}
