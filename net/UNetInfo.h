#pragma once
// IPv4 addresses as text and number, subnets, and the computer's own adapter addresses.
// No state and no lock: every routine may be called from any thread. Nothing here sends
// traffic; the adapter list is read from the kernel (getifaddrs, an rtnetlink address dump,
// /proc/net/route) and /sys/class/net.

#include "platform/netaddr.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// One IPv4 address of one adapter.
struct TNetAdapterInfo {
    QString Name;         // the interface name ("eth0"), also for an address labelled "eth0:1"
    QString Description;  // the kind of interface and its driver, e.g. "ethernet (e1000e)"
    QString IP;           // dotted
    QString Mask;         // dotted
    QString Gateway;      // first default-route gateway of the interface; empty when none
    bool DhcpEnabled = false;  // the address has a limited lifetime, as DHCP leases do

    // IP AND Mask, dotted; empty when either does not parse.
    QString Subnet() const;
    // Leading one bits of an unbroken mask, 1 to 32; -1 for a bad, broken or zero mask.
    int PrefixBits() const;
    // The caption for lists: "eth0  -  10.0.0.5/24  (DHCP)".
    QString Describe() const;
};

QString FormatIPv4(quint32 AValue);
// The text parses and lies in 169.254.0.0/16 (self-assigned after no DHCP answer).
bool IsApipa(const QString &AText);
// IP OR NOT Mask, dotted; empty when either does not parse or the mask is 0.0.0.0 or
// 255.255.255.255 (no broadcast address there).
QString DirectedBroadcast(const QString &AIP, const QString &AMask);
// Linux has no separate connection name: the adapter's name is its interface name. AAdapterId
// is an interface name or an interface index in decimal; returns the interface name when such
// an interface exists, else an empty text.
QString AdapterConnectionName(const QString &AAdapterId);
// Every IPv4 address of every interface that is up, in the kernel's order. Loopback
// interfaces and 127.0.0.0/8 are left out (nobody is reached there by broadcast), as are
// interfaces that are down and the address 0.0.0.0. Empty when the list cannot be read.
QList<TNetAdapterInfo> GetNetAdapters();
