/*
 * Builds a zip archive in memory from the entries gathered by addFile and addFolder, in the order
 * they were added. bytes() makes one pass that writes each local header with its content and
 * collects the matching central directory alongside; the directory and the end record follow the
 * last entry. Sizes and offsets are written in 32 bits, name lengths and the entry count in 16, so
 * an archive has to stay within those ranges.
 */
#include "ziparchive.h"

namespace {

// The table is computed once, at the first call. Empty content, as folders have, gives 0, because
// the start value and the final inversion cancel out.
std::uint32_t crc32(const std::string &data)
{
    static const auto table = [] {
        std::vector<std::uint32_t> values(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            values[i] = c;
        }
        return values;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data)
        crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

void put16(std::string &out, std::uint32_t value)
{
    out.push_back(char(value & 0xff));
    out.push_back(char((value >> 8) & 0xff));
}

// Low half first, so the bytes are little-endian on any host: 0x04034b50 comes out as 50 4b 03 04.
void put32(std::string &out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// 2020-01-01 00:00 in DOS form: entries get a fixed time, so the same
// content always gives the same archive.
constexpr std::uint32_t dosTime = 0;
// Years since 1980 sit above bit 9 and the month above bit 5: 40 * 512 + 32 + 1 = 20513.
constexpr std::uint32_t dosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

} // namespace

void ZipArchive::addFile(const std::string &name, const std::string &content, bool executable)
{
    entries.push_back({name, content, executable ? 0100755u : 0100644u});
}

void ZipArchive::addFolder(const std::string &name)
{
    entries.push_back({name, {}, 040755u});
}

std::string ZipArchive::bytes() const
{
    std::string out;
    std::string directory;
    for (const Entry &entry : entries) {
        // Taken before the header is appended, as the directory must point at the header's first
        // byte.
        const std::uint32_t offset = std::uint32_t(out.size());
        const std::uint32_t crc = crc32(entry.content);
        const std::uint32_t size = std::uint32_t(entry.content.size());

        put32(out, 0x04034b50);
        put16(out, 10); // version needed: stored
        put16(out, 0);  // flags
        put16(out, 0);  // method: stored
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, std::uint32_t(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += entry.content;

        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | 20); // made by Unix, so the mode below counts
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, dosTime);
        put16(directory, dosDate);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, std::uint32_t(entry.name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The Unix mode fills the upper half and the DOS folder flag the low byte: an executable
        // file gives 0x81ed0000, a folder 0x41ed0010.
        put32(directory, (entry.mode << 16) | ((entry.mode & 040000) ? 0x10 : 0));
        put32(directory, offset);
        directory += entry.name;
    }
    const std::uint32_t directoryOffset = std::uint32_t(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint32_t(entries.size()));
    put16(out, std::uint32_t(entries.size()));
    put32(out, std::uint32_t(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}
