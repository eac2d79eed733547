#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A zip archive built in memory, entries stored without compression; enough
// for the update archive, which any zip reader opens.
class ZipArchive final
{
public:
    // A file entry; executable entries carry the Unix mode 0755.
    void addFile(const std::string &name, const std::string &content, bool executable = false);
    // A folder entry; name ends with "/".
    void addFolder(const std::string &name);
    std::string bytes() const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        std::uint32_t mode = 0;
    };
    std::vector<Entry> entries;
};
