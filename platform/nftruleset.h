#pragma once
// The firewall rules of this network namespace: nftables' ruleset as JSON (`nft -j list
// ruleset`), read with a size limit, and the removal of one rule through pkexec. The program is
// started with an argument list, never through a shell. Blocks; any thread.
//
// Tests point $KELVOR_NFT at a program of their own (default: nft on the PATH or in /usr/sbin).

#include <QByteArray>
#include <QString>

constexpr qint64 NftRulesetLimit = 16 * 1024 * 1024;  // bytes of JSON; a larger ruleset is refused

QString NftProgram();  // empty when nft is not installed

// The ruleset's JSON text; false with the reason (in the operator's words) when nft is missing,
// the rules may not be read (no CAP_NET_ADMIN), nft fails or its output is too large.
bool ReadNftRuleset(QByteArray &AJson, QString &AWhy);

// Runs `nft delete rule <family> <table> <chain> handle <n>` as root through pkexec, which asks
// for an administrator each time: true when nft ended with 0. ADeclined: the operator dismissed
// the authentication dialog. The names are passed as they are: check them first.
bool DeleteNftRuleElevated(const QString &AFamily, const QString &ATable, const QString &AChain, qint64 AHandle,
                           bool &ADeclined, QString &AWhy);
