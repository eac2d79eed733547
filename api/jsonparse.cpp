#include "api/jsonparse.h"

#include <QSet>
#include <QString>

#include <vector>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the string that starts with the quote at *at and leaves *at after
// its closing quote; its text is decoded as the parser decodes it, so that
// names written differently ("a" and "\u0061") compare equal. What is
// malformed is left to the parser: it is decoded somehow and read past.
QString readString(const QByteArray &json, int *at)
{
    QString text;
    int i = *at + 1;
    int run = i; // start of the bytes without escapes
    while (i < json.size() && json.at(i) != '"') {
        if (json.at(i) != '\\') {
            ++i;
            continue;
        }
        text += QString::fromUtf8(json.constData() + run, i - run);
        const char escape = i + 1 < json.size() ? json.at(i + 1) : '\0';
        i += 2;
        switch (escape) {
        case 'b': text += QLatin1Char('\b'); break;
        case 'f': text += QLatin1Char('\f'); break;
        case 'n': text += QLatin1Char('\n'); break;
        case 'r': text += QLatin1Char('\r'); break;
        case 't': text += QLatin1Char('\t'); break;
        case 'u': {
            int unit = 0;
            for (int k = 0; k < 4 && i < json.size(); ++k, ++i)
                unit = unit << 4 | qMax(0, hexDigit(json.at(i)));
            text += QChar(ushort(unit));
            break;
        }
        default: text += QLatin1Char(escape); break;
        }
        run = i;
    }
    text += QString::fromUtf8(json.constData() + run, qMin(i, int(json.size())) - run);
    *at = i + 1;
    return text;
}

// The offset of the first name that an object repeats, or -1.
int repeatedName(const QByteArray &json)
{
    struct Open
    {
        bool object = false;
        bool expectName = false;
        QSet<QString> names;
    };
    std::vector<Open> open;
    int i = 0;
    while (i < json.size()) {
        const char c = json.at(i);
        switch (c) {
        case '"': {
            const int start = i;
            const QString text = readString(json, &i);
            if (!open.empty() && open.back().object && open.back().expectName) {
                open.back().expectName = false;
                if (open.back().names.contains(text))
                    return start;
                open.back().names.insert(text);
            }
            continue;
        }
        case '{':
            open.push_back({true, true, {}});
            break;
        case '[':
            open.push_back({false, false, {}});
            break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            break;
        case ',':
            if (!open.empty() && open.back().object)
                open.back().expectName = true;
            break;
        default:
            break;
        }
        ++i;
    }
    return -1;
}

} // namespace

QJsonDocument parseJson(const QByteArray &body, QJsonParseError *error)
{
    const int repeated = repeatedName(body);
    if (repeated >= 0) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = repeated;
        }
        return {};
    }
    return QJsonDocument::fromJson(body, error);
}
