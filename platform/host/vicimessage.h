#pragma once

#include <QByteArray>
#include <QList>

#include <vector>

namespace platform {

// One message of charon's control protocol: an ordered tree of key-values,
// lists of values and named sections. Values are raw bytes; the daemon
// writes numbers and flags as text.
class ViciMessage final
{
public:
    // Element types on the wire.
    enum Element : quint8 {
        SectionStart = 1,
        SectionEnd = 2,
        KeyValue = 3,
        ListStart = 4,
        ListItem = 5,
        ListEnd = 6,
    };

    bool isEmpty() const { return entries.empty(); }

    // Adding a name that is already present replaces its entry, because
    // names are unique within a section.
    ViciMessage &set(const QByteArray &key, const QByteArray &value);
    ViciMessage &setList(const QByteArray &key, const QList<QByteArray> &values);
    ViciMessage &setSection(const QByteArray &key, const ViciMessage &section);

    QByteArray value(const QByteArray &key) const;
    QList<QByteArray> list(const QByteArray &key) const;
    // An empty message when there is no such section.
    ViciMessage section(const QByteArray &key) const;
    bool hasSection(const QByteArray &key) const;
    // The names of the sections, in message order.
    QList<QByteArray> sectionNames() const;
    QList<QByteArray> keys() const;

    // The wire form; empty when a name or value is too long to encode (names
    // take at most 255 bytes, values 65535).
    QByteArray encode() const;
    // Parses the wire form; false for anything malformed (unbalanced
    // sections, a list inside a list, truncated elements, a key-value
    // inside a list) and for sections nested deeper than maxDepth.
    static bool decode(const QByteArray &data, ViciMessage *message);

    // The deepest nesting of sections accepted. The daemon's replies nest a
    // handful of levels; copying and destroying a tree recurses once per
    // level, so a deeper one would only serve to exhaust the stack.
    static constexpr int maxDepth = 64;

    bool operator==(const ViciMessage &other) const;
    bool operator!=(const ViciMessage &other) const { return !(*this == other); }

private:
    struct Entry
    {
        Element kind = KeyValue; // KeyValue, ListStart or SectionStart
        QByteArray name;
        QByteArray value;
        QList<QByteArray> items;
        std::vector<Entry> children;
        bool operator==(const Entry &o) const
        {
            return kind == o.kind && name == o.name && value == o.value && items == o.items && children == o.children;
        }
    };

    Entry *find(const QByteArray &key);
    const Entry *find(const QByteArray &key) const;
    Entry &put(Element kind, const QByteArray &key);
    static bool encodeEntries(const std::vector<Entry> &entries, QByteArray *out);
    static int encodedSize(const std::vector<Entry> &entries);

    std::vector<Entry> entries;
};

} // namespace platform
