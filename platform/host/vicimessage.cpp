/*
 * Holds a control message as an ordered tree of key/value pairs, lists and sections, and converts
 * it to and from the byte form that packets carry. The setters go through put(), which keeps one
 * entry per key, and the getters through find(), which takes the first match. encode() measures
 * the tree and then writes it recursively, while decode() rebuilds it with an explicit stack of
 * open sections and rejects malformed input as a whole.
 */
#include "platform/host/vicimessage.h"

#include "platform/host/secretbytes.h"

namespace platform {

ViciMessage::Entry *ViciMessage::find(const QByteArray &key)
{
    for (Entry &entry : entries) {
        if (entry.name == key)
            return &entry;
    }
    return nullptr;
}

const ViciMessage::Entry *ViciMessage::find(const QByteArray &key) const
{
    for (const Entry &entry : entries) {
        if (entry.name == key)
            return &entry;
    }
    return nullptr;
}

// Replaces an entry of the same name in place, whatever its kind, so it keeps its position and
// nothing of its old content remains. The reference holds only until entries next changes.
ViciMessage::Entry &ViciMessage::put(Element kind, const QByteArray &key)
{
    Entry *entry = find(key);
    if (!entry) {
        entries.emplace_back();
        entry = &entries.back();
    }
    *entry = Entry();
    entry->kind = kind;
    entry->name = key;
    return *entry;
}

ViciMessage &ViciMessage::set(const QByteArray &key, const QByteArray &value)
{
    put(KeyValue, key).value = value;
    return *this;
}

ViciMessage &ViciMessage::setList(const QByteArray &key, const QList<QByteArray> &values)
{
    put(ListStart, key).items = values;
    return *this;
}

// Copies the section's entries, so later changes to the argument do not show up here.
ViciMessage &ViciMessage::setSection(const QByteArray &key, const ViciMessage &section)
{
    put(SectionStart, key).children = section.entries;
    return *this;
}

// A missing key and one of another kind both give an empty result, the same as a pair whose value
// is empty; list() and section() behave alike.
QByteArray ViciMessage::value(const QByteArray &key) const
{
    const Entry *entry = find(key);
    return entry && entry->kind == KeyValue ? entry->value : QByteArray();
}

QList<QByteArray> ViciMessage::list(const QByteArray &key) const
{
    const Entry *entry = find(key);
    return entry && entry->kind == ListStart ? entry->items : QList<QByteArray>();
}

ViciMessage ViciMessage::section(const QByteArray &key) const
{
    ViciMessage result;
    const Entry *entry = find(key);
    if (entry && entry->kind == SectionStart)
        result.entries = entry->children;
    return result;
}

// Tells an empty section from a missing one, which section() cannot.
bool ViciMessage::hasSection(const QByteArray &key) const
{
    const Entry *entry = find(key);
    return entry && entry->kind == SectionStart;
}

QList<QByteArray> ViciMessage::sectionNames() const
{
    QList<QByteArray> names;
    for (const Entry &entry : entries) {
        if (entry.kind == SectionStart)
            names << entry.name;
    }
    return names;
}

// In message order. A decoded message may repeat a key, and then its name appears here more than
// once.
QList<QByteArray> ViciMessage::keys() const
{
    QList<QByteArray> names;
    for (const Entry &entry : entries)
        names << entry.name;
    return names;
}

namespace {

// The length is a single byte, so names run from 1 to 255 bytes; an empty one is refused because
// the reader refuses it too.
bool appendName(const QByteArray &name, QByteArray *out)
{
    if (name.isEmpty() || name.size() > 0xff)
        return false;
    out->append(char(name.size()));
    out->append(name);
    return true;
}

// The length takes two bytes, high byte first: 300 bytes are announced as 1 and 44. Empty values
// are allowed, and 65535 bytes is the limit.
bool appendValue(const QByteArray &value, QByteArray *out)
{
    if (value.size() > 0xffff)
        return false;
    out->append(char((value.size() >> 8) & 0xff));
    out->append(char(value.size() & 0xff));
    out->append(value);
    return true;
}

} // namespace

// Stops at the first entry that does not fit the format, leaving what was written before it in
// *out; encode() disposes of that.
bool ViciMessage::encodeEntries(const std::vector<Entry> &list, QByteArray *out)
{
    for (const Entry &entry : list) {
        out->append(char(entry.kind));
        if (!appendName(entry.name, out))
            return false;
        switch (entry.kind) {
        case KeyValue:
            if (!appendValue(entry.value, out))
                return false;
            break;
        case ListStart:
            for (const QByteArray &item : entry.items) {
                out->append(char(ListItem));
                if (!appendValue(item, out))
                    return false;
            }
            out->append(char(ListEnd));
            break;
        case SectionStart:
            if (!encodeEntries(entry.children, out))
                return false;
            out->append(char(SectionEnd));
            break;
        default:
            return false;
        }
    }
    return true;
}

// Has to match encodeEntries() byte for byte, or the reserved buffer would grow or waste space.
// The 2 covers kind and name length, so the pair a=b takes 2 + 1 + 2 + 1 = 6 bytes. A list item
// adds 3 for its kind and length, and lists and sections add 1 for their end marker.
int ViciMessage::encodedSize(const std::vector<Entry> &list)
{
    int size = 0;
    for (const Entry &entry : list) {
        size += 2 + entry.name.size();
        switch (entry.kind) {
        case KeyValue:
            size += 2 + entry.value.size();
            break;
        case ListStart:
            for (const QByteArray &item : entry.items)
                size += 3 + item.size();
            size += 1;
            break;
        default:
            size += encodedSize(entry.children) + 1;
            break;
        }
    }
    return size;
}

QByteArray ViciMessage::encode() const
{
    // One buffer of the final size: a growing one would leave copies of a
    // key it carries in the memory it gives back.
    QByteArray out;
    out.reserve(encodedSize(entries));
    if (!encodeEntries(entries, &out)) {
        // Entries written before the failing one may include a key.
        wipeBytes(out);
        return {};
    }
    return out;
}

namespace {

// A cursor over the encoded bytes that checks bounds before each read. A failed read may already
// have consumed the length bytes, so the caller has to give up and not try again.
class Reader
{
public:
    explicit Reader(const QByteArray &data) : data(data) {}
    bool atEnd() const { return at >= data.size(); }
    bool byte(quint8 *value)
    {
        if (at >= data.size())
            return false;
        *value = quint8(data.at(at++));
        return true;
    }
    bool name(QByteArray *value)
    {
        quint8 length = 0;
        if (!byte(&length) || length == 0 || at + length > data.size())
            return false;
        *value = data.mid(at, length);
        at += length;
        return true;
    }
    bool blob(QByteArray *value)
    {
        quint8 high = 0;
        quint8 low = 0;
        if (!byte(&high) || !byte(&low))
            return false;
        const int length = (high << 8) | low;
        if (at + length > data.size())
            return false;
        *value = data.mid(at, length);
        at += length;
        return true;
    }

private:
    // A reference, so the bytes must outlive the reader.
    const QByteArray &data;
    int at = 0;
};

} // namespace

// *message is replaced only when the whole input is well formed; on failure it keeps its content.
// Empty input gives an empty message.
bool ViciMessage::decode(const QByteArray &data, ViciMessage *message)
{
    Reader reader(data);
    // The chain of open sections, the root first.
    std::vector<std::vector<Entry>> open(1);
    std::vector<QByteArray> openNames;
    Entry list;
    bool inList = false;
    while (!reader.atEnd()) {
        quint8 type = 0;
        // Cannot fail, since the loop condition has just found a byte left.
        reader.byte(&type);
        switch (type) {
        // Sections may nest maxDepth levels deep, which bounds the depth of the tree that the
        // recursive encoder walks. For section s holding k=v, this pushes a second level, the pair
        // lands there, and the end marker moves that level into the root as the children of s.
        case SectionStart: {
            QByteArray name;
            if (inList || !reader.name(&name) || int(openNames.size()) >= maxDepth)
                return false;
            open.emplace_back();
            openNames.push_back(name);
            break;
        }
        case SectionEnd: {
            // The root is not a section, so an end marker with just the root open has nothing to
            // close.
            if (inList || open.size() < 2)
                return false;
            Entry section;
            section.kind = SectionStart;
            section.name = openNames.back();
            section.children = std::move(open.back());
            open.pop_back();
            openNames.pop_back();
            open.back().push_back(std::move(section));
            break;
        }
        case KeyValue: {
            Entry entry;
            entry.kind = KeyValue;
            if (inList || !reader.name(&entry.name) || !reader.blob(&entry.value))
                return false;
            open.back().push_back(std::move(entry));
            break;
        }
        case ListStart:
            if (inList)
                return false;
            // Lists hold plain items and do not nest, so one pending entry is enough; it joins the
            // open section at its end marker.
            list = Entry();
            list.kind = ListStart;
            if (!reader.name(&list.name))
                return false;
            inList = true;
            break;
        case ListItem: {
            QByteArray item;
            if (!inList || !reader.blob(&item))
                return false;
            list.items << item;
            break;
        }
        case ListEnd:
            if (!inList)
                return false;
            open.back().push_back(std::move(list));
            inList = false;
            break;
        default:
            return false;
        }
    }
    // Input that ends inside a list or a section is truncated, even if each element so far was
    // valid.
    if (inList || open.size() != 1)
        return false;
    message->entries = std::move(open.front());
    return true;
}

// Order counts: the same two pairs set in the opposite order make a different message.
bool ViciMessage::operator==(const ViciMessage &other) const
{
    return entries == other.entries;
}

} // namespace platform
