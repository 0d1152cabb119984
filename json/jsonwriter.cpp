#include "json/arena.h"
#include "json/detail.h"
#include "json/jsontree.h"
#include "json/nodefields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

// The text is written in one pass over the tree into a buffer of fixed size, which is
// handed on whenever the next piece would not fit: every name is escaped once, straight
// into its place, and a large tree's text never needs memory of its own size. Only a text
// that is wanted whole (AppendFormat) is measured first, to be given its room at once.

namespace json::detail {

using Fields = TJsonNode::Fields;

class TextWriter
{
public:
    explicit TextWriter(JsonTextSink& sink, std::string_view indent)
        : m_sink(sink), m_indent(indent), m_buffer(std::make_unique<char[]>(kSize))
    {
        m_at = m_buffer.get();
    }

    // Writes `node` at `depth`, with its name when it is a member of an object.
    void node(const TJsonNode& node, std::size_t depth, bool named)
    {
        putIndent(depth);
        if (named) putName(node);
        if (!Fields::isContainer(node)) {
            put(Arena::valueOf(node));
            return;
        }
        const bool object = node.Kind() == nkObject;
        if (Fields::count(node) == 0) {
            char* out = room(3);
            out[0] = object ? '{' : '[';
            out[1] = ' ';
            out[2] = object ? '}' : ']';
            m_at = out + 3;
            return;
        }
        char* out = room(2);
        out[0] = object ? '{' : '[';
        out[1] = '\n';
        m_at = out + 2;
        const bool quick = m_indent.empty() && depth + 1 <= kTabRun;
        for (std::uint32_t i = 0; i < Fields::count(node); ++i) {
            const TJsonNode& child = *Fields::list(node)[i];
            if (quick && !Fields::isContainer(child) &&
                putScalar(child, depth + 1, object, i > 0)) {
                continue;
            }
            if (i > 0) {
                out = room(2);
                out[0] = ',';
                out[1] = '\n';
                m_at = out + 2;
            }
            this->node(child, depth + 1, object);
        }
        out = room(1);
        *out = '\n';
        m_at = out + 1;
        putIndent(depth);
        out = room(1);
        *out = object ? '}' : ']';
        m_at = out + 1;
    }

    // The length of the text that node() writes.
    static std::size_t measure(const TJsonNode& node, std::size_t indent, std::size_t depth,
                               bool named)
    {
        std::size_t size = indent + depth;
        if (named) size += EncodedLength(Arena::nameOf(node)) + 2;
        if (!Fields::isContainer(node)) return size + Arena::valueOf(node).size();
        if (Fields::count(node) == 0) return size + 3;
        // brackets, LF after the opening one, ",\n" between children, "\n" + indent
        // before the closing one
        size += 2 + 1 + 2 * (Fields::count(node) - 1) + 1 + indent + depth;
        const bool object = node.Kind() == nkObject;
        for (std::uint32_t i = 0; i < Fields::count(node); ++i) {
            size += measure(*Fields::list(node)[i], indent, depth + 1, object);
        }
        return size;
    }

    void putLarge(std::string_view text)
    {
        flush();
        m_sink.Write(text);
    }

    void flush()
    {
        if (m_at != m_buffer.get()) {
            m_sink.Write({m_buffer.get(), static_cast<std::size_t>(m_at - m_buffer.get())});
        }
        m_at = m_buffer.get();
    }

private:
    static constexpr std::size_t kSize = std::size_t{64} << 10;
    // Texts longer than this go to the sink as they stand, without a copy.
    static constexpr std::size_t kLarge = kSize / 4;
    // Indents of up to this many TABs are written as one run of that length, of which
    // only the indent's own count: nodes this deep or less take the quick paths.
    static constexpr std::size_t kTabRun = 8;

    // The written form of a short member name: its literal, ":" and a blank. Names repeat
    // from object to object and a tree stores each short one once, so the form is kept
    // under the stored name's id, which stays while the tree is written.
    static constexpr std::size_t kNameFormRoom = 24;
    struct NameForm
    {
        JsonNameId stored;
        std::uint32_t size = 0;
        char bytes[kNameFormRoom] = {};
    };
    static constexpr std::size_t kNameForms = 64;

    // The small steps below run for every node; they are kept inline.

    // Room for `size` (at most kSize) more bytes at the returned place.
    [[gnu::always_inline]] char* room(std::size_t size)
    {
        if (static_cast<std::size_t>(m_buffer.get() + kSize - m_at) < size) flush();
        return m_at;
    }

    [[gnu::always_inline]] void put(std::string_view text)
    {
        if (text.size() > kLarge) {
            putLarge(text);
            return;
        }
        char* out = room(text.size());
        // An empty view may have no data pointer, which memcpy must not be given.
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        m_at = out + text.size();
    }

    [[gnu::always_inline]] void putIndent(std::size_t depth)
    {
        if (!m_indent.empty()) put(m_indent);
        if (depth <= kTabRun) {
            // kTabRun TABs at once; only `depth` of them count.
            char* out = room(kTabRun);
            std::memset(out, '\t', kTabRun);
            m_at = out + depth;
            return;
        }
        while (depth > 0) {
            const std::size_t tabs = std::min(depth, kSize);
            char* out = room(tabs);
            std::memset(out, '\t', tabs);
            m_at = out + tabs;
            depth -= tabs;
        }
    }

    // Writes the scalar `node` at `depth` (at most kTabRun), after ",\n" when `comma` says so,
    // with one look at the room left, where the name's written form is at hand (or it has
    // none) and the value is not large: most nodes. Returns false, having written nothing,
    // for any other.
    [[gnu::always_inline]] bool putScalar(const TJsonNode& node, std::size_t depth, bool named,
                                          bool comma)
    {
        const std::string_view value = Arena::valueOf(node);
        const NameForm* form = named ? &formOf(Fields::nameId(node)) : nullptr;
        if (value.size() > kLarge || (form != nullptr && (Fields::nameId(node).Empty() ||
                                                          form->stored != Fields::nameId(node)))) {
            return false;
        }
        char* out = room(2 + kTabRun + kNameFormRoom + value.size());
        out[0] = ',';
        out[1] = '\n';
        out += comma ? 2 : 0;
        std::memset(out, '\t', kTabRun);
        out += depth;
        if (form != nullptr) {
            std::memcpy(out, form->bytes, kNameFormRoom);
            out += form->size;
        }
        m_at = copyShort(out, value);
        return true;
    }

    // Where the written form of the name of that id is kept, if it is.
    [[gnu::always_inline]] NameForm& formOf(JsonNameId id)
    {
        return m_nameForms[(id.Bits() >> 2) % kNameForms];
    }

    // Copies `text` to `out`, which has room for it; returns one past its last byte. Texts
    // of 4 to 32 bytes, as most values and names are, are copied as a few words each,
    // which overlap.
    [[gnu::always_inline]] static char* copyShort(char* out, std::string_view text)
    {
        const std::size_t size = text.size();
        const char* from = text.data();
        if (size >= 8 && size <= 32) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + size - 8, 8);
            if (size > 16) {
                std::uint64_t second, third;
                std::memcpy(&second, from + 8, 8);
                std::memcpy(&third, from + size - 16, 8);
                std::memcpy(out + 8, &second, 8);
                std::memcpy(out + size - 16, &third, 8);
            }
            std::memcpy(out, &head, 8);
            std::memcpy(out + size - 8, &tail, 8);
        } else if (size >= 4 && size < 8) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + size - 4, 4);
            std::memcpy(out, &head, 4);
            std::memcpy(out + size - 4, &tail, 4);
        } else if (size != 0) {
            // An empty view may have no data pointer, which memcpy must not be given.
            std::memcpy(out, from, size);
        }
        return out + size;
    }

    // The literal of the member name of `node`, ":" and a blank.
    [[gnu::always_inline]] void putName(const TJsonNode& node)
    {
        const JsonNameId id = Fields::nameId(node);
        NameForm& form = formOf(id);
        if (!id.Empty() && form.stored == id) {
            // The whole room is copied; only the form's own bytes count.
            char* out = room(kNameFormRoom);
            std::memcpy(out, form.bytes, kNameFormRoom);
            m_at = out + form.size;
            return;
        }
        putNewName(node, form);
    }

    // putName of a name whose written form is not at hand: it is made, and kept when short.
    void putNewName(const TJsonNode& node, NameForm& form)
    {
        const std::string_view name = Arena::nameOf(node);
        // A byte takes at most six in a literal.
        const std::size_t most = name.size() * 6 + 4;
        if (most > kSize) {
            std::string literal = JsonStringEncode(name);
            literal += ": ";
            put(literal);
            return;
        }
        char* begin = room(most);
        char* out;
        if (name.size() <= 32 &&
            FindSpecialByte<true, '"', '\\'>(name.data(), name.data() + name.size()) ==
                name.data() + name.size()) {
            // Nothing to escape: the literal is the name between quotes.
            *begin = '"';
            out = copyShort(begin + 1, name);
            *out++ = '"';
        } else {
            out = EncodeInto(name, begin);
        }
        out[0] = ':';
        out[1] = ' ';
        m_at = out + 2;
        const auto size = static_cast<std::size_t>(m_at - begin);
        if (const JsonNameId id = Fields::nameId(node); !id.Empty() && size <= kNameFormRoom) {
            form.stored = id;
            form.size = static_cast<std::uint32_t>(size);
            std::memcpy(form.bytes, begin, size);
        }
    }

    JsonTextSink& m_sink;
    std::string_view m_indent;
    std::unique_ptr<char[]> m_buffer;
    char* m_at;
    NameForm m_nameForms[kNameForms];
};

}  // namespace json::detail

namespace {

class AppendSink final : public JsonTextSink
{
public:
    explicit AppendSink(std::string& out) : m_out(out) {}
    void Write(std::string_view piece) override { m_out.append(piece); }

private:
    std::string& m_out;
};

}  // namespace

void TJsonNode::WriteFormat(JsonTextSink& sink, std::string_view indent) const
{
    json::detail::TextWriter writer(sink, indent);
    const TJsonNode* parent = Parent();
    writer.node(*this, 0, parent != nullptr && parent->FKind == nkObject);
    writer.flush();
}

void TJsonNode::AppendFormat(std::string& out, std::string_view indent) const
{
    // Measured first, so that a large text is not copied as its string grows.
    const TJsonNode* parent = Parent();
    out.reserve(out.size() +
                json::detail::TextWriter::measure(*this, indent.size(), 0,
                                                  parent != nullptr && parent->FKind == nkObject));
    AppendSink sink(out);
    WriteFormat(sink, indent);
}

std::string TJsonNode::Format(std::string_view indent) const
{
    std::string out;
    AppendFormat(out, indent);
    return out;
}
