/*
 * Exercises platform::Win32Registry with string values and keys under one randomly named key.
 * Before each test function init() picks a new root name without creating the key; the test
 * creates what it needs by writing values, and cleanup() then deletes the whole tree and checks
 * that it is gone. The functions share only the registry object and the root name, so none of them
 * depends on what another has written.
 */
#include "platform/win32/win32registry.h"

#include <QUuid>
#include <QtTest>

// The registry keys the programs use, in the machine's hive: written, read,
// enumerated and deleted as the network-profile cleanup and the uninstaller
// do it.
class tst_Win32Registry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writtenStringReadsBack();
    void missingKeysAndValuesReadAsAbsent();
    void subkeysEnumerateUntilTheEnd();
    void deletingWhileEnumeratingRevisitsTheIndex();
    void namesCompareWithoutCase();
    void keyWithSubkeysIsNotDeleted();

private:
    platform::Win32Registry registry;
    QString root;
};

void tst_Win32Registry::init()
{
    // Only the name is made here. The tests rely on the root not existing until their first write,
    // and a new UUID for each function keeps keys left by an aborted run out of the way.
    root = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\NorvaneTest-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void tst_Win32Registry::cleanup()
{
    // Depth first: a key is deleted only without subkeys.
    std::function<void(const QString &)> wipe = [&](const QString &key) {
        QString name;
        // Index 0 is asked for on each pass, because the recursive call has just deleted the key
        // that held it and the next one has moved up. Counting upwards would skip every second
        // subkey.
        while (registry.subkeyName(key, 0, &name))
            wipe(key + QLatin1Char('\\') + name);
        // The result is ignored because a test may have failed before it created the root; the
        // check after the walk is what counts.
        registry.deleteKey(key);
    };
    wipe(root);
    QVERIFY(!registry.keyExists(root));
}

void tst_Win32Registry::writtenStringReadsBack()
{
    // Two levels below a root that does not exist yet, so the write has to create the root and
    // "Profiles" on its way to "{A}".
    const QString key = root + QStringLiteral("\\Profiles\\{A}");
    QVERIFY(!registry.keyExists(key));
    QVERIFY(registry.writeString(key, QStringLiteral("Description"), QStringLiteral("Norvane Tunnel")));
    QVERIFY(registry.keyExists(key));
    QString data;
    QVERIFY(registry.readString(key, QStringLiteral("Description"), &data));
    QCOMPARE(data, QStringLiteral("Norvane Tunnel"));

    // Replaced, not appended; an empty value is a value.
    QVERIFY(registry.writeString(key, QStringLiteral("Description"), QString()));
    QVERIFY(registry.readString(key, QStringLiteral("Description"), &data));
    QCOMPARE(data, QString());

    // Long enough that a read through a small fixed buffer would fail or cut the text short.
    const QString longText(5000, QLatin1Char('x'));
    QVERIFY(registry.writeString(key, QStringLiteral("Long"), longText));
    QVERIFY(registry.readString(key, QStringLiteral("Long"), &data));
    QCOMPARE(data, longText);
}

void tst_Win32Registry::missingKeysAndValuesReadAsAbsent()
{
    // A marker to show that a failed read leaves the caller's string alone. The first read fails
    // because the key is missing; the write then creates the key, so the second fails for the
    // missing value alone.
    QString data = QStringLiteral("unchanged");
    QVERIFY(!registry.readString(root, QStringLiteral("Description"), &data));
    QVERIFY(registry.writeString(root, QStringLiteral("Other"), QStringLiteral("1")));
    QVERIFY(!registry.readString(root, QStringLiteral("Description"), &data));
    QCOMPARE(data, QStringLiteral("unchanged"));
    QVERIFY(!registry.keyExists(QStringLiteral("HKEY_NOWHERE\\Software")));
    QVERIFY(!registry.writeString(QStringLiteral("HKEY_NOWHERE\\Software"), QStringLiteral("x"), QStringLiteral("y")));
}

void tst_Win32Registry::subkeysEnumerateUntilTheEnd()
{
    const QStringList names{QStringLiteral("{1}"), QStringLiteral("{2}"), QStringLiteral("{3}")};
    for (const QString &name : names)
        QVERIFY(registry.writeString(root + QLatin1Char('\\') + name, QStringLiteral("Description"), name));
    QStringList seen;
    QString name;
    for (int index = 0; registry.subkeyName(root, index, &name); ++index)
        seen << name;
    // Sorted so that the test does not depend on the order of enumeration; the expected names are
    // already in sorted order.
    seen.sort();
    QCOMPARE(seen, names);
    // A negative index must end the enumeration like one past the last key, not wrap round or be
    // taken as a large number.
    QVERIFY(!registry.subkeyName(root, -1, &name));
}

void tst_Win32Registry::deletingWhileEnumeratingRevisitsTheIndex()
{
    // Two matching profiles in a row: after a deletion the same index names
    // the next key.
    const QStringList descriptions{QStringLiteral("Norvane Tunnel"), QStringLiteral("Norvane Tunnel"),
                                   QStringLiteral("Norvane Tunnel 2")};
    for (int i = 0; i < descriptions.size(); ++i)
        QVERIFY(registry.writeString(root + QStringLiteral("\\{%1}").arg(i), QStringLiteral("Description"),
                                     descriptions.at(i)));
    QString name;
    int index = 0;
    // With {0} and {1} matching and {2} not: index 0 gives {0}, deleted; index 0 gives {1},
    // deleted; index 0 gives {2}, kept, so the index becomes 1 and the loop ends. Stepping on
    // after a deletion would leave {1} behind.
    while (registry.subkeyName(root, index, &name)) {
        const QString key = root + QLatin1Char('\\') + name;
        QString description;
        if (registry.readString(key, QStringLiteral("Description"), &description)
            && description == QLatin1String("Norvane Tunnel")) {
            QVERIFY(registry.deleteKey(key));
            continue;
        }
        ++index;
    }
    // Only {2} is left, because its description merely begins with the text that is compared as a
    // whole.
    QVERIFY(registry.subkeyName(root, 0, &name));
    QCOMPARE(name, QStringLiteral("{2}"));
    QVERIFY(!registry.subkeyName(root, 1, &name));
}

void tst_Win32Registry::namesCompareWithoutCase()
{
    QVERIFY(registry.writeString(root + QStringLiteral("\\Key"), QStringLiteral("Value"), QStringLiteral("data")));
    QString data;
    // Three things differ from the write: the hive goes by its short name in lower case, the key
    // path is in upper case and the value name in lower case. The replacement comes after
    // toUpper(), which leaves the long hive name as it was.
    QVERIFY(registry.readString(root.toUpper().replace(QLatin1String("HKEY_LOCAL_MACHINE"), QLatin1String("hklm"))
                                    + QStringLiteral("\\KEY"),
                                QStringLiteral("value"), &data));
    QCOMPARE(data, QStringLiteral("data"));
}

void tst_Win32Registry::keyWithSubkeysIsNotDeleted()
{
    QVERIFY(registry.writeString(root + QStringLiteral("\\Child"), QStringLiteral("v"), QStringLiteral("d")));
    // The refusal must also leave the child in place, so a recursive delete would fail this test.
    QVERIFY(!registry.deleteKey(root));
    QVERIFY(registry.keyExists(root + QStringLiteral("\\Child")));
    QVERIFY(!registry.deleteKey(QStringLiteral("HKEY_LOCAL_MACHINE")));
}

QTEST_GUILESS_MAIN(tst_Win32Registry)
#include "tst_win32registry.moc"
