// The names exam files get in the archive: stored as they are when the archive can hold them,
// otherwise in an escaped form that no other name has.

#include "entryname.h"

#include <QtTest>

#include <set>

namespace {

// Reading an escaped name back, as the form is documented: "%25" is '%', "%XX" (80 to FF) the byte.
std::string readBack(const std::string& stored)
{
    std::string name;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const std::string next = stored.substr(i + 1, 2);
        if (stored[i] == '%' && next == "25") {
            name += '%';
            i += 2;
        } else if (stored[i] == '%' && next.size() == 2 && std::string("89ABCDEF").find(next[0]) != std::string::npos
                   && std::isxdigit(static_cast<unsigned char>(next[1]))) {
            name += static_cast<char>(std::stoi(next, nullptr, 16));
            i += 2;
        } else {
            name += stored[i];
        }
    }
    return name;
}

} // namespace

class EntryNameTest : public QObject
{
    Q_OBJECT

private slots:
    void storesNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("ascii") << QByteArray("uploads/a.txt") << QByteArray("uploads/a.txt");
        QTest::newRow("chinese") << QByteArray("uploads/考生 答卷.txt") << QByteArray("uploads/考生 答卷.txt");
        QTest::newRow("percent, not an escape") << QByteArray("50%off %41 %2 %") << QByteArray("50%off %41 %2 %");
        QTest::newRow("invalid byte") << QByteArray("uploads/\xFF.txt") << QByteArray("uploads/%FF.txt");
        QTest::newRow("latin-1 name") << QByteArray("caf\xE9") << QByteArray("caf%E9");
        QTest::newRow("cut-off sequence") << QByteArray("\xE8\x80") << QByteArray("%E8%80");
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF" "b") << QByteArray("a%C0%AFb");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("%ED%A0%80");
        QTest::newRow("looks escaped") << QByteArray("x%FF") << QByteArray("x%25FF");
        QTest::newRow("looks escaped, lower case") << QByteArray("%e8%80%83") << QByteArray("%25e8%2580%2583");
        QTest::newRow("escaped percent") << QByteArray("50%25") << QByteArray("50%2525");
        QTest::newRow("invalid byte and percent") << QByteArray("%\xFF%8") << QByteArray("%%FF%8");
    }

    void storesNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, stored);
        QCOMPARE(QByteArray::fromStdString(archiveEntryName(name.toStdString())), stored);
        QCOMPARE(QByteArray::fromStdString(readBack(stored.toStdString())), name);
    }

    // Every name of up to three bytes from an alphabet rich in escapes: no two meet in one stored
    // name, and each stored name reads back to its own.
    void noTwoNamesMeet()
    {
        const std::string alphabet[] = {"%", "2", "5", "8", "F", "f", "a", "\xFF", "\xE8", "\x80"};
        std::set<std::string> storedNames;
        std::size_t count = 0;
        for (const auto& a : alphabet)
            for (const auto& b : alphabet)
                for (const auto& c : alphabet) {
                    const std::string name = a + b + c;
                    const std::string stored = archiveEntryName(name);
                    QCOMPARE(readBack(stored), name);
                    QVERIFY(QString::fromUtf8(stored.c_str()).toUtf8().toStdString() == stored);
                    storedNames.insert(stored);
                    ++count;
                }
        QCOMPARE(storedNames.size(), count);
    }
};

QTEST_GUILESS_MAIN(EntryNameTest)
#include "tst_entryname.moc"
