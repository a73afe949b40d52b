// Build-time generator of the title table: reads data/n64-titles.csv (UTF-8,
// comma separated, RFC 4180 quoting, one header row) and writes a C++ source
// that defines the constant cartDb array in the same row order.
//
// Usage: cart_db_gen <input.csv> <output.cpp>
// Any malformed row stops the build with a message naming the line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> COLUMNS = {
    "rom_size", "crc1", "crc2", "rom_crc32", "game_code", "title", "ram_type",
    "ram_size", "note", "year", "publisher", "alt_name", "serial"};

using Record = std::vector<std::string>;

struct Row {
    int line;
    Record fields;
};

// Splits the whole file into records. Quoted fields may hold commas, doubled
// quotes and line breaks.
std::vector<Row> parse_csv(const std::string& text)
{
    std::vector<Row> rows;
    Record record;
    std::string field;
    bool quoted = false;
    bool field_started = false;
    int line = 1;
    int record_line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == '"' && field.empty() && !field_started) {
            quoted = true;
            field_started = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
            field_started = false;
        } else if (c == '\r') {
            continue;
        } else if (c == '\n') {
            record.push_back(field);
            rows.push_back({record_line, record});
            record.clear();
            field.clear();
            field_started = false;
            record_line = ++line;
        } else {
            field += c;
            field_started = true;
        }
    }
    if (quoted)
        throw std::runtime_error("line " + std::to_string(record_line) + ": unterminated quote");
    if (!record.empty() || !field.empty()) {
        record.push_back(field);
        rows.push_back({record_line, record});
    }
    return rows;
}

[[noreturn]] void fail(const Row& row, const std::string& what)
{
    throw std::runtime_error("line " + std::to_string(row.line) + ": " + what);
}

uint32_t parse_hex32(const Row& row, const std::string& text)
{
    if (text.empty() || text.size() > 8)
        fail(row, "bad hexadecimal number \"" + text + "\"");
    uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            fail(row, "bad hexadecimal number \"" + text + "\"");
        value = (value << 4) | uint32_t(digit);
    }
    return value;
}

int32_t parse_int32(const Row& row, const std::string& text)
{
    if (text.empty() || text.size() > 10)
        fail(row, "bad decimal number \"" + text + "\"");
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            fail(row, "bad decimal number \"" + text + "\"");
        value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX)
        fail(row, "number out of range \"" + text + "\"");
    return int32_t(value);
}

// Four ASCII characters, the first in the high byte; empty gives 0.
uint32_t pack_game_code(const Row& row, const std::string& text)
{
    if (text.empty())
        return 0;
    if (text.size() != 4)
        fail(row, "game code \"" + text + "\" is not four characters");
    uint32_t value = 0;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E)
            fail(row, "game code \"" + text + "\" is not printable ASCII");
        value = (value << 8) | c;
    }
    return value;
}

// A C++ string literal of the UTF-8 bytes. Everything outside printable
// ASCII becomes a three-digit octal escape, which cannot run into the next
// character the way a hexadecimal escape can.
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c <= 0x7E && c != '?') {
            out += char(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

std::string entry(const Row& row)
{
    const Record& f = row.fields;
    if (f.size() != COLUMNS.size())
        fail(row, std::to_string(f.size()) + " columns, expected " + std::to_string(COLUMNS.size()));
    std::ostringstream out;
    out << "    {" << parse_int32(row, f[0]) << ", " << hex(parse_hex32(row, f[1])) << ", "
        << hex(parse_hex32(row, f[2])) << ", " << hex(parse_hex32(row, f[3])) << ", "
        << hex(pack_game_code(row, f[4])) << ",\n     " << literal(f[5]) << ",\n     "
        << parse_int32(row, f[6]) << ", " << parse_int32(row, f[7]) << ", " << literal(f[8])
        << ", " << literal(f[9]) << ", " << literal(f[10]) << ",\n     " << literal(f[11]) << ", "
        << literal(f[12]) << "},\n";
    return out.str();
}

std::string generate(const std::vector<Row>& rows)
{
    if (rows.empty() || rows.front().fields != COLUMNS)
        throw std::runtime_error("line 1: the header row does not name the expected columns");
    if (rows.size() < 2)
        throw std::runtime_error("the data set has no rows");
    std::ostringstream out;
    out << "// Generated at build time from data/n64-titles.csv; do not edit.\n"
        << "#include \"cartridge/cart_db.h\"\n\n"
        << "const CartDbEntry cartDb[] = {\n";
    for (size_t i = 1; i < rows.size(); ++i)
        out << entry(rows[i]);
    out << "};\n\n"
        << "const size_t cartDbCount = sizeof cartDb / sizeof cartDb[0];\n";
    return out.str();
}

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: cart_db_gen <input.csv> <output.cpp>\n");
        return 2;
    }
    try {
        write_file(argv[2], generate(parse_csv(read_file(argv[1]))));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cart_db_gen: %s: %s\n", argv[1], e.what());
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
