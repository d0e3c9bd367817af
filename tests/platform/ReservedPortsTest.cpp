// The kernel's reserved-ports list as text, read from and written to a stand-in of its file.

#include "platform/reservedports.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as empty, which fails the comparisons below since each
// expects some text.
QByteArray FileBytes(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

TEST(ReservedPorts, PortListsReadAndJoin)
{
    // Each text is parsed and, if accepted, formatted again. The check covers the round trip, so
    // it does not tell which of the two steps sorts and joins: 51550-51600 with 51500-51559 comes
    // out as 51500-51600.
    const struct {
        const char *Text;
        bool Ok;
        const char *Formatted;
    } Cases[] = {
        {"", true, ""},
        {"\n", true, ""},
        {"8080\n", true, "8080"},
        {"1000-1005,8080", true, "1000-1005,8080"},
        {"51505, 51500-51503,51504", true, "51500-51505"},  // adjacent and overlapping join
        {"51550-51600,51500-51559", true, "51500-51600"},
        {"1-2,x", false, ""},
        {"5-3", false, ""},
        {"1-2-3", false, ""},
        {"70000", false, ""},
        {"-5", false, ""},
    };
    for (const auto &C : Cases) {
        QList<TPortRange> Ranges;
        EXPECT_EQ(ParsePortList(C.Text, Ranges), C.Ok) << C.Text;
        // After a refusal the content of Ranges is left open, so it is not compared.
        if (C.Ok) {
            EXPECT_EQ(FormatPortList(Ranges), C.Formatted) << C.Text;
        }
    }
}

TEST(ReservedPorts, SystemListAndStartUpSettingGoToTheirFiles)
{
    QTemporaryDir Dir;
    const QString Proc = Dir.filePath("ip_local_reserved_ports");
    // The sysctl.d folder does not exist in Dir yet, so the write has to create it.
    const QString DropIn = Dir.filePath("sysctl.d/90-kelvor-reserved-ports.conf");
    TScopedEnv ProcFile("KELVOR_RESERVED_PORTS_FILE", Proc.toLocal8Bit());
    TScopedEnv DropInFile("KELVOR_SYSCTL_DROPIN", DropIn.toLocal8Bit());

    QList<TPortRange> Ranges;
    QString Why;
    EXPECT_FALSE(ReadReservedPorts(Ranges, Why)) << "no file yet";
    EXPECT_TRUE(Why.startsWith(Proc)) << Why.toStdString();
    // Given out of order on purpose: the file gets the ranges sorted, and 8080-8080 as the single
    // port 8080.
    ASSERT_TRUE(WriteReservedPorts({{8080, 8080}, {1000, 1005}}, Why)) << Why.toStdString();
    EXPECT_EQ(FileBytes(Proc), "1000-1005,8080\n");
    ASSERT_TRUE(ReadReservedPorts(Ranges, Why));
    EXPECT_EQ(Ranges, QList<TPortRange>({{1000, 1005}, {8080, 8080}}));

    ASSERT_TRUE(WriteReservedPortsDropIn({{51500, 51559}, {1000, 1005}}, Why)) << Why.toStdString();
    // The leading newline proves that the setting starts a line of its own; the text before it is
    // not checked.
    EXPECT_TRUE(FileBytes(DropIn).endsWith("\nnet.ipv4.ip_local_reserved_ports = 1000-1005,51500-51559\n"))
        << FileBytes(DropIn).toStdString();
    struct stat St{};
    ASSERT_EQ(stat(QFile::encodeName(DropIn).constData(), &St), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so none of them may be set
    // either.
    EXPECT_EQ(St.st_mode & 07777, 0644u) << "the system reads it at start";
}

}  // namespace
