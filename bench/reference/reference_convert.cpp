// A converter written the plain way on RapidJSON, for the speed comparison only: it reads
// the whole export, parses it into a RapidJSON document, builds the device record with all
// its tags as a second document and writes it in the converter's layout (TAB indentation,
// "{ }" for empty containers, the "[" / record / "]" lines framed by CR LF) into a
// temporary file that is flushed to disk and renamed over the output path.
//
//   tervox-reference [--ip ADDRESS] [--name NAME] --output PATH EXPORT
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using rapidjson::Document;
using rapidjson::Value;

// An export becomes a device file in one pass through main: the file's bytes are parsed into a
// source tree, DeviceBuilder::walk copies the mapped fields into a second tree, writeValue turns
// that tree into one string and saveAtomically puts it in place. The builder copies each text it
// takes over, so the source tree can be freed before the writing starts. The device's own members
// are made at the first mapped field, so an export without one leaves no record and no file.
// Helpers report trouble by throwing Failure, whose message main prints before it returns 1.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Takes the size from a seek to the end and reads the bytes in one call. A file that is empty, or
// whose size ftell cannot tell, gives an empty string, which the parser then rejects as an empty
// document.
std::string readFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure("Unable to open file \"" + path + "\"");
    std::string bytes;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        // Cuts the string to what fread delivered, so a short read leaves no zero bytes at its
        // end.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    }
    std::fclose(file);
    return bytes;
}

// One engine serves the whole process; it is seeded at the first call, and later ids just draw its
// next number. Access is not locked, which is enough for this single-threaded program.
std::mt19937_64& generator()
{
    static std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}

// Data1 "-" Data2 Data3 of a random GUID, lower case.
std::string newShortId()
{
    constexpr char kDigits[] = "0123456789abcdef";
    std::uint64_t bits = generator()();
    // Keeps the upper 48 bits and the lowest 12 and sets the digit between them to 4, the version
    // digit of a random GUID. For example, 0123456789abcdef becomes 0123456789ab4def, shown as
    // 01234567-89ab4def.
    std::uint64_t shown = (bits & 0xFFFFFFFFFFFF0000ull) | (bits & 0x0FFF) | 0x4000;
    std::string id(17, '-');
    for (int i = 0, shift = 60; i < 17; ++i) {
        // Index 8 keeps the dash from the constructor, and skipping it leaves shift alone, so the
        // 16 digits use the shifts 60 down to 0.
        if (i == 8) continue;
        id[static_cast<std::size_t>(i)] = kDigits[(shown >> shift) & 0xF];
        shift -= 4;
    }
    return id;
}

// UTF-8 bytes, searched one at a time: a two-byte sign is recognised by its last byte, the one
// that stands right before the next letter.
constexpr std::string_view kSeparators = "|\xC2\xB0!\"#$%&/()={}[]\xC2\xBF?\xC2\xA1''+*-_.,;:<> ";

// Lowers all ASCII letters first, then raises the first one and each one after a separator:
// "UINT16" gives "Uint16" and "my_type" gives "My_Type". Bytes outside ASCII stay as they are.
// Empty text throws, so r[0] below exists.
std::string upperFirstChar(std::string_view text)
{
    if (text.empty()) throw Failure("Empty type name");
    std::string r(text);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto upper = [](char& c) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    };
    upper(r[0]);
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        if (kSeparators.find(r[i]) != std::string_view::npos) upper(r[i + 1]);
    }
    return r;
}

// Gives unsigned types their second capital, "uint16" to "Uint16" to "UInt16", and widens the
// 8-bit types to 16 bits: "uint8" ends as "UInt16", "int8" as "Int16". Empty text throws in
// upperFirstChar.
std::string normalizeType(std::string_view text)
{
    std::string t = upperFirstChar(text);
    if (t.size() >= 2 && t[0] == 'U' && t[1] == 'i') t[1] = 'I';
    if (t == "UInt8") return "UInt16";
    if (t == "Int8") return "Int16";
    return t;
}

// Reads the address as a floating-point number, with spaces allowed around it, and returns the
// next higher one as text: "40001" gives "40002", "12.5" gives "13.5". Empty text or other
// trailing characters throw.
std::string addressText(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    while (end != nullptr && *end == ' ') ++end;
    if (text.empty() || end == text.c_str() || *end != '\0') {
        throw Failure("\"" + text + "\" is an invalid float");
    }
    value += 1;
    char buf[64];
    // The bound keeps the cast to long long in range; larger, infinite and fractional values go to
    // the %.15G form.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        auto result = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        return std::string(buf, result.ptr);
    }
    int length = std::snprintf(buf, sizeof buf, "%.15G", value);
    return std::string(buf, static_cast<std::size_t>(length));
}

// The spellings must match the export's exactly. An unknown area gives null, and mapField then
// leaves memaddress unset.
const char* areaCode(std::string_view area)
{
    if (area == "coil") return "000000";
    if (area == "discrete_imput") return "100000";
    if (area == "imput_register") return "300000";
    if (area == "holding_register") return "400000";
    return nullptr;
}

// Uses the stored length, so a NUL inside the text does not cut it. A value of another kind counts
// as empty text.
std::string stringOf(const Value& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

// Owns the device record and fills it while walking the export. The record's strings live in
// m_device's allocator, so the builder must outlive the writing but does not need the source.
class DeviceBuilder
{
public:
    DeviceBuilder(std::string ip, std::string name) : m_ip(std::move(ip)), m_name(std::move(name))
    {
        m_device.SetObject();
    }

    Document& device() { return m_device; }
    bool filled() const { return m_filled; }

    // Follows the export's member order. A modbusSlave counts for the record when it comes before
    // the first mapped field, because fill reads m_slaveId at that moment.
    void walk(Document& source)
    {
        if (!source.IsObject()) return;
        for (auto& member : source.GetObject()) {
            std::string_view name(member.name.GetString(), member.name.GetStringLength());
            if (name == "modbusSlave" && member.value.IsString()) {
                m_slaveId = stringOf(member.value);
            }
            if (name != "variables" || !member.value.IsArray()) continue;
            for (auto& variable : member.value.GetArray()) {
                if (!variable.IsObject() || variable.MemberCount() == 0) continue;
                std::string tagKey = "t_" + newShortId();
                Value* tag = nullptr;
                for (auto& field : variable.GetObject()) {
                    std::string_view fieldName(field.name.GetString(),
                                               field.name.GetStringLength());
                    if (fieldName != "variable" && fieldName != "dataType" &&
                        fieldName != "modbusAddress" && fieldName != "modbusRegType" &&
                        fieldName != "valueConverters") {
                        continue;
                    }
                    if (!m_filled) fill();
                    // The tag is created at its first mapped field, so a variable with other
                    // fields alone adds nothing to tags.
                    if (tag == nullptr) tag = &newTag(tagKey);
                    mapField(fieldName, field.value, *tag);
                }
            }
        }
    }

private:
    Value text(std::string_view s)
    {
        return Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), m_device.GetAllocator());
    }

    // Replaces an existing member in place, so of two fields that map to the same name the later
    // one wins: dataType and valueConverters both set type. The search is linear, but a tag has at
    // most five members.
    void set(Value& object, const char* name, Value value)
    {
        auto found = object.FindMember(name);
        if (found != object.MemberEnd()) {
            found->value = value;
        } else {
            object.AddMember(Value(name, m_device.GetAllocator()), value, m_device.GetAllocator());
        }
    }

    // Must run once, before newTag. The order of the calls is the order in the written file; port,
    // slot and rack are written as null.
    void fill()
    {
        auto& a = m_device.GetAllocator();
        std::string deviceId = "d_" + newShortId();
        m_device.AddMember("id", text(deviceId), a);
        Value property(rapidjson::kObjectType);
        property.AddMember("address", text(m_ip), a);
        property.AddMember("port", Value(), a);
        property.AddMember("slot", Value(), a);
        property.AddMember("rack", Value(), a);
        property.AddMember("slaveid", text(m_slaveId.empty() ? "1" : m_slaveId), a);
        property.AddMember("baudrate", 9600, a);
        property.AddMember("databits", 8, a);
        property.AddMember("stopbits", 1, a);
        property.AddMember("parity", "None", a);
        m_device.AddMember("property", property, a);
        m_device.AddMember("enabled", true, a);
        m_device.AddMember("name", text(m_name.empty() ? "TERVOX" : m_name), a);
        m_device.AddMember("type", "ModbusTCP", a);
        m_device.AddMember("polling", 1000, a);
        m_device.AddMember("tags", Value(rapidjson::kObjectType), a);
        // Points into the device's member array. Adding another member to m_device after this
        // could move the array and leave the pointer dangling, so tags is added last.
        m_tags = &m_device["tags"];
        m_filled = true;
    }

    // Appends without looking for an equal key, which keeps the cost per tag flat. The reference
    // holds until the next newTag, which may move the tags.
    Value& newTag(const std::string& key)
    {
        auto& a = m_device.GetAllocator();
        Value tag(rapidjson::kObjectType);
        tag.AddMember("id", text(key), a);
        m_tags->AddMember(text(key), tag, a);
        return (m_tags->MemberEnd() - 1)->value;
    }

    void mapField(std::string_view name, Value& value, Value& tag)
    {
        if (name == "variable") {
            std::string s = stringOf(value);
            // The name is what follows the first '#': "PLC1#Pump1_Flow" gives "Pump1_Flow".
            // Without a '#' the whole text is used.
            std::size_t hash = s.find('#');
            set(tag, "name", text(hash == std::string::npos ? s : s.substr(hash + 1)));
        } else if (name == "dataType") {
            std::string s = stringOf(value);
            set(tag, "type", text(s.empty() ? std::string() : normalizeType(s)));
        } else if (name == "modbusAddress") {
            set(tag, "address", text(addressText(stringOf(value))));
        } else if (name == "modbusRegType") {
            if (const char* code = areaCode(stringOf(value))) set(tag, "memaddress", text(code));
        } else if (value.IsArray() && !value.Empty()) {
            std::string e = stringOf(value[0]);
            // Looks at the first converter alone. The match also proves at least five characters,
            // so size() - 1 below cannot wrap.
            if (e.compare(0, 5, "cast(") != 0) return;
            std::size_t comma = e.find(',');
            std::size_t start = comma == std::string::npos ? 0 : comma + 1;
            // Drops the closing parenthesis: "cast(int16,float)" has its comma at 10, so
            // characters 11 to 15, "float", give the type "Float".
            std::size_t stop = e.size() - 1;
            set(tag, "type",
                text(normalizeType(start < stop ? e.substr(start, stop - start) : "")));
        }
    }

    Document m_device;
    Value* m_tags = nullptr;
    std::string m_ip;
    std::string m_name;
    std::string m_slaveId;
    bool m_filled = false;
};

void writeString(std::string& out, const char* s, std::size_t length)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Appends the value at the current position; the caller has already written the indentation of its
// first line. Lines inside the record end in LF alone.
void writeValue(std::string& out, const Value& value, int depth)
{
    if (value.IsObject() || value.IsArray()) {
        bool object = value.IsObject();
        out += object ? '{' : '[';
        std::size_t count = object ? value.MemberCount() : value.Size();
        if (count == 0) {
            out += ' ';
            out += object ? '}' : ']';
            return;
        }
        out += '\n';
        std::size_t i = 0;
        auto child = [&](const Value* name, const Value& v) {
            out.append(static_cast<std::size_t>(depth + 1), '\t');
            if (name != nullptr) {
                writeString(out, name->GetString(), name->GetStringLength());
                out += ": ";
            }
            writeValue(out, v, depth + 1);
            // Counts the children written so far, so the last one gets no comma.
            out += ++i < count ? ",\n" : "\n";
        };
        if (object) {
            for (auto& m : value.GetObject()) child(&m.name, m.value);
        } else {
            for (auto& v : value.GetArray()) child(nullptr, v);
        }
        out.append(static_cast<std::size_t>(depth), '\t');
        out += object ? '}' : ']';
    } else if (value.IsString()) {
        writeString(out, value.GetString(), value.GetStringLength());
    } else if (value.IsBool()) {
        out += value.GetBool() ? "true" : "false";
    } else if (value.IsNull()) {
        out += "null";
    } else {
        char buf[32];
        // Numbers are taken as integers, which holds for those that fill sets; a fractional member
        // would need a branch of its own.
        auto result = std::to_chars(buf, buf + sizeof buf, value.GetInt64());
        out.append(buf, result.ptr);
    }
}

// Writes to a temporary file beside the target, flushes it to disk and renames it over
// the target, as the converter does.
void saveAtomically(const std::string& path, const std::string& bytes)
{
    std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    // The same folder means the same file system, which rename needs to replace the target in one
    // step. mkstemp fills in the X's within temp, so temp then holds the real name.
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw Failure("Unable to create file \"" + path + "\"");
    ::fchmod(fd, 0644);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t written = ::write(fd, p, left);
        if (written <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            throw Failure("Stream write error");
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    // The order matters: the contents reach the disk before the name points to them. If a step
    // fails, the temporary file is removed and the old target stays.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw Failure("Stream write error");
    }
    // Syncing the folder makes the rename itself durable. A folder that cannot be opened is no
    // error, as the file is already in place.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string ip;
    std::string name = "TERVOX";
    std::string output;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--ip" || arg == "--name" || arg == "--output") && i + 1 < argc) {
            (arg == "--ip" ? ip : arg == "--name" ? name : output) = argv[++i];
        } else {
            // With several paths, the last one is converted.
            input = arg;
        }
    }
    if (input.empty() || output.empty()) {
        std::cerr << "Usage: tervox-reference [--ip ADDRESS] [--name NAME] --output PATH EXPORT\n";
        return 2;
    }
    try {
        std::string bytes = readFile(input);
        DeviceBuilder builder(ip, name);
        {
            // The block frees the source tree before the output text is built, which lowers the
            // peak memory.
            Document source;
            source.Parse(bytes.c_str(), bytes.size());
            if (source.HasParseError()) {
                throw Failure(std::string("Error while parsing text: ") +
                              rapidjson::GetParseError_En(source.GetParseError()));
            }
            // Parse has copied the strings into the document, so the file's bytes can be released
            // here.
            std::string().swap(bytes);
            builder.walk(source);
        }
        // Nothing was mapped: an existing output file stays untouched.
        if (!builder.filled()) {
            std::cerr << "No data\n";
            return 1;
        }
        std::string text = "[\r\n";
        writeValue(text, builder.device(), 0);
        text += "\r\n]\r\n";
        saveAtomically(output, text);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::cout << output << '\n';
    return 0;
}
