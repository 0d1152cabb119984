// Builds the tree from the tokens of a text: gathers the children of each container,
// keeps the members that the member filter keeps and names members after the model of
// the objects read before them. Also the entry points Parse, LoadFromStream and
// LoadFromFile, with the sources they read from.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <share.h>
#endif

#include "json/arena.h"
#include "json/detail.h"
#include "json/filepath.h"
#include "json/jsontree.h"
#include "json/nodebuilder.h"
#include "json/parsestate.h"
#include "json/tokenizer.h"
#include "json/words.h"

namespace json::detail {

// One Parse: a single pass over the text with tokens as views into it. Children of an
// object or array are gathered on a shared stack and stored once, at their exact count,
// when the container closes (or fails).
//
// The tokens come from a Tokenizer (json/tokenizer.h), through NextToken and fail only.
class Reader
{
public:
    Reader(TJsonNode& parsed, std::string_view text, JsonMemberFilter keep)
        : m_tokens(text), m_parsed(parsed), m_arena(Arena::of(parsed)), m_keep(keep)
    {
        startParse();
    }

    Reader(TJsonNode& parsed, TextSource& source, JsonMemberFilter keep)
        : m_tokens(source), m_parsed(parsed), m_arena(Arena::of(parsed)), m_keep(keep)
    {
        startParse();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    ~Reader()
    {
        // The count is 0 again after every Parse, whatever ended it.
        m_arena.parse = m_outerParse;
    }

    void parseRoot()
    {
        TJsonToken token;
        NextToken(token);
        if (token.Kind != tkObjectOpen && token.Kind != tkArrayOpen) fail(SRootNodeKind);
        try {
            NodeBuilder::makeContainer(m_parsed, token.Kind == tkObjectOpen);
            parseContainer(&m_parsed, token.Kind == tkObjectOpen);
            if (NextToken(token) || token.Kind != tkEnd) fail();
        } catch (...) {
            m_state.nesting = 0;
            m_parsed.Clear();
            throw;
        }
    }

    void parseMember()
    {
        TJsonToken token;
        NextToken(token);
        switch (token.Kind) {
            case tkObjectOpen:
            case tkArrayOpen:
                NodeBuilder::makeContainer(m_parsed, token.Kind == tkObjectOpen);
                parseContainer(&m_parsed, token.Kind == tkObjectOpen);
                break;
            case tkNull:
            case tkFalse:
            case tkTrue:
            case tkString:
            case tkNumber:
                setScalar(m_parsed, token);
                break;
            default:
                fail();
        }
        if (NextToken(token) || token.Kind != tkEnd) {
            m_parsed.Clear();
            fail();
        }
    }

private:
    // Raises a reader message with the position of the last token read; the nesting
    // count is 0 again.
    [[noreturn]] void fail(const char* message = SParsingError)
    {
        m_state.nesting = 0;
        m_tokens.fail(message);
    }

    JSON_READER_INLINE bool NextToken(TJsonToken& token) { return m_tokens.NextToken(token); }

    void startParse()
    {
        m_outerParse = m_arena.parse;
        m_state.parsing = &m_parsed;
        m_arena.parse = &m_state;
    }

    static bool isValue(TJsonTokenKind kind)
    {
        return kind >= tkNull || kind == tkObjectOpen || kind == tkArrayOpen;
    }

    void setScalar(TJsonNode& node, const TJsonToken& token)
    {
        TJsonNodeKind kind;
        switch (token.Kind) {
            case tkNull:
                kind = nkNull;
                break;
            case tkFalse:
            case tkTrue:
                kind = nkBool;
                break;
            case tkString:
                kind = nkString;
                break;
            default:
                kind = nkNumber;
                break;
        }
        NodeBuilder::makeScalar(m_arena, node, kind, token.Value());
    }

    // The member of that name among the children gathered since `base`, or nullptr.
    TJsonNode* gatheredMember(std::size_t base, std::string_view name,
                              std::unique_ptr<NameIndex>& index)
    {
        const auto count = static_cast<std::uint32_t>(m_stack.size() - base);
        auto nameAt = [this, base](std::uint32_t position) {
            return Arena::nameOf(*m_stack[base + position]);
        };
        if (count <= kIndexThreshold) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (nameAt(i) == name) return m_stack[base + i];
            }
            return nullptr;
        }
        if (!index) index = NameIndex::build(count, nameAt);
        std::uint32_t position = index->find(name, nameAt);
        return position == NameIndex::kNone ? nullptr : m_stack[base + position];
    }

    // The new member `name` of the object whose children are gathered since `base`.
    TJsonNode* gatherMember(TJsonNode& object, std::size_t base, std::string_view name,
                            NameIndex* index)
    {
        TJsonNode* child = NodeBuilder::newMember(m_arena, object, name);
        m_stack.push_back(child);
        if (index != nullptr) {
            index->insert(name, static_cast<std::uint32_t>(m_stack.size() - 1 - base),
                          [this, base](std::uint32_t position) {
                              return Arena::nameOf(*m_stack[base + position]);
                          });
        }
        return child;
    }

    // Gives `node` the children gathered since `base`. Their list is made only now, after
    // each of them and everything below it: ForgetElements relies on that order (see
    // NodeBuilder).
    void store(TJsonNode& node, std::size_t base)
    {
        std::size_t count = m_stack.size() - base;
        if (count > 0) NodeBuilder::adoptChildren(m_arena, node, m_stack.data() + base, count);
        m_stack.resize(base);
    }

    // The names of the members of the last objects read at one depth, in the order read,
    // to name the members of the next one there: the objects of a list mostly have the
    // same members in the same order, or one of two such orders (an optional member). The
    // names of an object read up to a member are those of the entries 0 to that member's
    // place of the current list, when it reaches that far, and so are the filter's
    // answers for them. An entry holds the filter's answer for its member, which holds for
    // the members of that name of every object of the same parent.
    struct NameModel
    {
        // Of the object that wrote the entry, its member of that name, whose stored name
        // is the entry's; nullptr for a member that the filter left out, whose name is
        // then kept with the list, `size` bytes that end at `namesEnd`.
        const TJsonNode* member;
        // The filter's answer holds for the objects of this parent while m_epoch has
        // this value.
        const TJsonNode* parent;
        std::uint64_t epoch;
        std::size_t namesEnd;  // how many bytes of its list's names are the entries' so far
        std::size_t size;
        bool unique;  // no member before it in that object has its name
    };

    // The two lists of one depth: the current one and the one it was before the last
    // object that differed from both.
    struct DepthModels
    {
        std::vector<NameModel> lists[2];
        std::string names[2];  // the names of the entries for members left out
        unsigned current = 0;
        // The entries before this place are alike in both lists: the same names, and the
        // same members left out.
        std::size_t common = 0;

        std::string_view nameOf(unsigned list, std::size_t place) const
        {
            const NameModel& entry = lists[list][place];
            if (entry.member != nullptr) return Arena::nameOf(*entry.member);
            return {names[list].data() + entry.namesEnd - entry.size, entry.size};
        }
    };

    DepthModels& modelsAt(std::int32_t depth)
    {
        const auto at = static_cast<std::size_t>(depth);
        while (m_models.size() <= at) m_models.emplace_back();
        return m_models[at];
    }

    // The entry at `place` of the current list when its name is `text`; else that of the
    // other list when its entries before `place` are those of the current one, and it
    // becomes the current one; else nullptr.
    NameModel* modelFor(DepthModels& models, std::size_t place, std::string_view text)
    {
        std::vector<NameModel>& list = models.lists[models.current];
        if (place < list.size() && SameText(models.nameOf(models.current, place), text)) {
            return &list[place];
        }
        return otherModelFor(models, place, text);
    }

    JSON_READER_OUTLINE NameModel* otherModelFor(DepthModels& models, std::size_t place,
                                                 std::string_view text)
    {
        const unsigned now = models.current;
        const unsigned other = 1 - now;
        std::vector<NameModel>& list = models.lists[other];
        if (place >= list.size() || place > models.common ||
            !SameText(models.nameOf(other, place), text)) {
            return nullptr;
        }
        models.current = other;
        return &list[place];
    }

    // Adds the entry for the member at `place` to the current list, after the entries
    // before it. When the list held other entries from there on, it is kept as the other
    // list first.
    void addModel(DepthModels& models, std::size_t place, const TJsonNode* member,
                  const TJsonNode* parent, std::string_view leftOutName, bool unique)
    {
        const unsigned now = models.current;
        std::vector<NameModel>& list = models.lists[now];
        std::string& names = models.names[now];
        if (place > list.size()) return;
        if (place < list.size()) {
            models.lists[1 - now] = list;
            models.names[1 - now] = names;
            models.common = place;
            list.resize(place);
            names.resize(place > 0 ? list[place - 1].namesEnd : 0);
        }
        if (member == nullptr) names.append(leftOutName);
        list.push_back({member, parent, m_epoch, names.size(), leftOutName.size(), unique});
    }

    // Stores the member `name` of `node` as a new member, or in place of an earlier one of
    // that name; `unique` tells which.
    TJsonNode* storeMember(TJsonNode& node, std::size_t base, std::string_view name,
                           std::unique_ptr<NameIndex>& index, bool* unique = nullptr)
    {
        TJsonNode* child = gatheredMember(base, name, index);
        if (unique != nullptr) *unique = child == nullptr;
        if (child != nullptr) {
            // A repeated name: the later value replaces the earlier one in place. Nodes
            // below it may go, and with them parents that the models hold answers for.
            child->Clear();
            ++m_epoch;
            return child;
        }
        return gatherMember(node, base, name, index.get());
    }

    // For a member whose model (if any) does not tell the filter's answer: asks the
    // filter, stores the member when it keeps it and brings the models up to date.
    // Returns the member, or nullptr for one left out.
    JSON_READER_OUTLINE TJsonNode* askFilter(TJsonNode& node, const TJsonNode* parent,
                                             std::size_t base, std::string_view name,
                                             DepthModels& models, NameModel* model,
                                             std::size_t place, std::unique_ptr<NameIndex>& index)
    {
        const bool keep = m_keep == nullptr || m_keep(node, name);
        if (model != nullptr && keep == (model->member != nullptr)) {
            // The same answer as the model's: it holds for this parent too.
            model->parent = parent;
            model->epoch = m_epoch;
            if (!keep) return nullptr;
            if (model->unique && m_stack.size() - base < kIndexThreshold) {
                TJsonNode* child = NodeBuilder::newMemberNamedAs(m_arena, node, *model->member);
                m_stack.push_back(child);
                return child;
            }
            return storeMember(node, base, name, index);
        }
        // A name of the models' own bytes moves while they change.
        if (model != nullptr && model->member == nullptr) {
            m_name.assign(name);
            name = m_name;
        }
        if (!keep) {
            addModel(models, place, nullptr, parent, name, false);
            return nullptr;
        }
        bool unique = false;
        TJsonNode* child = storeMember(node, base, name, index, &unique);
        addModel(models, place, child, parent, {}, unique);
        return child;
    }

    // Reads the body of an object or array whose opening bracket has just been read into
    // `node`; with no node (a member that the filter left out), reads it with the same
    // checks and the same nesting limit and stores nothing.
    void parseContainer(TJsonNode* node, bool object)
    {
        if (++m_state.nesting > MaxStack) fail();
        const std::size_t base = m_stack.size();
        std::unique_ptr<NameIndex> index;
        const TJsonTokenKind close = object ? tkObjectClose : tkArrayClose;
        DepthModels* models = object && node != nullptr ? &modelsAt(m_state.nesting) : nullptr;
        const TJsonNode* parent = node != nullptr ? node->Parent() : nullptr;
        std::size_t place = 0;  // of the member being read, among all read in this object
        try {
            TJsonToken token;
            for (;;) {
                NextToken(token);
                if (token.Kind == close) break;
                TJsonNode* child = nullptr;
                if (object) {
                    if (token.Kind != tkString) fail();
                    // The name is copied out, or found among the models: the window may
                    // move while the value is read.
                    NameModel* model = nullptr;
                    std::string_view name;
                    if (node == nullptr) {
                        // A left-out member's name is never looked at.
                    } else if (token.Plain) {
                        const std::string_view text(token.Head + 1, token.Value().size() - 2);
                        model = modelFor(*models, place, text);
                        if (model != nullptr) {
                            name = models->nameOf(models->current, place);
                        } else {
                            m_name.assign(text);
                            name = m_name;
                        }
                    } else {
                        m_name = JsonStringDecode(token.Value());
                        name = m_name;
                    }
                    NextToken(token);
                    if (token.Kind != tkColon) fail();
                    NextToken(token);
                    // Checked before the member is touched: a bad value keeps an earlier
                    // member of that name as it was.
                    if (!isValue(token.Kind)) fail();
                    if (node == nullptr) {
                        // Nothing of it is stored.
                    } else if (model != nullptr &&
                               (m_keep == nullptr ||
                                (model->parent == parent && model->epoch == m_epoch))) {
                        // The filter's answer is that of the model.
                        if (model->member == nullptr) {
                            // Left out.
                        } else if (model->unique && m_stack.size() - base < kIndexThreshold) {
                            // The names before it are those before the model, none of them its.
                            child = NodeBuilder::newMemberNamedAs(m_arena, *node, *model->member);
                            m_stack.push_back(child);
                        } else {
                            child = storeMember(*node, base, name, index);
                        }
                    } else {
                        child = askFilter(*node, parent, base, name, *models, model, place, index);
                    }
                    ++place;
                } else {
                    if (!isValue(token.Kind)) fail();
                    if (node != nullptr) {
                        // Each element is stored whole, nodes and texts in the order read,
                        // before the next one is begun (see NodeBuilder).
                        child = NodeBuilder::newElement(
                            m_arena, *node, static_cast<std::uint32_t>(m_stack.size() - base));
                        m_stack.push_back(child);
                    }
                }
                if (token.Kind == tkObjectOpen || token.Kind == tkArrayOpen) {
                    const bool childObject = token.Kind == tkObjectOpen;
                    if (child != nullptr) NodeBuilder::makeContainer(*child, childObject);
                    parseContainer(child, childObject);
                } else if (child != nullptr) {
                    setScalar(*child, token);
                }
                NextToken(token);
                if (token.Kind == close) break;
                if (token.Kind != tkComma) fail();
            }
        } catch (...) {
            if (node != nullptr) store(*node, base);
            throw;
        }
        if (node != nullptr) {
            store(*node, base);
            // The index of the gathered children serves the node's own lookups later:
            // positions in the list are positions counted from `base`.
            if (index) m_arena.addIndex(node, std::move(index));
        }
        --m_state.nesting;
    }

    Tokenizer m_tokens;
    TJsonNode& m_parsed;
    Arena& m_arena;
    ParseState m_state;
    JsonMemberFilter m_keep;
    std::string m_name;
    std::deque<DepthModels> m_models;
    // Moves on whenever nodes read so far may go.
    std::uint64_t m_epoch = 0;
    std::vector<TJsonNode*> m_stack;
    // The state of a Parse that was running on this tree when this one began.
    ParseState* m_outerParse = nullptr;
};

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The bytes of an open file. The file stays open, not shared for writing, while it is read.
class FileSource final : public TextSource
{
public:
    FileSource(std::FILE* file, const std::string& path) : m_file(file), m_path(path) {}
    std::size_t read(char* into, std::size_t size) override
    {
        std::size_t got = std::fread(into, 1, size, m_file);
        if (got == 0 && std::ferror(m_file)) {
            ThrowFileError(kReadFailed, errno != 0 ? errno : EIO, m_path);
        }
        return got;
    }

private:
    std::FILE* m_file;
    const std::string& m_path;
};

// The rest of a stream from its position.
class StreamSource final : public TextSource
{
public:
    explicit StreamSource(std::streambuf* buffer) : m_buffer(buffer) {}
    std::size_t read(char* into, std::size_t size) override
    {
        if (m_buffer == nullptr) return 0;
        std::streamsize got = m_buffer->sgetn(into, static_cast<std::streamsize>(size));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // Reads on to the end, as a load reads the whole stream.
    void drain()
    {
        char chunk[4096];
        while (read(chunk, sizeof chunk) > 0) {
        }
    }

private:
    std::streambuf* m_buffer;
};

// Opens a file for reading. Paths are UTF-8 on every platform.
std::unique_ptr<std::FILE, FileCloser> OpenForReading(const std::string& path)
{
    const std::optional<std::filesystem::path> target = Utf8Path(path);
    if (!target) ThrowFileError(kOpenFailed, EILSEQ, path);
#ifdef _WIN32
    // No sharing: nobody may write the export while it is read.
    std::unique_ptr<std::FILE, FileCloser> file(_wfsopen(target->c_str(), L"rb", _SH_DENYRW));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(target->c_str(), "rb"));
#endif
    CheckOpened(file != nullptr, errno, *target, path);
    return file;
}

}  // namespace json::detail

void TJsonNode::Parse(std::string_view text, JsonMemberFilter keep)
{
    Clear();
    // The tokenizer treats a zero byte as the end of the text, so nothing after the first
    // one is looked at.
    json::detail::Reader reader(*this, text, keep);
    if (isRoot()) {
        reader.parseRoot();
    } else {
        reader.parseMember();
    }
}

void TJsonNode::LoadFromStream(std::istream& stream, JsonMemberFilter keep)
{
    json::detail::StreamSource source(stream.rdbuf());
    Clear();
    try {
        json::detail::Reader reader(*this, source, keep);
        if (isRoot()) {
            reader.parseRoot();
        } else {
            reader.parseMember();
        }
    } catch (...) {
        source.drain();
        throw;
    }
    source.drain();
}

void TJsonNode::LoadFromFile(const std::string& path, JsonMemberFilter keep)
{
    auto file = json::detail::OpenForReading(path);
    json::detail::FileSource source(file.get(), path);
    Clear();
    try {
        json::detail::Reader reader(*this, source, keep);
        if (isRoot()) {
            reader.parseRoot();
        } else {
            reader.parseMember();
        }
    } catch (const std::bad_alloc&) {
        // A text too large for the memory left: a plain message rather than bad_alloc.
        json::ThrowFileError(json::kReadFailed, ENOMEM, path);
    }
}
