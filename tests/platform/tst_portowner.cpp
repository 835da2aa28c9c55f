// Who listens on the exam server's port, read from the kernel's socket tables as /proc gives them.

#include "portowner.h"

#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

namespace {

// The column heading line that each table text starts with, ahead of its rows.
const std::string heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Builds one table row where only the local address, the state and the uid vary; the uid falls in
// the column the heading names uid.
std::string row(const std::string& local, const std::string& state, int uid)
{
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
           std::to_string(uid) + "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

} // namespace

class PortOwnerTest : public QObject
{
    Q_OBJECT

private slots:
    void listenerOwner_data();
    void listenerOwner();
    void ownListenerIsFound();
};

void PortOwnerTest::listenerOwner_data()
{
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<QString>("tcp6");
    QTest::addColumn<int>("owner");  // -1: none
    const auto text = [](const std::string& rows) { return QString::fromStdString(heading + rows); };
    // 3127 is 0C37; 127.0.0.1 is 0100007F in the table's byte order.
    QTest::newRow("loopback listener") << text(row("0100007F:0C37", "0A", 1001)) << text("") << 1001;
    // A listener on every address also holds the loopback port.
    QTest::newRow("every address") << text(row("00000000:0C37", "0A", 1002)) << text("") << 1002;
    // Only rows in state 0A count as listening; 01 is an established connection.
    QTest::newRow("a connection from the port, not a listener") << text(row("0100007F:0C37", "01", 1003)) << text("") << -1;
    QTest::newRow("another port") << text(row("0100007F:0C38", "0A", 1004)) << text("") << -1;
    QTest::newRow("another loopback address") << text(row("0200007F:0C37", "0A", 1005)) << text("") << -1;
    QTest::newRow("v6 every address")
        << text("") << text(row("00000000000000000000000000000000:0C37", "0A", 1006)) << 1006;
    QTest::newRow("v6 loopback") << text("") << text(row("00000000000000000000000001000000:0C37", "0A", 1007)) << 1007;
    // When both tables hold a listener, the IPv4 one is reported.
    QTest::newRow("v4 before v6")
        << text(row("0100007F:0C37", "0A", 1008)) << text(row("00000000000000000000000000000000:0C37", "0A", 1009))
        << 1008;
    // Rows for other ports or states are skipped and the scan goes on to the matching row.
    QTest::newRow("the listener after other rows")
        << text(row("0100007F:0016", "0A", 0) + row("0100007F:0C37", "06", 1) + row("0100007F:0C37", "0A", 1010))
        << text("") << 1010;
    // Torn or malformed rows are skipped rather than read in part, so none of these finds an
    // owner.
    QTest::newRow("torn row") << text("   0: 0100007F:0C37 00000000:0000 0A\n") << text("") << -1;
    QTest::newRow("address without a port") << text(row("0100007F", "0A", 1011)) << text("") << -1;
    QTest::newRow("port not a number") << text(row("0100007F:0C3Z", "0A", 1012)) << text("") << -1;
    QTest::newRow("empty port") << text(row("0100007F:", "0A", 1013)) << text("") << -1;
    QTest::newRow("no tables") << QString() << QString() << -1;
}

void PortOwnerTest::listenerOwner()
{
    QFETCH(QString, tcp);
    QFETCH(QString, tcp6);
    QFETCH(int, owner);
    // listenerOwnerIn reads the two table texts for port 3127 and gives an empty result, mapped to
    // -1 here, when no listener matches.
    const auto found = portowner::listenerOwnerIn(tcp.toStdString(), tcp6.toStdString(), 3127);
    QCOMPARE(found ? static_cast<int>(*found) : -1, owner);
}

// The live tables: a socket this test listens on is found as this account's.
void PortOwnerTest::ownListenerIsFound()
{
    // Listening on loopback takes a free port, and listenerOwner reads the live tables for it, so
    // the owner must be this process's uid.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const auto found = portowner::listenerOwner(server.serverPort());
    QVERIFY(found);
    QCOMPARE(*found, getuid());
}

QTEST_MAIN(PortOwnerTest)
#include "tst_portowner.moc"
